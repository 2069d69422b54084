// An ordered map of shared pointers behind its own mutex. Values handed out are
// shared pointers, so they stay alive while another thread replaces or erases them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace utils {

template <typename Key, typename Value>
class LockedMap {
public:
    std::shared_ptr<Value> find(const Key& key) const {
        std::lock_guard lock(mMutex);
        auto it = mMap.find(key);
        return it == mMap.end() ? nullptr : it->second;
    }

    std::vector<std::pair<Key, std::shared_ptr<Value>>> snapshot() const {
        std::lock_guard lock(mMutex);
        return {mMap.begin(), mMap.end()};
    }

    // False, with the map unchanged, when the key is present.
    bool insert(const Key& key, std::shared_ptr<Value> value) {
        std::lock_guard lock(mMutex);
        return mMap.try_emplace(key, std::move(value)).second;
    }

    // True when inserted, false when an existing entry was replaced.
    bool insertOrAssign(const Key& key, std::shared_ptr<Value> value) {
        std::lock_guard lock(mMutex);
        return mMap.insert_or_assign(key, std::move(value)).second;
    }

    bool erase(const Key& key) {
        std::shared_ptr<Value> dropped;  // released after the mutex
        std::lock_guard lock(mMutex);
        auto it = mMap.find(key);
        if (it == mMap.end()) return false;
        dropped = std::move(it->second);
        mMap.erase(it);
        return true;
    }

    // Runs f(std::map&) with the mutex held, for lookups and erasure in place.
    template <typename F>
    decltype(auto) withLocked(F&& f) {
        std::lock_guard lock(mMutex);
        return f(mMap);
    }

private:
    mutable std::mutex mMutex;
    std::map<Key, std::shared_ptr<Value>> mMap;
};

}  // namespace utils
