/*
 * Runs the glasses' USB link on Windows. create sets the write time-out and starts two threads
 * over one shared State: a reader that takes bulk-in packets and publishes the newest pose, and a
 * clock thread that runs periodic device-time exchanges and publishes the fitted model.
 * getLatestPose and deviceToLocalTime read those triple buffers. connected turns false when the
 * reader ends or a write times out. The destructor sets stop, wakes the clock thread, aborts reads
 * until the reader reports its end, then joins both threads.
 */
#include "hmd/client/usb_hmd_interface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hmd/client/clock_sync.h"
#include "hmd/client/errors.h"
#include "hmd/client/hex_dump.h"
#include "hmd/client/host_clock.h"
#include "hmd/usb/proto/hmdproto/proto.h"
#include "logg/log.h"
#include "utils/triple_buffer.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace hmd::client {
namespace hmdproto = hmd::usb::proto::hmdproto;

namespace {
constexpr std::size_t kMaxDumpedBytes = 512;
constexpr auto kAbortRetry = std::chrono::milliseconds(5);
}  // namespace

struct UsbHmdInterface::State {
    explicit State(::usb::OsBulkInterface b) : bulk(std::move(b)) {}

    ::usb::OsBulkInterface bulk;
    std::array<::usb::TransferToken, kReadBufferCount> tokens{};
    std::array<std::array<std::uint8_t, kReadBufferSize>, kReadBufferCount> buffers;
    // Index of the buffer the reader uses next; only the reader thread touches it.
    std::uint64_t bufferIndex = 0;
    // Fitted by the clock thread only; readers see the copies published into model.
    DexpFilter fitting;
    std::mutex waitMutex;
    std::condition_variable waitCondition;
    std::thread clockThread;
    // Set once by the destructor; both threads check it at the top of their loops.
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{true};
    // Held by deviceToLocalTime, which the reader thread reaches for every timed pose.
    std::mutex modelMutex;
    utils::TripleBuffer<DexpFilter> model;
    // Holds the newest pose, or nullopt when the last pose packet carried device time 0.
    utils::TripleBuffer<std::optional<GlassesPose>> pose;
    std::thread readerThread;

    // Lets the destructor know when the reader has left its last read.
    std::mutex readerEndMutex;
    std::condition_variable readerEndCondition;
    bool readerEnded = false;
};

UsbHmdInterface::UsbHmdInterface(::usb::OsBulkInterface bulk) : mState(std::make_unique<State>(std::move(bulk))) {}

core::Result<std::unique_ptr<UsbHmdInterface>> UsbHmdInterface::create(::usb::OsBulkInterface bulk) {
    // Without the time-out a stall holds the writer until somebody releases the
    // glasses; the glasses work all the same.
    if (auto bounded = bulk.setWriteTimeout(kWriteTimeoutMs); !bounded) {
        logg::logError(LOGG_HERE, bounded.error(), "error setting the bulk write time-out");
    }
    std::unique_ptr<UsbHmdInterface> hmd(new UsbHmdInterface(std::move(bulk)));
    // The threads hold a raw pointer, which stays valid because the destructor joins both threads
    // before State is destroyed.
    hmd->mState->readerThread = std::thread([raw = hmd.get()] { raw->bulkInThread(); });
    hmd->mState->clockThread = std::thread([raw = hmd.get()] { raw->clockSyncThread(); });
    return hmd;
}

UsbHmdInterface::~UsbHmdInterface() {
    State& s = *mState;
    s.stop.exchange(true);
    {
        // Taking and dropping waitMutex before notifying means the clock thread is either about to
        // re-check stop or already waiting, so the wake-up is not lost.
        std::lock_guard lock(s.waitMutex);
    }
    s.waitCondition.notify_one();

    // A read blocked on glasses that send nothing ends only when aborted. The
    // reader may also be just about to start a read when the stop flag is set, so
    // the abort is repeated until the reader has gone.
    if (s.readerThread.joinable()) {
        bool reported = false;
        std::unique_lock lock(s.readerEndMutex);
        while (!s.readerEnded) {
            lock.unlock();
            auto aborted = s.bulk.abortRead();
            // A gone device is not reported, and any other abort error is logged once rather than
            // on every retry.
            if (!aborted && !reported && aborted.error() != std::errc::no_such_device) {
                logg::logError(LOGG_HERE, aborted.error(), "error canceling USB operation");
                reported = true;
            }
            lock.lock();
            // Waits at most kAbortRetry (5 ms) for the reader before aborting again.
            s.readerEndCondition.wait_for(lock, kAbortRetry, [&] { return s.readerEnded; });
        }
    }
    if (s.readerThread.joinable()) s.readerThread.join();
    if (s.clockThread.joinable()) s.clockThread.join();
}

