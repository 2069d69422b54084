// utils::handle::UniqueHandle: one owned Windows handle, closed exactly once.
//
// The kind says which value the handle takes when it gives its handle away: null
// (kind 0, as from CreatePipe or DuplicateHandle) or INVALID_HANDLE_VALUE (kind 1,
// as from CreateFileW). Both values count as "no handle" for either kind. An
// empty handle (kind -1) holds nothing. A handle value that a peer sends becomes
// an owned handle through fromPeer, which refuses the pseudo-handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace utils::handle {

// Whether a value is one of the pseudo-handles that stand for the caller itself:
// -1 the current process, -2 the current thread, -3 the current session, -4 to
// -6 the token pseudo-handles. Such a value names whoever uses it, so it never
// designates an object that a peer meant to hand over.
inline bool isPseudoHandle(HANDLE value) noexcept {
    const auto v = reinterpret_cast<std::intptr_t>(value);
    return v >= -6 && v <= -1;
}

class UniqueHandle {
public:
    enum Kind : std::int8_t { NullIsInvalid = 0, InvalidValueIsInvalid = 1, Empty = -1 };

    UniqueHandle() noexcept = default;
    UniqueHandle(HANDLE value, Kind kind) noexcept : mValue(value), mKind(kind) {
        if (kind == Empty) mValue = nullptr;
    }
    static UniqueHandle nullInvalid(HANDLE value) noexcept { return {value, NullIsInvalid}; }
    static UniqueHandle invalidValueInvalid(HANDLE value) noexcept { return {value, InvalidValueIsInvalid}; }
    // A handle value received from a peer (a service's reply, a stream's setup).
    // A pseudo-handle is refused like an invalid value: the result holds no
    // handle, so it is never used, duplicated or closed.
    static UniqueHandle fromPeer(std::uint64_t value, Kind kind) noexcept {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        UniqueHandle received(nullptr, kind);
        received.mValue = isPseudoHandle(handle) ? received.resetValue() : handle;
        return received;
    }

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
