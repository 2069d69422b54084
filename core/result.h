// core::Result<T>: the value of a fallible operation, or the std::error_code it
// failed with. Reading the value of a failed result is a programming error and
// throws core::BadResultAccess; everything else is plain value semantics.
//
// The class itself is core::BasicResult, which takes what it throws as a policy,
// so that the client API's class binding has a result of the same shape that
// throws an exception of its own (vantrel::Result).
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

// The policy of core::Result: reading a failed result throws core::BadResultAccess.
struct ThrowBadResultAccess {
    [[noreturn]] static void raise() { throwBadResultAccess(); }
};

// Failure::raise() is called, and must not return, when the value of a failed
// result is read.
template <typename T, typename Failure>
class [[nodiscard]] BasicResult {
    static_assert(!std::is_reference_v<T>, "Result holds values, not references");

public:
    using value_type = T;

    BasicResult(const T& value) requires std::is_copy_constructible_v<T> : mError(false) {
        new (&mValue) T(value);
    }
    BasicResult(T&& value) : mError(false) { new (&mValue) T(std::move(value)); }
    BasicResult(std::error_code code) : mError(true) { new (&mCode) std::error_code(code); }
    template <typename E>
        requires std::is_error_code_enum_v<E>
    BasicResult(E e) : BasicResult(std::error_code(make_error_code(e))) {}
    BasicResult(std::errc e) : BasicResult(std::make_error_code(e)) {}

    BasicResult(BasicResult&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : mError(other.mError) {
        if (mError) {
            new (&mCode) std::error_code(other.mCode);
        } else {
            new (&mValue) T(std::move(other.mValue));
        }
    }
    BasicResult(const BasicResult& other) requires std::is_copy_constructible_v<T> : mError(other.mError) {
        if (mError) {
            new (&mCode) std::error_code(other.mCode);
        } else {
            new (&mValue) T(other.mValue);
        }
    }
    BasicResult& operator=(BasicResult&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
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
    BasicResult& operator=(const BasicResult& other) requires std::is_copy_constructible_v<T> {
        if (this != &other) {
            BasicResult copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~BasicResult() { destroy(); }

    bool isError() const noexcept { return mError; }
    bool ok() const noexcept { return !mError; }
    explicit operator bool() const noexcept { return !mError; }

    T& value() & {
        if (mError) Failure::raise();
        return mValue;
    }
    const T& value() const& {
        if (mError) Failure::raise();
        return mValue;
    }
    T&& value() && {
        if (mError) Failure::raise();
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

template <typename Failure>
class [[nodiscard]] BasicResult<void, Failure> {
public:
    BasicResult() noexcept = default;
    BasicResult(std::error_code code) noexcept : mCode(code), mError(true) {}
    template <typename E>
        requires std::is_error_code_enum_v<E>
    BasicResult(E e) : BasicResult(std::error_code(make_error_code(e))) {}
    BasicResult(std::errc e) : BasicResult(std::make_error_code(e)) {}

    bool isError() const noexcept { return mError; }
    bool ok() const noexcept { return !mError; }
    explicit operator bool() const noexcept { return !mError; }
    void value() const {
        if (mError) Failure::raise();
    }
    std::error_code error() const noexcept {
        return mError ? mCode : std::error_code(0, std::system_category());
    }

private:
    std::error_code mCode{0, std::system_category()};
    bool mError = false;
};

template <typename T>
using Result = BasicResult<T, ThrowBadResultAccess>;

}  // namespace core
