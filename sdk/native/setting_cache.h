// The flat API's cache of setting values by path, and the rule that keeps a
// fetch overtaken by a change of its setting out of it: the service may answer
// a request with the value from before a change whose broadcast the client
// handles first, and that value must not outlive the broadcast.
//
// Deliberately left out: expiry. A value stays until a change of its path is
// broadcast, or until the broadcasts may have been missed (the link that carries
// them connects, after it was lost or after the API was started again).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

class SettingCache {
public:
    // What a fetch learns as it starts: the cached value, or none and the number
    // of changes of the path so far, to hand back to store() with the fetched value.
    struct Lookup {
        std::shared_ptr<const Q7_Param> value;
        std::uint64_t changes = 0;
    };

    Lookup find(const std::string& path);
    // Caches the value unless a change of the path has been counted since the
    // lookup that gave `changes`; false when it was left out.
    bool store(const std::string& path, std::uint64_t changes, std::shared_ptr<const Q7_Param> value);
    // Drops the path's value and counts a change of it.
    void changed(const std::string& path);
    // Drops every value and counts a change of every path, so that no fetch under
    // way is kept either.
    void changedAll();

private:
    struct Entry {
        std::shared_ptr<const Q7_Param> value;
        std::uint64_t changes = 0;
    };

    std::mutex mMutex;
    // A path gets its entry when it is first looked up, so that a change that
    // arrives while that first fetch is under way is counted.
    std::map<std::string, Entry> mEntries;
};

}  // namespace vantrel::details
