/*
 * The ring's state is head (where the next run starts), tail (the start of the oldest unreturned
 * run), a wrap mark (the head recorded when a run wrapped to 0 while older runs remained), a full
 * flag, and a map from each live run's offset to its size. allocate gets an offset from
 * findSpaceLocked and moves head past the run. deallocate accepts only the run at tail, moves tail
 * past it, and sends tail to 0 once it reaches the wrap mark. Each public method takes the mutex
 * before touching state.
 */
#include "utils/pipe/ring_allocator.h"

#include "core/errors.h"
#include "logg/log.h"

namespace utils::pipe {

void RingAllocator::reset(std::uint32_t size) {
    std::lock_guard lock(mMutex);
    mSize = size;
    mHead = mTail = mWrapMark = 0;
    mFull = false;
    mAllocations.clear();
}

core::Result<std::uint32_t> RingAllocator::findSpace(std::uint32_t size) const {
    std::lock_guard lock(mMutex);
    return findSpaceLocked(size);
}

core::Result<std::uint32_t> RingAllocator::findSpaceLocked(std::uint32_t size) const {
    // Full is tested first because head == tail also describes an empty ring.
    if (mFull) return std::errc::not_enough_memory;
    // Example: size 4096, wrap mark 4000, tail 3000, head 500 leaves 2500 free bytes starting at
    // 500.
    if (mTail > mHead) {
        // In use: tail to the wrap mark, and the start of the ring up to head.
        if (size <= mTail - mHead) return mHead;
        return std::errc::not_enough_memory;
    }
    // In use: tail to head (nothing when they are equal).
    if (mHead <= mSize && size <= mSize - mHead) return mHead;
    // No room before the end, so the run wraps to 0 if it fits below tail; for example with size
    // 4096, tail 1000 and head 4000, a 200-byte run gets offset 0.
    if (size <= mTail) return 0u;
    // An empty ring restarts at offset 0 whatever head was, so that any run up to
    // the ring's size fits once everything has been consumed.
    if (mHead == mTail && size <= mSize) return 0u;
    return std::errc::not_enough_memory;
}

core::Result<std::uint32_t> RingAllocator::allocate(std::uint32_t size) {
    if (size == 0) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "0 byte allocation requested");
    }
    std::lock_guard lock(mMutex);
    auto found = findSpaceLocked(size);
    if (!found) return found;
    const std::uint32_t offset = *found;
    // On a wrap, an empty ring (head == tail) starts over with tail and wrap mark at 0; otherwise
    // head is recorded as the wrap mark so deallocate knows where the older runs end.
    if (offset == 0 && mHead != 0) {
        if (mHead == mTail) {
            mTail = 0;
            mWrapMark = 0;
        } else {
            mWrapMark = mHead;
        }
    }
    mHead = offset + size;
    // Head meeting tail after an allocation means no room is left; for example, tail 1000 and a
    // 1000-byte run placed at 0.
    mFull = mHead == mTail;
    // Stores the size so that deallocate can require the same size back.
    mAllocations.insert_or_assign(offset, size);
    return offset;
}

core::Result<void> RingAllocator::deallocate(std::uint32_t offset, std::uint32_t size) {
    std::lock_guard lock(mMutex);
    // Only the oldest run, the one at tail, may be returned, and every check comes before any
    // change, so a refused call leaves the state as it was.
    if (offset != mTail) {
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation),
                                 "Out of order deallocation ({:#08x} != {:#08x}) [Size : {}]", mTail, offset, size);
    }
    const auto it = mAllocations.find(offset);
    if (it == mAllocations.end()) {
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation),
                                 "Unknown allocation during deallocate ({:#08x} / {})", offset, size);
    }
    if (it->second != size) {
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation),
                                 "Incorrect size for deallocation ({} != {}) [Offset : {:#08x}]", size, it->second,
                                 offset);
    }
    mAllocations.erase(it);
    mTail += size;
    // Reaching the wrap mark means every run before the end of the ring has come back, so tail
    // jumps to the runs that start at 0.
    if (mTail == mWrapMark) {
        mTail = 0;
        mWrapMark = 0;
    }
    // Each accepted run has a nonzero size, so giving one back frees at least one byte and the
    // ring cannot still be full.
    mFull = false;
    return {};
}

std::uint32_t RingAllocator::size() const {
    std::lock_guard lock(mMutex);
    return mSize;
}
std::uint32_t RingAllocator::head() const {
    std::lock_guard lock(mMutex);
    return mHead;
}
std::uint32_t RingAllocator::tail() const {
    std::lock_guard lock(mMutex);
    return mTail;
}
std::uint32_t RingAllocator::wrapMark() const {
    std::lock_guard lock(mMutex);
    return mWrapMark;
}
bool RingAllocator::full() const {
    std::lock_guard lock(mMutex);
    return mFull;
}
std::size_t RingAllocator::outstanding() const {
    std::lock_guard lock(mMutex);
    return mAllocations.size();
}

}  // namespace utils::pipe
