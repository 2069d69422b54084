// vantrel::unity::circular_queue: a ring of a fixed number of records from one
// producer thread to one consumer thread, without a lock.
//
// The producer alone moves the write position and the consumer alone moves the
// read position; each publishes its new position by an atomic exchange after the
// slot's contents have been written or read, and reads the other's position
// atomically. One slot always stays free, so that equal positions mean empty:
// a ring of N slots holds at most N - 1 records.
//
// Deliberately left out: more than one producer or consumer, blocking waits,
// records that need destroying when they leave (slots are overwritten in place).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace vantrel::unity {

[[noreturn]] inline void throwCircularQueueError() { throw std::length_error("circular_queue"); }

template <typename T, std::size_t N>
class circular_queue {
    static_assert(N >= 2, "one slot always stays free");

public:
    circular_queue() = default;
    circular_queue(const circular_queue&) = delete;
    circular_queue& operator=(const circular_queue&) = delete;
    ~circular_queue() {
        while (!empty()) pop();
    }

    // Producer only. Throws std::length_error when full.
    void push(const T& record) {
        T* const write = mWrite.load();
        T* const next = following(write, mSlots.data());
        if (next == mRead.load()) throwCircularQueueError();
        *write = record;
        mWrite.exchange(next);
    }

    // Consumer only, and only when not empty: the oldest record.
    const T& front() const { return *mRead.load(); }

    // Consumer only. Throws std::length_error when empty.
    void pop() {
        T* const read = mRead.load();
        if (read == mWrite.load()) throwCircularQueueError();
        mRead.exchange(following(read, mSlots.data()));
    }

    bool empty() const { return mRead.load() == mWrite.load(); }
    bool full() const { return following<const T*>(mWrite.load(), mSlots.data()) == mRead.load(); }

private:
    // The slot after the last one is the first.
    template <typename Slot>
    static Slot following(Slot slot, Slot first) {
        ++slot;
        return slot == first + N ? first : slot;
    }

    std::array<T, N> mSlots{};
    std::atomic<T*> mRead{mSlots.data()};
    std::atomic<T*> mWrite{mSlots.data()};
};

}  // namespace vantrel::unity
