// The exported flat API: start-up, shut-down and listing the connected glasses.
// Every function returns a Q7_Result and never throws; failures of the host link
// are logged by the service client, not here.
#include "sdk/native/VantrelNative.h"

#include <exception>

#include "host/proto/proto.h"
#include "host/service/client/service_client.h"
#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/glasses_list.h"
#include "sdk/native/setting_broadcast.h"

using vantrel::details::ApiState;
using vantrel::details::apiState;
using vantrel::details::libraryClosed;

namespace {

constexpr std::uint16_t kSettingBroadcastId = static_cast<std::uint16_t>(host::proto::RequestId::Setting);

// No exception may cross the C interface; a failure of the standard library
// (out of memory, no thread) becomes the internal error.
template <typename F>
Q7_Result guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return Q7_ERROR_INTERNAL;
    }
}

}  // namespace

extern "C" {

Q7_EXPORT Q7_Result q7_startup(Q7_GraphicsApi graphicsApi) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        ApiState& state = apiState();
        if (state.serviceClient) return Q7_ERROR_INVALID_STATE;
        state.serviceClient = host::service::ServiceClient::create();
        state.serviceClient->setBroadcastHandler<host::proto::Setting0Packet>(
            kSettingBroadcastId, vantrel::details::onSettingBroadcast);
        vantrel::details::setGraphicsApi(graphicsApi);
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_shutdown(void) {
    return guarded([]() -> Q7_Result {
        if (libraryClosed()) return Q7_SUCCESS;
        ApiState& state = apiState();
        state.serviceClient.reset();
        vantrel::details::forgetAllGlasses(state);
        std::lock_guard lock(state.changedParamMutex);
        state.glassesChangedParams.clear();
        state.systemChangedParams.clear();
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_sysListHmd(char* buffer, uint32_t size) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        ApiState& state = apiState();
        if (!state.serviceClient) return Q7_ERROR_SERVICE_UNAVAILABLE;
        // A size with no buffer behind it can only be a caller's mistake.
        if (!buffer && size != 0) return Q7_ERROR_INVALID_ARGUMENT;

        host::proto::GetConnectedDevices0Packet reply{};
        auto result = state.serviceClient->transact(
            static_cast<std::uint16_t>(host::proto::RequestId::GetConnectedDevices), host::proto::EmptyRequest{},
            reply, host::service::pipeTransport(*state.serviceClient), host::service::kRequestTimeout);
        if (!result) {
            return vantrel::details::isNotConnected(result.error()) ? Q7_ERROR_SERVICE_UNAVAILABLE
                                                                    : Q7_ERROR_IO_FAILURE;
        }
        return vantrel::details::writeGlassesList(reply, buffer, size);
    });
}

}  // extern "C"
