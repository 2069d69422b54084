// hmd::client::d3d::ComRef<T>: one owned reference to a COM object, released
// exactly once. Move-only; a moved-from owner holds null.
//
// Deliberately small: no QueryInterface helpers, no aggregation, no thread-model
// concerns. Adopting a raw pointer either takes over its reference (adopt) or
// adds one of its own (retain).
#pragma once

#include <cstddef>
#include <utility>

namespace hmd::client::d3d {

template <typename T>
class ComRef {
public:
    ComRef() noexcept = default;
    ComRef(std::nullptr_t) noexcept {}
    ComRef(ComRef&& other) noexcept : mPointer(std::exchange(other.mPointer, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            mPointer = std::exchange(other.mPointer, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    // Takes over a reference the caller already holds.
    static ComRef adopt(T* pointer) noexcept {
        ComRef ref;
        ref.mPointer = pointer;
        return ref;
    }
    // Adds a reference of its own.
    static ComRef retain(T* pointer) noexcept {
        if (pointer != nullptr) pointer->AddRef();
        return adopt(pointer);
    }

    T* get() const noexcept { return mPointer; }
    T* operator->() const noexcept { return mPointer; }
    explicit operator bool() const noexcept { return mPointer != nullptr; }

    // Releases what is held and hands out the slot for an out-parameter.
    T** put() noexcept {
        reset();
        return &mPointer;
    }
    // Gives the reference away without releasing it.
    T* detach() noexcept { return std::exchange(mPointer, nullptr); }
    void reset() noexcept {
        if (T* pointer = std::exchange(mPointer, nullptr)) pointer->Release();
    }

private:
    T* mPointer = nullptr;
};

}  // namespace hmd::client::d3d
