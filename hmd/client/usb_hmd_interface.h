// hmd::client::UsbHmdInterface: one opened pair of glasses. It owns the glasses'
// WinUSB bulk interface and two threads: a reader that receives the bulk IN
// packets and turns each pose packet, as soon as it arrives, into the newest
// glasses pose in host time; and a clock-sync thread that asks the glasses for
// their device time once a second and keeps the clock model. It offers the API
// layer the newest pose and a connected flag (cleared for good when the reader
// ends, or when the glasses leave a bulk write untaken for a whole second), and
// offers frame senders bulk writes with completion tokens.
//
// Created by the lock-and-open sequence, shared by the API's glasses record and
// the frame senders, never copied or moved. Destruction ends both threads at
// once, without waiting for the glasses to send anything. Windows only (the
// implementation is in windows/); this header includes no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "hmd/client/glasses_pose.h"
#include "utils/usb/usb.h"

namespace usb {
class OsBulkInterface;
}

namespace hmd::client {

class UsbHmdInterface {
public:
    static constexpr std::size_t kReadBufferCount = 8;
    static constexpr std::uint32_t kReadBufferSize = 0x40000;
    // Far above any frame's time on a working link (a whole frame takes 14 ms at
    // 400 MB/s): glasses that take nothing for this long have stopped taking data.
    static constexpr std::uint32_t kWriteTimeoutMs = 1000;

    // Starts the reader thread, then the clock-sync thread.
    static core::Result<std::unique_ptr<UsbHmdInterface>> create(::usb::OsBulkInterface bulk);
    ~UsbHmdInterface();
    UsbHmdInterface(const UsbHmdInterface&) = delete;
    UsbHmdInterface& operator=(const UsbHmdInterface&) = delete;

    // The newest pose; empty before the first one or when the glasses last said
    // they have none. One calling thread at a time.
    std::optional<GlassesPose> getLatestPose();

    // Synchronous: the transfer has completed when this returns. A write ended by
    // abortBulkWrites fails with ERROR_OPERATION_ABORTED, without a log line. One
    // that the glasses do not take within kWriteTimeoutMs fails with
    // ERROR_SEM_TIMEOUT and marks the glasses lost.
    core::Result<void> bulkWrite(::usb::TransferToken& token, const std::uint8_t* buffer, std::uint32_t length);
    // Ends a bulk write under way in another thread that the glasses do not take;
    // a write that starts afterwards is not affected.
    core::Result<void> abortBulkWrites();
    core::Result<void> waitForToken(::usb::TransferToken& token);

    // Host time of a device time with the newest clock model; ClockSyncError
    // TooFewExchanges (no log line) while there is none. Called by the reader.
    core::Result<std::uint64_t> deviceToLocalTime(std::uint64_t deviceTime);

    // False once the reader has ended: the glasses are lost.
    bool connected() const noexcept;
    const std::string& serialNumber() const noexcept;

    // Handling of one bulk IN packet, as the reader does it.
    core::Result<void> handleBulkInPacket(std::span<const std::uint8_t> packet);

private:
    struct State;
    explicit UsbHmdInterface(::usb::OsBulkInterface bulk);
    void bulkInThread();
    void clockSyncThread();
    core::Result<void> handleGlassesPose(std::span<const std::uint8_t> packet);

    std::unique_ptr<State> mState;
};

}  // namespace hmd::client
