// core::Result<T>: the value of a fallible operation, or the std::error_code it
// failed with. Reading the value of a failed result is a programming error and
// throws core::BadResultAccess; everything else is plain value semantics.
#pragma once

#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace core {

class BadResultAccess : public std::logic_error {
public:
    BadResultAccess() : std::logic_error("bad result access") {}
};

[[noreturn]] void throwBadResultAccess();

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T>, "Result holds values, not references");

public:
    using value_type = T;

    Result(const T& value) requires std::is_copy_constructible_v<T> : mError(false) {
        new (&mValue) T(value);
    }
    Result(T&& value) : mError(false) { new (&mValue) T(std::move(value)); }
    Result(std::error_code code) : mError(true) { new (&mCode) std::error_code(code); }
    template <typename E>
        requires std::is_error_code_enum_v<E>
    Result(E e) : Result(std::error_code(make_error_code(e))) {}
    Result(std::errc e) : Result(std::make_error_code(e)) {}

    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : mError(other.mError) {
        if (mError) {
            new (&mCode) std::error_code(other.mCode);
        } else {
            new (&mValue) T(std::move(other.mValue));
        }
    }
    Result(const Result& other) requires std::is_copy_constructible_v<T> : mError(other.mError) {
        if (mError) {
            new (&mCode) std::error_code(other.mCode);
        } else {
            new (&mValue) T(other.mValue);
        }
    }
    Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            destroy();
            mError = other.mError;
            if (mError) {
                new (&mCode) std::error_code(other.mCode);
            } else {
                new (&mValue) T(std::move(other.mValue));
            }
        }
        return *this;
    }
    Result& operator=(const Result& other) requires std::is_copy_constructible_v<T> {
        if (this != &other) {
            Result copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~Result() { destroy(); }

    bool isError() const noexcept { return mError; }
    bool ok() const noexcept { return !mError; }
    explicit operator bool() const noexcept { return !mError; }

    T& value() & {
        if (mError) throwBadResultAccess();
        return mValue;
    }
    const T& value() const& {
        if (mError) throwBadResultAccess();
        return mValue;
    }
    T&& value() && {
        if (mError) throwBadResultAccess();
        return std::move(mValue);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The held code when this result failed; value 0 of the system category otherwise.
    std::error_code error() const noexcept {
        return mError ? mCode : std::error_code(0, std::system_category());
    }

private:
    void destroy() noexcept {
        if (!mError) mValue.~T();
    }

    union {
        T mValue;
        std::error_code mCode;
    };
    bool mError;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() noexcept = default;
    Result(std::error_code code) noexcept : mCode(code), mError(true) {}
    template <typename E>
        requires std::is_error_code_enum_v<E>
    Result(E e) : Result(std::error_code(make_error_code(e))) {}
    Result(std::errc e) : Result(std::make_error_code(e)) {}

    bool isError() const noexcept { return mError; }
    bool ok() const noexcept { return !mError; }
    explicit operator bool() const noexcept { return !mError; }
    void value() const {
        if (mError) throwBadResultAccess();
    }
    std::error_code error() const noexcept {
        return mError ? mCode : std::error_code(0, std::system_category());
    }

private:
    std::error_code mCode{0, std::system_category()};
    bool mError = false;
};

}  // namespace core
