// Lock-free hand-over of the newest value from one producer thread to one
// consumer thread through three slots and one atomic index. Bit 0x80 of an index
// marks "nothing fresh" (middle slot) or "no value yet" (consumer slot).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace utils {

template <typename T>
class TripleBuffer {
public:
    static constexpr std::uint32_t kStale = 0x80;
    static constexpr std::uint32_t kSlotMask = 0x7F;

    // Producer only.
    void publish(T value) {
        mSlots[mWriteIndex] = std::move(value);
        mWriteIndex = mMiddleIndex.exchange(mWriteIndex, std::memory_order_seq_cst) & kSlotMask;
        // Release whatever an unconsumed older value owned.
        mSlots[mWriteIndex] = T();
    }

    // Consumer only: takes the newest published value; false when nothing new.
    bool update() {
        if (mMiddleIndex.load(std::memory_order_seq_cst) & kStale) return false;
        if (!(mReadIndex & kStale)) mSlots[mReadIndex] = T();
        mReadIndex = mMiddleIndex.exchange((mReadIndex & kSlotMask) | kStale, std::memory_order_seq_cst);
        return true;
    }

    // Consumer only: the value taken by the last successful update, or null.
    const T* current() const { return (mReadIndex & kStale) ? nullptr : &mSlots[mReadIndex]; }
    T* current() { return (mReadIndex & kStale) ? nullptr : &mSlots[mReadIndex]; }

private:
    T mSlots[3]{};
    std::uint32_t mWriteIndex = 0;
    std::uint32_t mReadIndex = 0x82;
    std::atomic<std::uint32_t> mMiddleIndex{0x81};
};

}  // namespace utils
