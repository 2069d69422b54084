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

ClientInternal::HeadsetInternal::~HeadsetInternal() {
    (void)stopSdrThread();
    // The processor slots go next; then the wand part stops and the glasses are released.
}

Result<void> ClientInternal::HeadsetInternal::setSdrProcessor(std::shared_ptr<SensorDataProcessor> processor) {
    const bool clearing = processor == nullptr;
    mSdrProcessor.publish(std::move(processor));
    if (clearing) return stopSdrThread();
    if (mSdrStream) return {};

    SdrStream stream = 0;
    if (const Q7_Result result = q7_hmdSubscribeSdr(mGlassesHandle.get(), &stream); result != Q7_SUCCESS) {
        return details::failure<void>(result);
    }
    mSdrStream = stream;
    mSdrThreadRunning = true;
    mSdrThread = std::thread(&HeadsetInternal::sdrThread, this);
    return {};
}

Result<void> ClientInternal::HeadsetInternal::stopSdrThread() {
    mSdrThreadRunning = false;
    if (mSdrThread.joinable()) mSdrThread.join();
    if (!mSdrStream) return {};
    if (const Q7_Result result = q7_sdrUnsubscribe(*mSdrStream); result != Q7_SUCCESS) {
        return details::failure<void>(result);
    }
    mSdrStream.reset();
    return {};
}

void ClientInternal::HeadsetInternal::sdrThread() {
    while (mSdrThreadRunning) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        const Q7_Result result = q7_sdrReadStream(*mSdrStream, &data, &length, details::kReadTimeoutMs);
        if (result == Q7_ERROR_TIMEOUT) continue;
        if (result != Q7_SUCCESS) {
            logg::info("SDR Read Error : {:#x}", result);
            std::this_thread::sleep_for(details::kPauseAfterReadError);
            continue;
        }
        // Until a processor is published, and while the newest is empty, messages are dropped.
        mSdrProcessor.update();
        const std::shared_ptr<SensorDataProcessor>* processor = mSdrProcessor.current();
        if (processor == nullptr || *processor == nullptr) continue;
        if (auto dispatched = hmd::sensors::recording::dispatch(data, length, **processor); dispatched.isError()) {
            const auto reported = logg::logError(LOGG_HERE, dispatched.error(), "error dispatching sensor data packet");
            logg::logError(LOGG_HERE, reported, "Failed to handle SDR data");
        }
    }
}

}  // namespace vantrel
