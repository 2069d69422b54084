// Reads (and for tests that set a scene, writes) a headset's wand state, which
// the viewer's binding keeps to itself: through the members the headset base
// gives its revisions.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sdk/native/binding.h"

namespace binding_test {

struct WandState : vantrel::details::WandHeadset {
    using WandHeadset = vantrel::details::WandHeadset;

    // Under no lock: for headsets without a wand thread.
    static std::map<Q7_WandHandle, vantrel::details::Wand>& wands(WandHeadset& h) { return h.*(&WandState::mWands); }
    static std::map<Q7_WandHandle, Q7_WandReport>& reports(WandHeadset& h) { return h.*(&WandState::mReports); }
    static std::atomic<bool>& stale(WandHeadset& h) { return h.*(&WandState::mWandListStale); }

    // Under the headset's locks, while its wand thread runs.
    static std::vector<int> wandIds(WandHeadset& h) {
        std::lock_guard lock(h.*(&WandState::mWandsMutex));
        std::vector<int> ids;
        for (const auto& entry : wands(h)) ids.push_back(entry.first);
        return ids;
    }
    static std::optional<Q7_WandReport> report(WandHeadset& h, Q7_WandHandle id) {
        std::lock_guard lock(h.*(&WandState::mReportsMutex));
        const auto found = reports(h).find(id);
        if (found == reports(h).end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace binding_test
