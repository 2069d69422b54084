/*
 * Runs one clock-sync exchange. It stamps the host clock before and after the device-time request,
 * decodes the reply, and turns the bracketed exchange into one (device time, offset) sample for
 * the filter. Every return carries the outcome together with t0, the host time taken before the
 * request was made.
 */
#include "hmd/client/clock_sync.h"

#include <algorithm>

#include "hmd/client/errors.h"
#include "hmd/usb/proto/hmdproto/proto.h"
#include "logg/log.h"

namespace hmd::client {

std::int64_t clockSampleTime(std::uint64_t deviceTime) {
    // Shifting bit 63 out and then shifting the signed value back copies bit 62 into bit 63. A
    // device time with bit 62 set therefore comes out negative.
    return static_cast<std::int64_t>(deviceTime << 1) >> 1;
}

std::int64_t clockSampleOffset(std::uint64_t t0, std::uint64_t t1, std::uint64_t deviceTime) {
    // The sum is taken in wrapping unsigned arithmetic and halved only after the signed cast. For
    // example, t0 = 1000, t1 = 1200 and device time 900 give (2200 - 1800) / 2 = 200. That is the
    // midpoint 1100 minus 900.
    return static_cast<std::int64_t>(t0 + t1 - 2 * deviceTime) / 2;
}

ClockSyncExchange runClockSyncExchange(DexpFilter& filter, const HostClock& hostTime,
                                       const DeviceTimeRequest& request, const std::atomic<bool>& connected) {
    namespace hmdproto = hmd::usb::proto::hmdproto;
    const std::uint64_t t0 = hostTime();
    std::uint8_t reply[hmdproto::kGetDeviceTime0Size]{};
    auto received = request(reply, sizeof reply);
    const std::uint64_t t1 = hostTime();

    if (!received) {
        // A vanished device, or one already marked disconnected, ends the thread without a log
        // line. Any other failure is logged and skipped.
        if (received.error() == std::errc::no_such_device || !connected) return {ClockSyncOutcome::End, t0};
        logg::logError(LOGG_HERE, received.error(), "clock sync transaction failed");
        return {ClockSyncOutcome::Skipped, t0};
    }
    std::uint64_t deviceTime = 0;
    // The received count is clamped to the buffer, so a count larger than the reply buffer never
    // makes the decoder read past it.
    auto decoded = hmdproto::decodeGetDeviceTime0(reply, std::min(*received, sizeof reply), deviceTime);
    if (!decoded) {
        logg::logError(LOGG_HERE, decoded.error(), "error decoding GetDeviceTime0 response");
        return {ClockSyncOutcome::Skipped, t0};
    }
    // This check runs before addSample, so a slow round trip is dropped without reaching the
    // filter.
    if (static_cast<std::int64_t>(t1 - t0) > filter.maxExchange()) {
        return {ClockSyncOutcome::Skipped, t0};  // ClockSyncError::ExchangeTooLong, dropped silently
    }
    auto added = filter.addSample(clockSampleTime(deviceTime), clockSampleOffset(t0, t1, deviceTime));
    if (added) return {ClockSyncOutcome::Published, t0};
    if (added.error() == make_error_code(ClockSyncError::ExchangeTooLong)) return {ClockSyncOutcome::Skipped, t0};
    if (added.error() == std::errc::timed_out) {
        logg::warning("Clock sync time interval too long - resetting");
        // An over-long gap between samples restarts the fit with the half-life the filter already
        // had.
        filter.reset(filter.halfLife());
    } else {
        logg::logError(LOGG_HERE, added.error(), "error processing clock sync exchange");
    }
    return {ClockSyncOutcome::Skipped, t0};
}

}  // namespace hmd::client
