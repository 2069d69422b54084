/*
 * Creates the viewer client, reserves and connects glasses for it, and runs each headset's
 * sensor-data stream on its own thread. setSdrProcessor subscribes and starts sdrThread. The
 * thread reads with a timeout and hands each message to the newest published processor. On an I/O
 * failure it drops the stream and subscribes again when StreamRecovery allows, reapplying the last
 * stream enables. The stream, its ended flag and the enables are shared under mSdrStreamMutex, and
 * mSdrThreadRunning tells the thread when to stop.
 */
#include "sdk/native/internal.h"

#include "logg/log.h"

namespace vantrel {
namespace {

// The viewer's reservations carry this client byte to the host service.
constexpr std::uint8_t kViewerClientByte = 128;

}  // namespace

Result<std::unique_ptr<ClientInternal>> ClientInternal::create(std::string applicationId,
                                                               std::string applicationVersion, int graphicsApi) {
    return start<ClientInternal>(std::move(applicationId), std::move(applicationVersion), graphicsApi);
}

Result<GlassesHandle> ClientInternal::reserveHeadset(const std::string& glassesId, const std::string& displayName) {
    return reserve(glassesId, displayName, kViewerClientByte);
}

Result<std::shared_ptr<ClientInternal::HeadsetInternal>> ClientInternal::connectHeadset(GlassesHandle& glasses,
                                                                                        void* graphicsContext) {
    return connect<HeadsetInternal>(glasses, graphicsContext);
}

// The thread is joined before any member is destroyed, so it never reads them afterwards; the
// result is dropped because a destructor cannot return it.
ClientInternal::HeadsetInternal::~HeadsetInternal() {
    (void)stopSdrThread();
    // The processor slots go next; then the wand part stops and the glasses are released.
}

Result<void> ClientInternal::HeadsetInternal::setSdrProcessor(std::shared_ptr<SensorDataProcessor> processor) {
    // The processor is published before any other step, so a running thread picks it up even when
    // this call returns early.
    const bool clearing = processor == nullptr;
    mSdrProcessor.publish(std::move(processor));
    if (clearing) return stopSdrThread();
    // A running thread owns the stream, also while it subscribes an ended one
    // again: it dispatches to the new processor from its next message on.
    if (mSdrThread.joinable()) return {};
    std::lock_guard lock(mSdrStreamMutex);
    if (mSdrStream) return {};

    SdrStream stream = 0;
    if (const Q7_Result result = q7_hmdSubscribeSdr(mGlassesHandle.get(), &stream); result != Q7_SUCCESS) {
        return details::failure<void>(result);
    }
    mSdrStream = stream;
    mSdrStreamEnded = false;
    // The stream and the running flag are set before the thread starts, because sdrThread
    // dereferences sdrStream() at once and leaves its loop when the flag is false.
    mSdrThreadRunning = true;
    mSdrThread = std::thread(&HeadsetInternal::sdrThread, this);
    return {};
}

Result<void> ClientInternal::HeadsetInternal::stopSdrThread() {
    mSdrThreadRunning = false;
    // The join comes before the lock: the thread takes the same mutex when it drops or
    // resubscribes a stream, so holding it during the join could block both.
    if (mSdrThread.joinable()) mSdrThread.join();
    std::lock_guard lock(mSdrStreamMutex);
    mSdrStreamEnded = false;
    if (!mSdrStream) return {};
    // If unsubscribing fails the stream is kept, so a later call can try again.
    if (const Q7_Result result = q7_sdrUnsubscribe(*mSdrStream); result != Q7_SUCCESS) {
        return details::failure<void>(result);
    }
    mSdrStream.reset();
    return {};
}

Result<void> ClientInternal::HeadsetInternal::setStreamEnables(const host::proto::SdrStreamEnables& enables) {
    std::lock_guard lock(mSdrStreamMutex);
    // The enables are stored even without a stream, so subscribeSdrAgain can reapply them after a
    // recovery.
    mStreamEnables = enables;
    if (!mSdrStream) return details::failure<void>(Q7_ERROR_INVALID_STATE);
    if (const Q7_Result result = q7_sdrSetStreamEnables(*mSdrStream, &enables); result != Q7_SUCCESS) {
        return details::failure<void>(result);
    }
    return {};
}

std::optional<SdrStream> ClientInternal::HeadsetInternal::sdrStream() const {
    std::lock_guard lock(mSdrStreamMutex);
    return mSdrStream;
}

void ClientInternal::HeadsetInternal::sdrThread() {
    details::StreamRecovery recovery;
    // The stream is this thread's to replace while it runs; others only read it.
    SdrStream stream = *sdrStream();
    while (mSdrThreadRunning) {
        if (recovery.hasEnded()) {
            if (!recovery.tryDue()) continue;
            if (!subscribeSdrAgain()) {
                recovery.tryFailed();
                continue;
            }
            // The new stream is read back from mSdrStream, which subscribeSdrAgain has just set.
            stream = *sdrStream();
            recovery.recovered();
            continue;
        }
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        // The timeout limits how long the loop goes without checking mSdrThreadRunning.
        const Q7_Result result = q7_sdrReadStream(stream, &data, &length, details::kReadTimeoutMs);
        if (result == Q7_ERROR_TIMEOUT) continue;
        if (result != Q7_SUCCESS) {
            logg::info("SDR Read Error : {:#x}", result);
            if (result == Q7_ERROR_IO_FAILURE) {
                // The stream has ended: every later read would fail the same way.
                dropEndedSdrStream();
                recovery.ended();
            } else {
                // Any other error keeps the same stream and pauses before the next read.
                std::this_thread::sleep_for(details::kPauseAfterReadError);
            }
            continue;
        }
        // Until a processor is published, and while the newest is empty, messages are dropped.
        mSdrProcessor.update();
        const std::shared_ptr<SensorDataProcessor>* processor = mSdrProcessor.current();
        if (processor == nullptr || *processor == nullptr) continue;
        // A dispatch failure is logged, and the thread moves on to the next message.
        if (auto dispatched = hmd::sensors::recording::dispatch(data, length, **processor); dispatched.isError()) {
            const auto reported = logg::logError(LOGG_HERE, dispatched.error(), "error dispatching sensor data packet");
            logg::logError(LOGG_HERE, reported, "Failed to handle SDR data");
        }
    }
}

void ClientInternal::HeadsetInternal::dropEndedSdrStream() {
    std::lock_guard lock(mSdrStreamMutex);
    mSdrStreamEnded = true;
    // The stream is reset only when unsubscribing succeeds; otherwise stopSdrThread tries again.
    if (mSdrStream && q7_sdrUnsubscribe(*mSdrStream) == Q7_SUCCESS) mSdrStream.reset();
}

bool ClientInternal::HeadsetInternal::subscribeSdrAgain() {
    SdrStream stream = 0;
    // The subscription is made outside the lock, which is taken only to store the result.
    if (q7_hmdSubscribeSdr(mGlassesHandle.get(), &stream) != Q7_SUCCESS) return false;
    std::lock_guard lock(mSdrStreamMutex);
    mSdrStream = stream;
    logg::info("SDR stream subscribed again");
    if (mStreamEnables) {
        if (const Q7_Result result = q7_sdrSetStreamEnables(stream, &*mStreamEnables); result != Q7_SUCCESS) {
            // Failing to reapply the enables is only logged; the new stream is still used.
            logg::logError(LOGG_HERE, details::makeErrorCode(result), "error setting stream enables");
        }
    }
    mSdrStreamEnded = false;
    return true;
}

}  // namespace vantrel
