// The exported flat API: start-up, shut-down and listing; reserving, connecting
// and releasing glasses; pose, frames, settings and change tracking; game-board
// sizes. Every function returns a Q7_Result (q7_hmdRelease returns nothing) and
// never throws. Failures of the host link are logged by the service client; this
// file logs only what adds to them (a lock or release that failed, a frame the
// sender could not take).
//
// Pointers the caller hands in are checked before use: a null one where the
// function would read or write gives Q7_ERROR_INVALID_ARGUMENT, after the state
// checks that come first.
#include "sdk/native/VantrelNative.h"

#include <windows.h>

#include "hmd/client/windows/lock_hmd_interface.h"
#include "host/proto/proto.h"
#include "host/service/client/service_client.h"
#include "logg/log.h"
#include "sdk/native/api_settings.h"
#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/glasses_list.h"
#include "sdk/native/glasses_records.h"
#include "sdk/native/guarded.h"
#include "sdk/native/reserved_glasses.h"
#include "sdk/native/settings.h"
#include "sdk/native/text_utils.h"
#include "sdk/native/windows/frame_senders.h"

using vantrel::details::ApiState;
using vantrel::details::apiState;
using vantrel::details::guarded;
using vantrel::details::libraryClosed;
using vantrel::details::toResult;
namespace details = vantrel::details;

namespace {

constexpr std::uint16_t kSettingBroadcastId = static_cast<std::uint16_t>(host::proto::RequestId::Setting);
constexpr std::uint16_t kReleaseRequestId = static_cast<std::uint16_t>(host::proto::RequestId::HmdRelease);

// Locks the glasses through the service for this process. The service's
// "reserve succeeded" and "unavailable" come back unlogged; any other failure is
// reported here as well.
core::Result<std::unique_ptr<hmd::client::UsbHmdInterface>> lockGlasses(
    ApiState& state, host::proto::HmdLockRequest0Packet& request, host::service::HmdLockGrant* grant = nullptr) {
    auto locked = host::service::lockHmdInterface(state.serviceClient, request, grant);
    if (!locked && locked.error() != host::service::ClientError::ReserveSucceeded &&
        locked.error() != host::service::ClientError::Unavailable) {
        logg::logError(LOGG_HERE, locked.error(), "Failed to lock");
    }
    return locked;
}

// Asks the service to unlock the glasses; a failed request or a refusal is
// logged and changes nothing else.
void sendRelease(host::service::ServiceClient& client, const std::string& id) {
    const host::proto::HmdLockRequest0Packet request = details::buildReleaseRequest(id);
    std::uint16_t status = 0;
    auto result = client.transact(kReleaseRequestId, request, status, host::service::pipeTransport(client),
                                  host::service::kRequestTimeout);
    if (!result) {
        logg::logErrorFmt(LOGG_HERE, result.error(), "Failed to disconnect headset {}", id);
    } else if (status != 0) {
        logg::logErrorFmt(LOGG_HERE, make_error_code(static_cast<host::proto::ServiceErrorCodes>(status)),
                          "Failed to disconnect headset {}", id);
    }
}

// The glasses' setting path for a parameter prefix, cut to 260 characters.
core::Result<std::string> makeSettingPath(Q7_Hmd hmd, const char* prefix) {
    auto record = details::getConnectedGlasses(hmd);
    if (!record) return record.error();
    return details::truncateString(prefix + (*record)->id);
}

}  // namespace

extern "C" {

Q7_EXPORT Q7_Result q7_startup(Q7_GraphicsApi graphicsApi) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        ApiState& state = apiState();
        if (state.serviceClient) return Q7_ERROR_INVALID_STATE;
        state.serviceClient = host::service::ServiceClient::create(details::settingLinkWatcher());
        state.serviceClient->setBroadcastHandler<host::proto::Setting0Packet>(kSettingBroadcastId,
                                                                              details::onSettingBroadcast);
        details::setGraphicsApi(graphicsApi);
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_shutdown(void) {
    return guarded([]() -> Q7_Result {
        if (libraryClosed()) return Q7_SUCCESS;
        ApiState& state = apiState();
        state.serviceClient.reset();
        details::forgetAllGlasses(state);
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
            return details::isNotConnected(result.error()) ? Q7_ERROR_SERVICE_UNAVAILABLE : Q7_ERROR_IO_FAILURE;
        }
        return details::writeGlassesList(reply, buffer, size);
    });
}

