/*
 * Turns a setting broadcast into a dropped cache entry and a recorded change, matching the path's
 * tail against the ids of the reserved glasses.
 */
#include "sdk/native/setting_broadcast.h"

#include "sdk/native/api_state.h"

namespace vantrel::details {

void onSettingBroadcast(std::uint16_t, const host::proto::Setting0Packet& packet) {
    const std::string path = host::proto::textFieldString(packet.path);
    ApiState& state = apiState();
    state.settingCache.erase(path);
    for (const auto& [handle, record] : state.glassesTable.snapshot()) {
        const std::string& id = record->id;
        // The id must end the path: for id "AB", "hmd.params.ipd.value.AB" leaves the prefix
        // "hmd.params.ipd.value.", and the first glasses that match take the change.
        if (id.size() <= path.size() && path.compare(path.size() - id.size(), id.size(), id) == 0) {
            recordChangedParam(handle, path.substr(0, path.size() - id.size()));
            return;
        }
    }
    recordChangedParam(std::nullopt, path);
}

void recordChangedParam(std::optional<Q7_Hmd> glasses, const std::string& prefix) {
    ApiState& state = apiState();
    std::lock_guard lock(state.changedParamMutex);
    // A path that ends no glasses id is a system path, and of those only the dummy path is
    // recorded.
    if (!glasses) {
        if (prefix == kDummySystemPath) state.systemChangedParams.insert(Q7_PARAM_SYS_DUMMY);
        return;
    }
    if (prefix == kIpdPathPrefix) {
        state.glassesChangedParams[*glasses].insert(Q7_PARAM_HMD_IPD);
    } else if (prefix == kFriendlyNamePathPrefix) {
        state.glassesChangedParams[*glasses].insert(Q7_PARAM_HMD_FRIENDLY_NAME);
    }
}

}  // namespace vantrel::details
