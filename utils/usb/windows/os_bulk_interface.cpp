/*
 * Opens one WinUSB interface on a device handle it is given, then runs each transfer as a blocking
 * WinUSB call. open initialises WinUSB, checks the interface's endpoints, keeps at most one bulk
 * IN and one bulk OUT pipe and reads the serial string. Only after all of that does it hand the
 * device handle and the WinUSB handle to the object together. release frees both, and the
 * destructor and move assignment share it.
 */
#include "utils/usb/windows/os_bulk_interface.h"

#include <limits>
#include <utility>
#include <vector>

#include "logg/log.h"

namespace usb {
namespace {

constexpr std::uint8_t kPipeTypeBulk = 2;  // UsbdPipeTypeBulk
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
// The serial descriptor is first requested in 32 bytes. Each ERROR_INSUFFICIENT_BUFFER doubles the
// buffer, so the sizes tried are 32, 64, 128 and 256.
constexpr std::size_t kSerialFirstSize = 32;
constexpr std::size_t kSerialMaxSize = 256;

// The device going away shows as ERROR_GEN_FAILURE; callers test for
// no_such_device to tell it from any other failure.
std::error_code lastUsbError() {
    const DWORD error = GetLastError();
    if (error == ERROR_GEN_FAILURE) return std::make_error_code(std::errc::no_such_device);
    return {static_cast<int>(error), std::system_category()};
}

// Wraps the Win32 code as is, without lastUsbError's ERROR_GEN_FAILURE mapping, so
// getSerialNumber's failures keep their raw system code.
std::error_code systemError(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

}  // namespace

// Reads alternate setting 0, the only one used; its interface number and endpoint count drive
// open.
core::Result<USB_INTERFACE_DESCRIPTOR> queryInterfaceSettings(WINUSB_INTERFACE_HANDLE winusb) {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    if (!WinUsb_QueryInterfaceSettings(winusb, 0, &descriptor)) return lastUsbError();
    return descriptor;
}

// pipeIndex counts endpoints from 0 to bNumEndpoints - 1; the endpoint address itself comes back
// in PipeId.
core::Result<WINUSB_PIPE_INFORMATION> queryPipe(WINUSB_INTERFACE_HANDLE winusb, std::uint8_t pipeIndex) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!WinUsb_QueryPipe(winusb, 0, pipeIndex, &pipe)) return lastUsbError();
    return pipe;
}

// Fetches the 18-byte device descriptor to learn the serial string's index, then requests that
// string in US English, growing the buffer until it fits. Each failure is logged here before it is
// returned.
core::Result<std::string> getSerialNumber(WINUSB_INTERFACE_HANDLE winusb) {
    UCHAR device[18]{};
    ULONG transferred = 0;
    if (!WinUsb_GetDescriptor(winusb, kDescriptorDevice, 0, 0, device, sizeof device, &transferred)) {
        return logg::logError(LOGG_HERE, systemError(GetLastError()), "Failed to get USB device descriptor");
    }
    // Offset 16 of the standard device descriptor is iSerialNumber.
    const std::uint8_t serialIndex = device[16];

    std::vector<std::uint8_t> buffer(kSerialFirstSize, 0);
    for (;;) {
        transferred = 0;
        if (WinUsb_GetDescriptor(winusb, kDescriptorString, serialIndex, kLanguageEnglishUs, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &transferred)) {
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return logg::logError(LOGG_HERE, systemError(error), "Failed to get USB serial number");
        }
        // With a 256-byte buffer this tests 512 > 256 and stops, so no request larger than
        // kSerialMaxSize is ever made.
        if (buffer.size() * 2 > kSerialMaxSize) {
            return logg::logError(LOGG_HERE, systemError(ERROR_OUTOFMEMORY), "Serial number is too long");
        }
        buffer.assign(buffer.size() * 2, 0);
    }

    // Only what the device really sent is decoded; the rest of the buffer is
    // zeroes of ours, not text.
    const std::size_t valid = std::min<std::size_t>(transferred, buffer.size());
    // Fewer than two transferred bytes make this fail with not_enough_memory.
    auto serial = decodeStringDescriptor(std::span<const std::uint8_t>(buffer.data(), valid));
    if (!serial) return logg::logError(LOGG_HERE, serial.error(), "error decoding string descriptor");
    return serial;
}

