// Locking a pair of glasses through the host service and opening their
// interface on the device handle that comes with the lock reply.
//
// Left out: releasing the lock (the API layer's), and releasing it when the
// opening fails (the service keeps the glasses locked for this client; the
// grant tells the caller so).
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "hmd/client/usb_hmd_interface.h"
#include "host/proto/proto.h"
#include "host/service/client/service_client.h"

namespace host::service {

// What the service granted: set when its reply locked the glasses for this
// process (status 0), whether or not their interface then opened.
struct HmdLockGrant {
    bool granted = false;
    std::string glassesId;  // the id the reply named
};

// Sends the lock request (0x3000, 1000 ms) and opens the interface of the glasses
// the reply names; the request's glassesId then holds that name. A reply that
// reserved the glasses without handing over an interface gives ClientError
// ReserveSucceeded without a log line. The device handle is owned by the
// interface on success and closed on every failure; `grant`, when given, says
// whether the service locked the glasses.
core::Result<std::unique_ptr<hmd::client::UsbHmdInterface>> lockHmdInterface(
    std::unique_ptr<ServiceClient>& client, host::proto::HmdLockRequest0Packet& request,
    HmdLockGrant* grant = nullptr);

}  // namespace host::service
