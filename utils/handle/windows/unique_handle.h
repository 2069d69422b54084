// utils::handle::UniqueHandle: one owned Windows handle, closed exactly once.
//
// The kind says which value the handle takes when it gives its handle away: null
// (kind 0, as from CreatePipe or DuplicateHandle) or INVALID_HANDLE_VALUE (kind 1,
// as from CreateFileW). Both values count as "no handle" for either kind. An
// empty handle (kind -1) holds nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace utils::handle {

class UniqueHandle {
public:
    enum Kind : std::int8_t { NullIsInvalid = 0, InvalidValueIsInvalid = 1, Empty = -1 };

    UniqueHandle() noexcept = default;
    UniqueHandle(HANDLE value, Kind kind) noexcept : mValue(value), mKind(kind) {
        if (kind == Empty) mValue = nullptr;
    }
    static UniqueHandle nullInvalid(HANDLE value) noexcept { return {value, NullIsInvalid}; }
    static UniqueHandle invalidValueInvalid(HANDLE value) noexcept { return {value, InvalidValueIsInvalid}; }

    UniqueHandle(UniqueHandle&& other) noexcept : mValue(other.mValue), mKind(other.mKind) {
        other.mValue = other.resetValue();
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            if (mKind == other.mKind) {
                // Same kind: closing must not disturb the caller's last-error value.
                const DWORD lastError = GetLastError();
                close();
                SetLastError(lastError);
            } else {
                close();
            }
            mValue = other.mValue;
            mKind = other.mKind;
            other.mValue = other.resetValue();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { close(); }

    HANDLE get() const noexcept { return mKind == Empty ? nullptr : mValue; }
    Kind kind() const noexcept { return mKind; }
    bool valid() const noexcept {
        return mKind != Empty && mValue != nullptr && mValue != INVALID_HANDLE_VALUE;
    }

    // Gives up ownership without closing.
    HANDLE release() noexcept {
        HANDLE value = get();
        mValue = resetValue();
        return value;
    }

    // Closes the handle held so far (if any) and keeps the kind.
    void reset() noexcept {
        close();
        mValue = resetValue();
    }

private:
    HANDLE resetValue() const noexcept { return mKind == InvalidValueIsInvalid ? INVALID_HANDLE_VALUE : nullptr; }
    void close() noexcept {
        if (valid()) CloseHandle(mValue);  // a failing close is ignored
    }

    HANDLE mValue = nullptr;
    Kind mKind = Empty;
};

}  // namespace utils::handle
