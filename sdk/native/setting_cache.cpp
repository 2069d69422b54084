/*
 * Keeps setting values with a change counter per path: find hands out the counter, each change
 * bumps it, and store accepts a fetched value only while the counter still matches.
 */
#include "sdk/native/setting_cache.h"

#include <utility>
#include <vector>

namespace vantrel::details {

SettingCache::Lookup SettingCache::find(const std::string& path) {
    std::lock_guard lock(mMutex);
    // operator[] creates the entry on first lookup, with no value and zero changes.
    const Entry& entry = mEntries[path];
    return {entry.value, entry.changes};
}

bool SettingCache::store(const std::string& path, std::uint64_t changes, std::shared_ptr<const Q7_Param> value) {
    std::lock_guard lock(mMutex);
    Entry& entry = mEntries[path];
    // For example, find gives 0, a broadcast raises it to 1, and store with 0 then returns false,
    // leaving the entry empty.
    if (entry.changes != changes) return false;
    entry.value = std::move(value);
    return true;
}

void SettingCache::changed(const std::string& path) {
    std::shared_ptr<const Q7_Param> dropped;  // freed after the mutex
    std::lock_guard lock(mMutex);
    // A path never looked up has no value and no fetch under way.
    auto it = mEntries.find(path);
    if (it == mEntries.end()) return;
    dropped = std::move(it->second.value);
    ++it->second.changes;
}

void SettingCache::changedAll() {
    std::vector<std::shared_ptr<const Q7_Param>> dropped;  // freed after the mutex
    std::lock_guard lock(mMutex);
    dropped.reserve(mEntries.size());
    for (auto& [path, entry] : mEntries) {
        if (entry.value) dropped.push_back(std::move(entry.value));
        ++entry.changes;
    }
}

}  // namespace vantrel::details