std::optional<GlassesPose> UsbHmdInterface::getLatestPose() {
    State& s = *mState;
    s.pose.update();
    const std::optional<GlassesPose>* current = s.pose.current();
    return current ? *current : std::nullopt;
}

core::Result<void> UsbHmdInterface::bulkWrite(::usb::TransferToken& token, const std::uint8_t* buffer,
                                              std::uint32_t length) {
    auto written = mState->bulk.bulkWrite(token, buffer, length);
    if (!written) {
        // An abort is the writer's own stop, not a failure of the glasses.
        if (written.error() == std::error_code(ERROR_OPERATION_ABORTED, std::system_category())) return written;
        if (written.error() == std::error_code(ERROR_SEM_TIMEOUT, std::system_category())) {
            // Plugged in but no longer taking data: nothing written to them will arrive.
            mState->connected.store(false);
            return logg::logErrorFmt(LOGG_HERE, written.error(),
                                     "glasses took no data for {} ms; marked lost", kWriteTimeoutMs);
        }
        return logg::logError(LOGG_HERE, written.error(), "error performing bulk write on HMD interface");
    }
    return {};
}

core::Result<void> UsbHmdInterface::abortBulkWrites() { return mState->bulk.abortWrite(); }

core::Result<void> UsbHmdInterface::waitForToken(::usb::TransferToken& token) {
    auto waited = mState->bulk.waitForCompletion(token);
    if (!waited) return logg::logError(LOGG_HERE, waited.error(), "error waiting for token completion");
    return {};
}

core::Result<std::uint64_t> UsbHmdInterface::deviceToLocalTime(std::uint64_t deviceTime) {
    State& s = *mState;
    // Held across update() and current(), so concurrent callers cannot advance the model buffer
    // under each other.
    std::lock_guard lock(s.modelMutex);
    s.model.update();
    const DexpFilter* model = s.model.current();
    std::int64_t offset = 0;
    // No model yet, or one that cannot convert this time, gives TooFewExchanges, which pose
    // handling turns into host time.
    if (!model || !model->deviceToLocal(clockSampleTime(deviceTime), offset)) {
        return ClockSyncError::TooFewExchanges;
    }
    // The signed offset is added modulo 2^64, so deviceTime 1000 with offset -200 gives 800.
    return deviceTime + static_cast<std::uint64_t>(offset);
}

bool UsbHmdInterface::connected() const noexcept { return mState->connected.load(); }

const std::string& UsbHmdInterface::serialNumber() const noexcept { return mState->bulk.serialNumber(); }

core::Result<void> UsbHmdInterface::handleBulkInPacket(std::span<const std::uint8_t> packet) {
    auto type = hmdproto::decodeBulkInPacketType(packet.data(), packet.size());
    if (!type) {
        return logg::logErrorFmt(LOGG_HERE, type.error(), "error decoding bulk in packet type\n{: #x}",
                                 HexDump{packet.first(std::min(packet.size(), kMaxDumpedBytes))});
    }
    // Packets of every other decodable type are accepted and ignored.
    if (*type == hmdproto::kGlassesPose0Type) {
        auto handled = handleGlassesPose(packet);
        if (!handled) return logg::logError(LOGG_HERE, handled.error(), "error handling glasses pose packet");
    }
    return {};
}

core::Result<void> UsbHmdInterface::handleGlassesPose(std::span<const std::uint8_t> packet) {
    State& s = *mState;
    hmdproto::GlassesPose0 decoded;
    auto result = hmdproto::decodeGlassesPose0(packet.data(), packet.size(), decoded);
    if (!result) {
        logg::logError(LOGG_HERE, result.error(), "error decoding glasses pose packet");
        return {};  // dropped; the reader goes on
    }
    // A device time of 0 clears the published pose, so getLatestPose returns nullopt.
    if (decoded.deviceTime == 0) {
        s.pose.publish(std::nullopt);
        return {};
    }
    std::uint64_t time;
    auto local = deviceToLocalTime(decoded.deviceTime);
    if (local) {
        time = *local;
    } else if (local.error() == ClockSyncError::TooFewExchanges) {
        time = hostTimeNs();
    } else {
        // Any other time error fails the packet, which ends the reader thread.
        return logg::logError(LOGG_HERE, local.error(), "error computing local time for pose");
    }
    // A gameboardType of 2 stays 2; every other value is published as 1.
    s.pose.publish(GlassesPose{time, decoded.position, decoded.rotation, decoded.gameboardType == 2 ? 2 : 1});
    return {};
}

