/*
 * Asks the host service for the glasses lock, then opens the interface on the device handle that
 * comes in the reply.
 */
#include "hmd/client/windows/lock_hmd_interface.h"

#include <string>
#include <utility>

#include "hmd/client/windows/discover.h"
#include "host/proto/text_field.h"
#include "logg/log.h"

namespace host::service {

core::Result<std::unique_ptr<hmd::client::UsbHmdInterface>> lockHmdInterface(
    std::unique_ptr<ServiceClient>& client, host::proto::HmdLockRequest0Packet& request, HmdLockGrant* grant) {
    if (!client) {
        return logg::logError(LOGG_HERE, std::make_error_code(std::errc::not_connected),
                              "Failed to lock HMD interface");
    }
    host::proto::HmdLockResult0Packet reply{};
    auto handle = requestHandle(client, static_cast<std::uint16_t>(host::proto::RequestId::HmdLock), request, reply,
                                decodeHmdLockHandle, kHandleRequestTimeout);
    if (!handle) {
        // ReserveSucceeded is returned without a log line; every other failure is logged.
        if (handle.error() == ClientError::ReserveSucceeded) return handle.error();
        return logg::logError(LOGG_HERE, handle.error(), "Failed to lock HMD interface");
    }

    // The id field is read within its 32 bytes, NUL or not.
    std::string name = host::proto::textFieldString(reply.glassesId);
    // The grant is written before the interface is created, so a caller sees the lock even when
    // creation fails.
    if (grant) *grant = {true, name};
    auto hmd = hmd::client::createUsbHmdInterface(std::move(handle).value(), name);
    if (!hmd) return logg::logError(LOGG_HERE, hmd.error(), "Failed to create HMD interface");

    // The request's glassesId is overwritten only on success, with the id the reply named.
    host::proto::setTextField(request.glassesId, name);
    return hmd;
}

}  // namespace host::service