// Any early return destroys handle, which closes it. After WinUsb_Initialize succeeds, the guard
// also frees the WinUSB handle on each early return.
core::Result<OsBulkInterface> OsBulkInterface::open(const std::string& name, utils::handle::UniqueHandle handle) {
    if (!handle.valid()) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "tried to open device {} with invalid handle", name);
    }

    WINUSB_INTERFACE_HANDLE winusb = nullptr;
    if (!WinUsb_Initialize(handle.get(), &winusb)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_ENOUGH_MEMORY) {
            return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                     "Invalid target for initialize {}", name);
        }
        // Same mapping as lastUsbError, so callers can tell a device that went away from other
        // failures.
        const std::error_code code = error == ERROR_GEN_FAILURE ? std::make_error_code(std::errc::no_such_device)
                                                                 : systemError(error);
        return logg::logErrorFmt(LOGG_HERE, code, "error initializing device {}", name);
    }
    // From here on the WinUSB handle is freed on every failure path.
    struct FreeOnFailure {
        WINUSB_INTERFACE_HANDLE handle;
        ~FreeOnFailure() {
            if (handle) WinUsb_Free(handle);
        }
    } guard{winusb};

    auto settings = queryInterfaceSettings(winusb);
    if (!settings) {
        return logg::logErrorFmt(LOGG_HERE, settings.error(), "error getting interface descriptor for device {}",
                                 name);
    }
    const unsigned interfaceNumber = settings->bInterfaceNumber;
    const unsigned endpoints = settings->bNumEndpoints;
    // Zero endpoints are accepted too; then neither pipe is set and bulk transfers fail with
    // operation_not_supported.
    if (endpoints > 2) {
        return logg::logInternalErrorFmt(LOGG_HERE, "USB device {} interface {} has more than two endpoints", name,
                                         interfaceNumber);
    }

    std::optional<std::uint8_t> inPipe;
    std::optional<std::uint8_t> outPipe;
    for (unsigned index = 0; index < endpoints; ++index) {
        auto pipe = queryPipe(winusb, static_cast<std::uint8_t>(index));
        if (!pipe) {
            return logg::logErrorFmt(LOGG_HERE, pipe.error(), "error getting pipe descriptor {} of device {} interface {}",
                                     index, name, interfaceNumber);
        }
        if (pipe->PipeType != kPipeTypeBulk) {
            return logg::logInternalErrorFmt(
                LOGG_HERE, "USB device {} interface {} has a non-bulk endpoint at index {} ({}); skipping", name,
                interfaceNumber, index, static_cast<int>(pipe->PipeType));
        }
        // Bit 7 of the endpoint address marks IN. A second pipe of either direction ends open with
        // an error.
        if (pipe->PipeId & 0x80) {
            if (inPipe) {
                return logg::logInternalErrorFmt(LOGG_HERE, "USB device {} interface {} has two IN endpoints; skipping",
                                                 name, interfaceNumber);
            }
            inPipe = pipe->PipeId;
        } else {
            if (outPipe) {
                return logg::logInternalErrorFmt(LOGG_HERE,
                                                 "USB device {} interface {} has two OUT endpoints; skipping", name,
                                                 interfaceNumber);
            }
            outPipe = pipe->PipeId;
        }
    }

    // The serial number is the last step that can fail, so the guard stays armed until it is read;
    // clearing guard.handle afterwards passes ownership to the object.
    auto serial = getSerialNumber(winusb);
    if (!serial) return logg::logError(LOGG_HERE, serial.error(), "Failed to get USB device serial number");

    guard.handle = nullptr;
    return OsBulkInterface(static_cast<int>(interfaceNumber), inPipe, outPipe, std::move(serial).value(),
                           std::move(handle), winusb);
}

OsBulkInterface::OsBulkInterface(int interfaceNumber, std::optional<std::uint8_t> inPipe,
                                 std::optional<std::uint8_t> outPipe, std::string serial,
                                 utils::handle::UniqueHandle device, WINUSB_INTERFACE_HANDLE winusb) noexcept
    : mInterfaceNumber(interfaceNumber),
      mInPipe(inPipe),
      mOutPipe(outPipe),
      mSerialNumber(std::move(serial)),
      mDevice(std::move(device)),
      mWinUsb(winusb) {}

// The source's WinUSB handle becomes null and its device handle is moved out, so the source's
// destructor frees nothing this object now holds.
OsBulkInterface::OsBulkInterface(OsBulkInterface&& other) noexcept
    : mInterfaceNumber(other.mInterfaceNumber),
      mInPipe(other.mInPipe),
      mOutPipe(other.mOutPipe),
      mSerialNumber(std::exchange(other.mSerialNumber, {})),
      mDevice(std::move(other.mDevice)),
      mWinUsb(std::exchange(other.mWinUsb, nullptr)) {}

OsBulkInterface& OsBulkInterface::operator=(OsBulkInterface&& other) noexcept {
    if (this != &other) {
        // Frees this object's own handles before taking the other's; the self-check stops an
        // object from freeing handles it would then keep.
        release();
        mInterfaceNumber = other.mInterfaceNumber;
        mInPipe = other.mInPipe;
        mOutPipe = other.mOutPipe;
        mSerialNumber = std::exchange(other.mSerialNumber, {});
        mDevice = std::move(other.mDevice);
        mWinUsb = std::exchange(other.mWinUsb, nullptr);
    }
    return *this;
}