void UsbHmdInterface::bulkInThread() {
    State& s = *mState;
    // Each read is handled as soon as it completes, so the newest pose is never
    // held back behind reads still to come. The buffers take turns all the same.
    std::size_t readsStarted = 0;
    while (!s.stop.load()) {
        auto waited = s.bulk.waitForAnyCompletion();
        if (!waited) {
            if (waited.error() != std::errc::no_such_device) {
                logg::logError(LOGG_HERE, waited.error(), "waitForAnyCompletion failed");
            }
            break;
        }
        const std::size_t index = s.bufferIndex;
        ::usb::TransferToken& token = s.tokens[index];
        // A buffer whose token state is nonzero is not reused yet; the loop waits again and
        // retries the same index.
        if (token.state != 0) continue;
        auto read = s.bulk.bulkRead(token, s.buffers[index].data(), kReadBufferSize);
        // Only the log wording depends on this: the first kReadBufferCount reads are submissions,
        // and later ones are re-submissions.
        const bool firstRound = readsStarted++ < kReadBufferCount;
        if (!read) {
            // With stop set, the failure is the destructor's abort, so the loop ends without a log
            // line.
            if (s.stop.load()) break;  // aborted by the destructor
            logg::logError(LOGG_HERE, read.error(), "bulkRead failed");
            if (firstRound) {
                logg::logErrorFmt(LOGG_HERE, read.error(), "error submitting receive request for bulk buffer {}", index);
            } else {
                logg::logErrorFmt(LOGG_HERE, read.error(), "error re-submitting receive request for bulk buffer {}",
                                  index);
            }
            break;
        }
        auto handled = handleBulkInPacket(std::span<const std::uint8_t>(s.buffers[index].data(), token.bytes));
        if (!handled) {
            logg::logError(LOGG_HERE, handled.error(), "error handling bulk packet");
            break;
        }
        // The index moves on only after a packet was handled, so the buffers are used round-robin.
        s.bufferIndex = (index + 1) % kReadBufferCount;
    }
    // However the reader ends, the glasses are no longer being listened to.
    s.connected.exchange(false);
    for (auto& token : s.tokens) {
        // Every token is cancelled, in flight or not; an error is logged and the next token is
        // still cancelled.
        auto cancelled = s.bulk.cancelTransfer(token);
        if (!cancelled) logg::logError(LOGG_HERE, cancelled.error(), "error canceling USB operation");
    }
    {
        std::lock_guard lock(s.readerEndMutex);
        // Set under the mutex the destructor waits on, so its predicate cannot miss the change.
        s.readerEnded = true;
    }
    s.readerEndCondition.notify_all();
}

void UsbHmdInterface::clockSyncThread() {
    State& s = *mState;
    const HostClock clock = hostTimeNs;
    const DeviceTimeRequest request = [&s](std::uint8_t* buffer, std::size_t length) {
        return s.bulk.controlIn(hmdproto::kGetDeviceTime0Request, 0, buffer, length, 0);
    };
    while (!s.stop.load()) {
        const ClockSyncExchange exchange = runClockSyncExchange(s.fitting, clock, request, s.connected);
        if (exchange.outcome == ClockSyncOutcome::End) return;
        // Only a Published exchange copies the fitting into model; other outcomes keep the
        // previous model.
        if (exchange.outcome == ClockSyncOutcome::Published) s.model.publish(s.fitting);

        // The next exchange is timed from this one's start, so the exchange's own duration does
        // not lengthen the period.
        const std::uint64_t next = exchange.started + kClockSyncPeriodNs;
        std::unique_lock lock(s.waitMutex);
        // Time is re-read after each wake, because a wake-up can come early; stop ends the wait at
        // once.
        for (std::uint64_t now = hostTimeNs(); !s.stop.load() && now < next; now = hostTimeNs()) {
            s.waitCondition.wait_for(lock, std::chrono::nanoseconds(next - now));
        }
    }
}

}  // namespace hmd::client