Q7_EXPORT Q7_Result q7_sysReserveHmd(const Q7_String* id, const Q7_ClientInfo* clientInfo, Q7_Hmd* hmd) {
    return guarded([&]() -> Q7_Result {
        if (hmd) *hmd = 0;
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        ApiState& state = apiState();
        if (!state.serviceClient) return Q7_ERROR_SERVICE_UNAVAILABLE;
        if (!id || !clientInfo || !hmd) return Q7_ERROR_INVALID_ARGUMENT;

        auto request = details::buildLockRequest(details::glassesIdFromText(*id), *clientInfo, GetCurrentProcessId());
        host::service::HmdLockGrant grant;
        auto locked = lockGlasses(state, request, &grant);
        if (!locked) {
            if (locked.error() == host::service::ClientError::Unavailable) return Q7_ERROR_UNAVAILABLE;
            if (locked.error() != host::service::ClientError::ReserveSucceeded) {
                // The service holds the glasses for this process, but no record
                // will: give them back, or nobody could.
                if (grant.granted) sendRelease(*state.serviceClient, grant.glassesId);
                return Q7_ERROR_IO_FAILURE;
            }
        }
        auto record = std::make_shared<details::ReservedGlasses>();
        record->id = host::proto::textFieldString(request.glassesId);
        record->clientInfo = *clientInfo;
        if (locked) record->hmdInterface = std::move(locked).value();
        const Q7_Hmd handle = ++state.glassesCounter;
        // The set first: a broadcast that finds the glasses in the table finds their set.
        details::openChangeSet(handle);
        state.glassesTable.insert(handle, std::move(record));
        *hmd = handle;
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_hmdConnect(Q7_Hmd hmd, void* graphicsContext) {
    return guarded([&]() -> Q7_Result {
        auto found = details::getReservedGlasses(hmd);
        if (!found) return toResult(found.error());
        details::ReservedGlasses& record = **found;
        if (record.connected) return Q7_ERROR_ALREADY_CONNECTED;

        if (!record.hmdInterface) {
            // The record keeps its own id, whatever id the service answers with.
            auto request = details::buildLockRequest(record.id, record.clientInfo, GetCurrentProcessId());
            auto locked = lockGlasses(apiState(), request);
            if (!locked) {
                if (locked.error() == host::service::ClientError::ReserveSucceeded) {
                    return Q7_ERROR_TEMPORARILY_UNAVAILABLE;
                }
                if (locked.error() == host::service::ClientError::Unavailable) return Q7_ERROR_UNAVAILABLE;
                return Q7_ERROR_IO_FAILURE;
            }
            // Kept even if a later step fails, so that a retry does not lock again.
            record.hmdInterface = std::move(locked).value();
        }

        std::unique_ptr<hmd::client::FrameSenderBase> sender;
        if (const Q7_Result r =
                details::createFrameSender(details::graphicsApi(), graphicsContext, record.hmdInterface, sender);
            r != Q7_SUCCESS) {
            return r;
        }
        record.frameSender = std::move(sender);
        record.connected = true;
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_hmdCheckConnection(Q7_Hmd hmd) {
    return guarded([&]() -> Q7_Result {
        auto found = details::getConnectedGlasses(hmd);
        return found ? Q7_SUCCESS : toResult(found.error());
    });
}

Q7_EXPORT Q7_Result q7_hmdGetIdentifier(Q7_Hmd hmd, Q7_String* identifier) {
    return guarded([&]() -> Q7_Result {
        auto found = details::getReservedGlasses(hmd);
        if (!found) return toResult(found.error());
        if (!identifier) return Q7_ERROR_INVALID_ARGUMENT;
        details::writeIdentifier((*found)->id, *identifier);
        return Q7_SUCCESS;
    });
}

Q7_EXPORT void q7_hmdRelease(Q7_Hmd hmd) {
    (void)guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_SUCCESS;
        ApiState& state = apiState();
        // Held until the end: the record's threads stop after the service has
        // been told, when this last reference goes. A call that still holds the
        // record keeps the rest until it returns, but not its frame sender, which
        // a submission could be waiting for in vain.
        auto record = state.glassesTable.find(hmd);
        if (record && state.serviceClient) sendRelease(*state.serviceClient, record->id);
        state.glassesTable.erase(hmd);
        if (record) details::stopFrameSending(*record);
        {
            std::lock_guard lock(state.changedParamMutex);
            state.glassesChangedParams.erase(hmd);
        }
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_hmdGetPose(Q7_Hmd hmd, Q7_HmdPose* pose) {
    return guarded([&]() -> Q7_Result {
        auto found = details::getConnectedGlasses(hmd);
        if (!found) return toResult(found.error());
        if (!pose) return Q7_ERROR_INVALID_ARGUMENT;
        *pose = details::toHmdPose((*found)->hmdInterface->getLatestPose());
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_hmdSendFrame(Q7_Hmd hmd, const Q7_FrameInfo* frame) {
    return guarded([&]() -> Q7_Result {
        if (!frame) return Q7_ERROR_INVALID_ARGUMENT;
        auto found = details::getConnectedGlasses(hmd);
        if (!found) return toResult(found.error());
        hmd::client::FrameSenderBase* sender = (*found)->frameSender.get();
        if (details::graphicsApi() == Q7_GRAPHICS_API_NONE || !sender) return Q7_ERROR_INVALID_STATE;

        float leftRotation[4];
        float rightRotation[4];
        details::toSenderRotation(frame->leftRotation, leftRotation);
        details::toSenderRotation(frame->rightRotation, rightRotation);
        // A frame the glasses would refuse is the caller's mistake, not the
        // splitter's: it is refused here, before anything is packed.
        namespace fs = hmd::client::frame_sender_detail;
        const fs::FrameFields fields =
            fs::makeFrameFields(frame->width, frame->height, frame->rectX, frame->rectY, frame->rectWidth,
                                frame->rectHeight, leftRotation, frame->leftPosition, rightRotation,
                                frame->rightPosition);
        if (!fs::checkFrame(fields)) return Q7_ERROR_INVALID_ARGUMENT;

        auto sent = sender->sendFrame(frame->leftTexture, frame->rightTexture, frame->width, frame->height,
                                      frame->flag0, frame->isUpsideDown, frame->rectX, frame->rectY,
                                      frame->rectWidth, frame->rectHeight, leftRotation, frame->leftPosition,
                                      rightRotation, frame->rightPosition);
        if (!sent) {
            logg::warning("Failed to send frame : {}", sent.error());
            // Glasses lost while the frame waited for a slot: what every later call reports.
            if (!(*found)->hmdInterface->connected()) return Q7_ERROR_DEVICE_LOST;
            // Eye textures the splitter refuses are the caller's mistake as well.
            if (sent.error() == std::errc::invalid_argument) return Q7_ERROR_INVALID_ARGUMENT;
            return Q7_ERROR_SPLITTER_UNAVAILABLE;
        }
        return Q7_SUCCESS;
    });
}

Q7_EXPORT Q7_Result q7_hmdGetParam(Q7_Hmd hmd, Q7_ParamHmd param, Q7_Param* value) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        const details::ParamKind kind = details::glassesParamKind(param);
        auto path = makeSettingPath(hmd, kind.pathPrefix);
        if (!path) return toResult(path.error());
        if (!value) return Q7_ERROR_INVALID_ARGUMENT;
        return details::fetchParam(kind.type, *path, *value);
    });
}

Q7_EXPORT Q7_Result q7_sysGetParam(Q7_ParamSys param, Q7_Param* value) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        if (!apiState().serviceClient) return Q7_ERROR_SERVICE_UNAVAILABLE;
        if (!value) return Q7_ERROR_INVALID_ARGUMENT;
        const details::ParamKind kind = details::systemParamKind(param);
        return details::fetchParam(kind.type, kind.pathPrefix, *value);
    });
}

Q7_EXPORT Q7_Result q7_hmdGetChangedParams(Q7_Hmd hmd, int32_t* params, uint16_t capacity, uint16_t* count) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        if (!count) return Q7_ERROR_INVALID_ARGUMENT;
        ApiState& state = apiState();
        std::lock_guard lock(state.changedParamMutex);
        auto it = state.glassesChangedParams.find(hmd);
        if (it == state.glassesChangedParams.end()) {
            *count = 0;
            return Q7_SUCCESS;
        }
        return details::takeChangedParams(it->second, params, capacity, *count);
    });
}

Q7_EXPORT Q7_Result q7_sysGetGameboardSize(Q7_GameboardType type, Q7_GameboardSize* size) {
    return details::gameboardSize(type, size);
}

}  // extern "C"
