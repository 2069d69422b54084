// usb::OsBulkInterface: one WinUSB interface of a device, opened on a device
// handle that somebody else (the host service) opened. It finds the interface's
// bulk IN and bulk OUT pipes, reads the device's serial number and performs bulk
// and class control-IN transfers. This is the only code that calls WinUSB.
//
// Every transfer is synchronous: it returns once WinUSB has finished it. The
// token, wait and cancel operations keep the shape of an asynchronous interface
// and succeed at once. What it leaves out: opening devices by path, pipe
// policies other than the bulk OUT transfer time-out, isochronous and interrupt
// pipes, and alternate settings other than 0. Reads and control transfers wait
// as long as the device takes; the one way to end a blocked read (or a write
// before its time-out) early is abortRead or abortWrite, from another thread.
#pragma once

#include <windows.h>
#include <winusb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/usb/usb.h"

namespace usb {

class OsBulkInterface {
public:
    // Takes the handle over in every case: on failure it has been closed.
    static core::Result<OsBulkInterface> open(const std::string& name, utils::handle::UniqueHandle handle);

    OsBulkInterface(OsBulkInterface&& other) noexcept;
    OsBulkInterface& operator=(OsBulkInterface&& other) noexcept;
    OsBulkInterface(const OsBulkInterface&) = delete;
    OsBulkInterface& operator=(const OsBulkInterface&) = delete;
    ~OsBulkInterface();

    core::Result<void> claim(const InterfaceDescription& description);

    core::Result<void> bulkRead(TransferToken& token, std::uint8_t* buffer, std::uint32_t length);
    core::Result<void> bulkWrite(TransferToken& token, const std::uint8_t* buffer, std::uint32_t length);
    // Class/interface control-IN transfer. The time-out is only range-checked: the
    // transfer waits as long as the device takes.
    core::Result<std::size_t> controlIn(std::uint8_t request, std::uint16_t value, std::uint8_t* buffer,
                                        std::size_t length, std::int64_t timeout);

    core::Result<void> waitForAnyCompletion();
    core::Result<void> waitForCompletion(TransferToken& token);
    core::Result<void> cancelTransfer(TransferToken& token);

    // Makes a bulk read that is blocked in another thread return (with
    // ERROR_OPERATION_ABORTED). A read that starts afterwards is not affected.
    core::Result<void> abortRead();
    // The same for a bulk write that the device does not take.
    core::Result<void> abortWrite();
    // Bulk writes that the device has not completed this long after their call
    // fail with ERROR_SEM_TIMEOUT (0: no time-out, the default).
    core::Result<void> setWriteTimeout(std::uint32_t milliseconds);

    int interfaceNumber() const noexcept { return mInterfaceNumber; }
    std::optional<std::uint8_t> inPipe() const noexcept { return mInPipe; }
    std::optional<std::uint8_t> outPipe() const noexcept { return mOutPipe; }
    const std::string& serialNumber() const noexcept { return mSerialNumber; }

private:
    OsBulkInterface(int interfaceNumber, std::optional<std::uint8_t> inPipe, std::optional<std::uint8_t> outPipe,
                    std::string serial, utils::handle::UniqueHandle device, WINUSB_INTERFACE_HANDLE winusb) noexcept;
    void release() noexcept;

    int mInterfaceNumber = 0;
    std::optional<std::uint8_t> mInPipe;
    std::optional<std::uint8_t> mOutPipe;
    std::string mSerialNumber;
    utils::handle::UniqueHandle mDevice;
    WINUSB_INTERFACE_HANDLE mWinUsb = nullptr;
};

// Entry used by the opening sequence; on Windows the description adds nothing.
core::Result<OsBulkInterface> openBulkInterface(const InterfaceDescription& description, const std::string& name,
                                                utils::handle::UniqueHandle handle);

core::Result<USB_INTERFACE_DESCRIPTOR> queryInterfaceSettings(WINUSB_INTERFACE_HANDLE winusb);
core::Result<WINUSB_PIPE_INFORMATION> queryPipe(WINUSB_INTERFACE_HANDLE winusb, std::uint8_t pipeIndex);
core::Result<std::string> getSerialNumber(WINUSB_INTERFACE_HANDLE winusb);

}  // namespace usb
