// Opening the glasses' interface on a device handle that the host service has
// locked and handed over: the WinUSB bulk interface, its claim, and the HMD
// interface object with its threads. Every path leaves the handle owned by
// exactly one place: the running interface, or nobody (closed).
//
// Left out: finding devices by path (the service does that), and releasing the
// lock on failure (the service keeps the glasses locked for this client).
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "hmd/client/usb_hmd_interface.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/usb/usb.h"

namespace hmd::client {

// The glasses' interface as messages name it ("HMD").
extern const ::usb::InterfaceDescription kHmdInterfaceDescription;

core::Result<std::unique_ptr<UsbHmdInterface>> openUsbHmdInterface(utils::handle::UniqueHandle handle,
                                                                   std::string name);
core::Result<std::unique_ptr<UsbHmdInterface>> createUsbHmdInterface(utils::handle::UniqueHandle handle,
                                                                     std::string name);

}  // namespace hmd::client
