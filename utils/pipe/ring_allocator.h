// utils::pipe::RingAllocator: hands out contiguous runs of a ring of bytes (the
// client's write region of a shared-memory pipe) and takes them back strictly
// oldest first, as the peer acknowledges them. A run never straddles the end of
// the ring: a request that does not fit before the end wraps to offset 0.
//
// It manages offsets only, never touches the bytes, and is safe to call from
// several threads (each operation holds the allocator's mutex throughout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/result.h"

namespace utils::pipe {

class RingAllocator {
public:
    explicit RingAllocator(std::uint32_t size = 0) : mSize(size) {}

    // Empties the ring and gives it a new size.
    void reset(std::uint32_t size);

    // The offset where a run of `size` bytes would start, or
    // std::errc::not_enough_memory while the ring has no room for it.
    core::Result<std::uint32_t> findSpace(std::uint32_t size) const;

    // Claims a run; 0 bytes is refused with Error::InvalidOperation (reported),
    // no room gives std::errc::not_enough_memory (not reported).
    core::Result<std::uint32_t> allocate(std::uint32_t size);

    // Gives back the oldest run. Anything but the oldest run, with its exact size,
    // is refused with Error::InvalidOperation (reported) and changes nothing.
    core::Result<void> deallocate(std::uint32_t offset, std::uint32_t size);

    std::uint32_t size() const;
    std::uint32_t head() const;
    std::uint32_t tail() const;
    std::uint32_t wrapMark() const;
    bool full() const;
    std::size_t outstanding() const;

private:
    core::Result<std::uint32_t> findSpaceLocked(std::uint32_t size) const;

    mutable std::mutex mMutex;
    std::uint32_t mSize;
    std::uint32_t mHead = 0;
    std::uint32_t mTail = 0;
    std::uint32_t mWrapMark = 0;
    bool mFull = false;
    std::map<std::uint32_t, std::uint32_t> mAllocations;
};

}  // namespace utils::pipe