OsBulkInterface::~OsBulkInterface() { release(); }

void OsBulkInterface::release() noexcept {
    // The WinUSB handle is freed before the device handle it was initialised on is reset; nulling
    // it keeps a second call from freeing it again.
    if (mWinUsb != nullptr && mWinUsb != INVALID_HANDLE_VALUE) WinUsb_Free(mWinUsb);
    mWinUsb = nullptr;
    mDevice.reset();
}

// Succeeds without using the description, as do the wait and cancel calls below, since each
// transfer has completed by the time its call returns.
core::Result<void> OsBulkInterface::claim(const InterfaceDescription&) { return {}; }

core::Result<void> OsBulkInterface::bulkRead(TransferToken& token, std::uint8_t* buffer, std::uint32_t length) {
    if (!mInPipe) return std::errc::operation_not_supported;
    // Clearing the count first leaves bytes at 0 after a failed read; state becomes 0 on success
    // because nothing remains in flight.
    token.bytes = 0;
    ULONG transferred = 0;
    // A null OVERLAPPED makes this block until data arrives, the read fails, or abortRead runs on
    // another thread.
    if (!WinUsb_ReadPipe(mWinUsb, *mInPipe, buffer, length, &transferred, nullptr)) return lastUsbError();
    token.bytes = transferred;
    token.state = 0;
    return {};
}

core::Result<void> OsBulkInterface::bulkWrite(TransferToken& token, const std::uint8_t* buffer, std::uint32_t length) {
    if (!mOutPipe) return std::errc::operation_not_supported;
    token.bytes = 0;
    ULONG transferred = 0;
    // WinUSB does not write to the buffer; its prototype is simply not const.
    if (!WinUsb_WritePipe(mWinUsb, *mOutPipe, const_cast<std::uint8_t*>(buffer), length, &transferred, nullptr)) {
        return lastUsbError();
    }
    token.bytes = transferred;
    token.state = 0;
    return {};
}

core::Result<std::size_t> OsBulkInterface::controlIn(std::uint8_t request, std::uint16_t value, std::uint8_t* buffer,
                                                     std::size_t length, std::int64_t timeout) {
    // length must fit the setup packet's 16-bit length field; the time-out is range-checked but
    // never passed to WinUSB.
    if (length > 0xFFFF || timeout > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::errc::invalid_argument;
    }
    WINUSB_SETUP_PACKET setup{};
    setup.RequestType = 0xA1;  // device to host, class, interface
    setup.Request = request;
    setup.Value = value;
    setup.Index = static_cast<USHORT>(mInterfaceNumber & 0xFFFF);
    setup.Length = static_cast<USHORT>(length);
    ULONG transferred = 0;
    if (!WinUsb_ControlTransfer(mWinUsb, setup, buffer, static_cast<ULONG>(length), &transferred, nullptr)) {
        return lastUsbError();
    }
    return static_cast<std::size_t>(transferred);
}

core::Result<void> OsBulkInterface::waitForAnyCompletion() { return {}; }
core::Result<void> OsBulkInterface::waitForCompletion(TransferToken&) { return {}; }
core::Result<void> OsBulkInterface::cancelTransfer(TransferToken&) { return {}; }

core::Result<void> OsBulkInterface::abortRead() {
    // Without an IN pipe there is nothing to abort, so this succeeds, unlike bulkRead.
    if (!mInPipe) return {};
    if (!WinUsb_AbortPipe(mWinUsb, *mInPipe)) return lastUsbError();
    return {};
}

core::Result<void> OsBulkInterface::abortWrite() {
    if (!mOutPipe) return {};
    if (!WinUsb_AbortPipe(mWinUsb, *mOutPipe)) return lastUsbError();
    return {};
}

core::Result<void> OsBulkInterface::setWriteTimeout(std::uint32_t milliseconds) {
    if (!mOutPipe) return std::errc::operation_not_supported;
    ULONG value = milliseconds;
    // The time-out is set only on the OUT pipe, so reads still wait without limit.
    if (!WinUsb_SetPipePolicy(mWinUsb, *mOutPipe, PIPE_TRANSFER_TIMEOUT, sizeof value, &value)) return lastUsbError();
    return {};
}

core::Result<OsBulkInterface> openBulkInterface(const InterfaceDescription&, const std::string& name,
                                                utils::handle::UniqueHandle handle) {
    // open gets only the name, for its messages, and the handle.
    return OsBulkInterface::open(name, std::move(handle));
}

}  // namespace usb
