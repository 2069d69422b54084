// A mutex and a condition variable on the system's slim reader/writer lock and
// condition variable, for hand-overs between threads where the waking thread's
// time counts. Waking a waiter through them costs the waker no kernel object,
// where the thread library's mutex and condition variable signal one (under
// Wine a round trip to the server: on the order of 100 us on a busy machine).
// The header includes no Windows header.
#pragma once

#include <mutex>

namespace utils::sync {

class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    friend class SlimCondition;
    void* mLock = nullptr;  // an SRWLOCK; null is its unlocked initial state
};

class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    // The lock must hold its mutex.
    void wait(std::unique_lock<SlimMutex>& lock) noexcept;
    template <typename Predicate>
    void wait(std::unique_lock<SlimMutex>& lock, Predicate predicate) {
        while (!predicate()) wait(lock);
    }
    void notify_one() noexcept;
    void notify_all() noexcept;

private:
    void* mCondition = nullptr;  // a CONDITION_VARIABLE; null is its initial state
};

}  // namespace utils::sync
