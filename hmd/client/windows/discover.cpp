/*
 * Opens the glasses' interface on a device handle in three steps: the WinUSB bulk interface, its
 * claim, and then the UsbHmdInterface that wraps it. A failing step logs its own text and returns
 * its error, so later steps never run.
 */
#include "hmd/client/windows/discover.h"

#include <utility>

#include "logg/log.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace hmd::client {

// One description serves both opening and claiming, and its name goes into the log lines.
const ::usb::InterfaceDescription kHmdInterfaceDescription{
    "HMD",
    0x32E3,
    0x0510,
    255,
    // {3F63BBCE-2847-4AB8-FFAE-C9930FA9A456} in its binary layout
    {0xCE, 0xBB, 0x63, 0x3F, 0x47, 0x28, 0xB8, 0x4A, 0xFF, 0xAE, 0xC9, 0x93, 0x0F, 0xA9, 0xA4, 0x56},
    {1, 2, 1, 2, 1},
};

core::Result<std::unique_ptr<UsbHmdInterface>> openUsbHmdInterface(utils::handle::UniqueHandle handle,
                                                                   std::string name) {
    auto bulk = ::usb::openBulkInterface(kHmdInterfaceDescription, name, std::move(handle));
    if (!bulk) return logg::logError(LOGG_HERE, bulk.error(), "error opening interface");
    if (auto claimed = bulk->claim(kHmdInterfaceDescription); !claimed) {
        return logg::logErrorFmt(LOGG_HERE, claimed.error(), "error claiming {} USB interface",
                                 kHmdInterfaceDescription.name);
    }
    // The bulk interface moves into the new object, which owns it and the handle from here on.
    auto hmd = UsbHmdInterface::create(std::move(bulk).value());
    if (!hmd) {
        return logg::logErrorFmt(LOGG_HERE, hmd.error(), "error creating {} USB interface",
                                 kHmdInterfaceDescription.name);
    }
    return hmd;
}

core::Result<std::unique_ptr<UsbHmdInterface>> createUsbHmdInterface(utils::handle::UniqueHandle handle,
                                                                     std::string name) {
    return openUsbHmdInterface(std::move(handle), std::move(name));
}

}  // namespace hmd::client
