/*
 * Implements SlimMutex and SlimCondition by treating each class's pointer-sized field as the
 * system object itself. SlimCondition reaches the mutex's field through friendship, so it can hand
 * the very lock that lock() took to the system wait.
 */
#include "utils/sync/windows/slim_lock.h"

#include <windows.h>

namespace utils::sync {

// Every reinterpret_cast below depends on both system objects fitting exactly in one void*.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK srw(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }
}  // namespace

void SlimMutex::lock() noexcept { AcquireSRWLockExclusive(srw(mLock)); }
void SlimMutex::unlock() noexcept { ReleaseSRWLockExclusive(srw(mLock)); }
bool SlimMutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(srw(mLock)) != 0; }

void SlimCondition::wait(std::unique_lock<SlimMutex>& lock) noexcept {
    // Flag 0 means the lock is held exclusively, as lock() takes it. The call releases it while
    // sleeping and holds it again on return.
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&mCondition), srw(lock.mutex()->mLock), INFINITE,
                              0);
}
void SlimCondition::notify_one() noexcept { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&mCondition)); }
void SlimCondition::notify_all() noexcept {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&mCondition));
}

}  // namespace utils::sync
