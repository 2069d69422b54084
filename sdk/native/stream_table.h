// The flat API's table of open streams of one kind: each stream's record (its
// pipe, read buffer and what else the kind needs) under a handle from the
// table's own counter, which starts at 0 and is never reused.
//
// Records are held by shared pointer. The table's lock is held only while a
// record is found, inserted or erased, never while a caller uses one: a read
// holds its own reference, so an unsubscribe from another thread takes the
// record out of the table at once, and the record (closing its pipe) goes when
// that read returns. Two callers using one record at the same time are the
// callers' affair; the API reads each stream from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "utils/locked_map.h"

namespace vantrel::details {

template <typename Record>
class StreamTable {
public:
    // Stores the record under the next handle and returns the handle.
    std::uint64_t add(std::shared_ptr<Record> record) {
        const std::uint64_t handle = mCounter.fetch_add(1);
        mRecords.insert(handle, std::move(record));
        return handle;
    }

    std::shared_ptr<Record> find(std::uint64_t handle) const { return mRecords.find(handle); }

    // Forgets the stream; its record goes with its last user. An unknown handle
    // changes nothing.
    void erase(std::uint64_t handle) { mRecords.erase(handle); }

    // Forgets every stream. Records nobody else holds are destroyed here, after
    // the lock.
    void clear() {
        std::map<std::uint64_t, std::shared_ptr<Record>> dropped;
        mRecords.withLocked([&](auto& records) { dropped.swap(records); });
    }

private:
    std::atomic<std::uint64_t> mCounter{0};
    utils::LockedMap<std::uint64_t, Record> mRecords;
};

}  // namespace vantrel::details
