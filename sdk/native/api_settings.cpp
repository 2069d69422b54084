#include "sdk/native/api_settings.h"

#include <cstring>
#include <utility>

#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/settings.h"
#include "sdk/native/text_utils.h"

namespace vantrel::details {

std::atomic<void (*)()> settingBroadcastGap{nullptr};

Q7_Result fetchParam(int type, const std::string& path, Q7_Param& out) {
    ApiState& state = apiState();
    if (!state.serviceClient) return Q7_ERROR_SERVICE_UNAVAILABLE;
    host::proto::Setting0Packet setting = makeSettingRequest(type, path);
    const std::string key = host::proto::textFieldString(setting.path);
    const SettingCache::Lookup cached = state.settingCache.find(key);
    if (cached.value) {
        std::memcpy(&out, cached.value.get(), sizeof out);
        return Q7_SUCCESS;
    }
    const host::proto::Setting0Packet request = setting;
    auto result = state.serviceClient->transact(static_cast<std::uint16_t>(host::proto::RequestId::Setting), request,
                                                setting, host::service::pipeTransport(*state.serviceClient),
                                                host::service::kRequestTimeout);
    if (!result) return isNotConnected(result.error()) ? Q7_ERROR_SERVICE_UNAVAILABLE : Q7_ERROR_IO_FAILURE;
    auto param = std::make_shared<Q7_Param>();
    if (const Q7_Result r = paramFromReply(type, setting, *param); r != Q7_SUCCESS) return r;
    std::memcpy(&out, param.get(), sizeof out);
    // A change of the setting broadcast while the request was under way may have
    // been answered with the value from before it: that value is the caller's,
    // but the next read asks again.
    state.settingCache.store(key, cached.changes, std::move(param));
    return Q7_SUCCESS;
}

void onSettingBroadcast(std::uint16_t, const host::proto::Setting0Packet& packet) {
    const std::string path = host::proto::textFieldString(packet.path);
    ApiState& state = apiState();
    state.settingCache.changed(path);
    // The whole path must name the glasses: a suffix match would let a broadcast
    // for "XABC" mark glasses "ABC" changed.
    for (const auto& [handle, record] : state.glassesTable.snapshot()) {
        if (auto param = changedGlassesParam(path, record->id)) {
            if (auto gap = settingBroadcastGap.load()) gap();
            recordChangedParam(handle, *param);
            return;
        }
    }
    if (path == kDummySystemPath) recordChangedParam(std::nullopt, Q7_PARAM_SYS_DUMMY);
}

std::function<void(bool connected)> settingLinkWatcher() {
    return [](bool connected) {
        if (!connected) return;
        ApiState& state = apiState();
        state.settingCache.changedAll();
        for (const auto& [handle, record] : state.glassesTable.snapshot()) {
            recordChangedParam(handle, Q7_PARAM_HMD_IPD);
            recordChangedParam(handle, Q7_PARAM_HMD_FRIENDLY_NAME);
        }
    };
}

void recordChangedParam(std::optional<Q7_Hmd> glasses, int param) {
    ApiState& state = apiState();
    std::lock_guard lock(state.changedParamMutex);
    if (!glasses) {
        state.systemChangedParams.insert(param);
        return;
    }
    // The glasses may have been released since the broadcast found them in the
    // table: their set is gone then, and must not come back. The release drops
    // it under this mutex, so it cannot slip in between the look and the insert.
    if (auto it = state.glassesChangedParams.find(*glasses); it != state.glassesChangedParams.end()) {
        it->second.insert(param);
    }
}

void openChangeSet(Q7_Hmd glasses) {
    ApiState& state = apiState();
    std::lock_guard lock(state.changedParamMutex);
    state.glassesChangedParams.try_emplace(glasses);
}

}  // namespace vantrel::details
