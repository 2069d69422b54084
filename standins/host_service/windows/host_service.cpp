#include "standins/host_service/windows/host_service.h"

#include <system_error>
#include <utility>

#include "standins/pipes/pipe_end.h"
#include "testsupport/wait_for.h"

namespace standins::host_service {
namespace {

// How often the instance threads look at the stop flag.
constexpr DWORD kPollMs = 50;
// How long a broadcast instance waits for its client between sends.
constexpr DWORD kBroadcastPollMs = 5;
// A write that does not complete within a second ends that client's connection, because each loop
// breaks when write fails.
constexpr DWORD kWriteTimeoutMs = 1000;
// The header error code of a request the stand-in could not serve.
constexpr std::uint64_t kServiceFailure = 2;
// The region a stream peer writes its messages into: room for two of the
// largest messages a stream pipe carries.
constexpr std::uint32_t kStreamRegionSize = 2 * 0x80000;

bool timedOut(const std::error_code& code) { return code == std::errc::timed_out; }

}  // namespace

namespace {

// OPEN_EXISTING means the file must already exist. The wide sharing flags let it be opened while
// others hold it open.
utils::handle::UniqueHandle openDeviceFile(const std::wstring& path) {
    return utils::handle::UniqueHandle::invalidValueInvalid(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

// If any instance fails, the error is returned and the instances made so far are closed as the
// vectors go. The service is then destroyed with no threads to join, since mRunning is still
// false.
core::Result<std::unique_ptr<HostService>> HostService::start(Options options) {
    std::unique_ptr<HostService> service(new HostService());
    if (options.deviceFile.empty()) {
        // The event is manual-reset and created signalled.
        service->mDeviceEvent = utils::handle::UniqueHandle::nullInvalid(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    } else {
        service->mDeviceEvent = openDeviceFile(options.deviceFile);
    }
    if (!service->mDeviceEvent.valid()) return standins::pipes::lastWindowsError();

    // All instances exist before start returns, so a client never finds the name
    // missing while the service is up.
    std::vector<utils::handle::UniqueHandle> unicast;
    std::vector<utils::handle::UniqueHandle> broadcast;
    for (int i = 0; options.unicast && i < options.unicastInstances; ++i) {
        auto instance = standins::pipes::createServerInstance(kUnicastName, options.unicastInstances, i == 0);
        if (!instance) return instance.error();
        unicast.push_back(std::move(*instance));
    }
    for (int i = 0; options.broadcast && i < options.broadcastInstances; ++i) {
        auto instance = standins::pipes::createServerInstance(kBroadcastName, options.broadcastInstances, i == 0);
        if (!instance) return instance.error();
        broadcast.push_back(std::move(*instance));
    }
    // prepare runs before any serving thread exists, so it can change the model without locking.
    if (options.prepare) options.prepare(service->mModel);
    service->mRunning.store(true);
    HostService* raw = service.get();
    if (options.sensorData) {
        // The callback calls streams() again on each pass, so streams handed out after start are
        // picked up. The destructor resets mSensorSource after joining the threads, while the
        // service it points into still exists.
        service->mSensorSource = std::make_unique<SensorSource>([raw] {
            std::vector<std::shared_ptr<StreamFeed>> feeds;
            for (const auto& stream : raw->streams()) {
                if (stream.requestId == kSubscribeSensorData) feeds.push_back(stream.feed);
            }
            return feeds;
        });
    }
    for (auto& h : unicast) {
        service->mThreads.emplace_back([raw, h = std::move(h)]() mutable { raw->serveUnicast(std::move(h)); });
    }
    for (auto& h : broadcast) {
        service->mThreads.emplace_back([raw, h = std::move(h)]() mutable { raw->serveBroadcast(std::move(h)); });
    }
    return service;
}

// mRunning is cleared under the mutex before the notify, so a waiter that checks its predicate
// under the lock cannot miss the change. Threads notice it within one poll, or within a write
// timeout.
HostService::~HostService() {
    {
        std::lock_guard lock(mMutex);
        mRunning.store(false);
    }
    mStopWake.notify_all();
    for (auto& t : mThreads) t.join();
    // Stops the sensor thread while mStreams and the feeds it pushes into still exist.
    mSensorSource.reset();
}

std::vector<HostService::Stream> HostService::streams() const {
    std::lock_guard lock(mMutex);
    // Returns a copy, so callers iterate without the lock. The feeds are shared with the service.
    return mStreams;
}

bool HostService::sleepUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mMutex);
    // True when the whole delay passed with the service running; false as soon as stop is
    // signalled.
    return !mStopWake.wait_for(lock, delay, [this] { return !mRunning.load(); });
}

void HostService::endNewStreams(bool end) {
    std::lock_guard lock(mMutex);
    mEndNewStreams = end;
}

void HostService::holdNextReply() {
    std::lock_guard lock(mMutex);
    mHoldNext = true;
}

bool HostService::waitForHeldReply(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mMutex);
    // False when no reply became held within the timeout.
    return mStopWake.wait_for(lock, timeout, [this] { return mHolding; });
}

void HostService::releaseHeldReply() {
    {
        std::lock_guard lock(mMutex);
        mHolding = false;
    }
    mStopWake.notify_all();
}

// Consumes one hold request, wakes waitForHeldReply, then blocks until releaseHeldReply or stop.
// Returns true when there was no hold, or when it was released while running.
bool HostService::holdIfAsked() {
    std::unique_lock lock(mMutex);
    if (!mHoldNext) return true;
    mHoldNext = false;
    mHolding = true;
    mStopWake.notify_all();
    mStopWake.wait(lock, [this] { return !mHolding || !mRunning.load(); });
    return mRunning.load();
}

core::Result<void> HostService::setDeviceFile(const std::wstring& path) {
    auto device = openDeviceFile(path);
    if (!device.valid()) return standins::pipes::lastWindowsError();
    std::lock_guard lock(mMutex);
    std::swap(mDeviceEvent, device);
    return {};
}

// Kinds other than Lock and Subscribe leave the reply untouched. When duplication or the stream
// set-up fails, the whole reply is replaced by an error carrying kServiceFailure, so no handle is
// patched in.
void HostService::fillHandle(Reply& reply) {
    std::uint64_t remote = 0;
    if (reply.handle == Reply::HandleKind::Lock) {
        std::unique_lock lock(mMutex);
        // Duplicates under the lock so that setDeviceFile cannot swap or close the handle
        // mid-call.
        auto duplicated = standins::pipes::duplicateIntoProcess(mDeviceEvent.get(), static_cast<DWORD>(reply.processId));
        lock.unlock();
        if (!duplicated) {
            reply.bytes = errorMessage(reply.requestId, kServiceFailure);
            return;
        }
        remote = *duplicated;
    } else if (reply.handle == Reply::HandleKind::Subscribe) {
        auto peer = standins::pipes::StreamPeer::create(static_cast<DWORD>(reply.processId), kStreamRegionSize, 0);
        if (!peer || !(*peer)->sendSetup()) {
            reply.bytes = errorMessage(reply.requestId, kServiceFailure);
            return;
        }
        remote = (*peer)->clientControlHandle();
        auto feed = std::make_shared<StreamFeed>(std::move(*peer));
        std::lock_guard lock(mMutex);
        // The shutdown is queued right after set-up, yet the reply still hands the client its
        // control handle.
        if (mEndNewStreams) feed->pushShutdown();
        mStreams.push_back({reply.requestId, reply.glassesId, std::move(feed), mEndNewStreams});
    } else {
        return;
    }
    // Writes the eight-byte handle value little-endian at handleOffset in the reply.
    putLe(reply.bytes, reply.handleOffset, remote, 8);
}

// Runs only when a sensor source exists. A reply counts as accepted only if flag bit 0 is clear,
// it is exactly the header plus two bytes, and that two-byte status is 0.
void HostService::applyStreamEnables(const Bytes& request, const Reply& reply) {
    const auto header = decodeHeader(request.data(), request.size());
    if (!header || header->requestId != kSensorDataEnables) return;
    // Only enables the service accepted: a reply of status 0 and no error.
    const auto answer = decodeHeader(reply.bytes.data(), reply.bytes.size());
    if (!answer || (answer->flags & 1) != 0 || reply.bytes.size() != kHeaderSize + 2 ||
        getLe(reply.bytes.data() + kHeaderSize, 2) != 0) {
        return;
    }
    const auto enables = decodeStreamEnables(request.data() + kHeaderSize, request.size() - kHeaderSize);
    if (!enables) return;
    constexpr std::size_t kHtImages = 1, kPoses = 7, kTtImages = 10;
    // A nonzero byte turns a kind on. A field missing from the table reads as 0 and leaves it off.
    mSensorSource->choose({.htImages = enables->bytes[kHtImages] != 0,
                           .ttImages = enables->bytes[kTtImages] != 0,
                           .poses = enables->bytes[kPoses] != 0});
}

void HostService::dropClient(standins::pipes::PipeEnd& end) {
    // When stopping, the instance is closed instead: a disconnected instance that
    // is not listening again answers a connecting client with "pipe busy", which
    // a client may take for a failure rather than for a service going away.
    if (mRunning.load()) end.disconnect();
}

// The 50 ms timeouts on connect and read let the loops see stop. A read error other than a timeout
// means the client is gone. Per request: model, drop, enables, delay, hold, handle, write.
void HostService::serveUnicast(utils::handle::UniqueHandle instance) {
    standins::pipes::PipeEnd end(std::move(instance));
    while (mRunning.load()) {
        if (auto connected = end.connect(kPollMs); !connected) {
            // A client that came and went before we looked leaves the instance to
            // be reset.
            if (!timedOut(connected.error())) end.disconnect();
            continue;
        }
        while (mRunning.load()) {
            auto message = end.readMessage(kPollMs);
            if (!message) {
                if (timedOut(message.error())) continue;
                break;
            }
            Reply reply = mModel.handle(message->data(), message->size());
            // Closes the connection without answering.
            if (reply.drop) break;
            // Applied before the delay and hold, so the sensor choice stands even if the write
            // later fails.
            if (mSensorSource) applyStreamEnables(*message, reply);
            if (reply.delay.count() > 0 && !sleepUnlessStopped(reply.delay)) break;
            if (!holdIfAsked()) break;
            // Comes after the hold, so the device handed over is the one current at send time,
            // even though the reply bytes came from the model before the hold.
            fillHandle(reply);
            if (!end.write(reply.bytes.data(), reply.bytes.size(), kWriteTimeoutMs)) break;
        }
        dropClient(end);
    }
}

void HostService::serveBroadcast(utils::handle::UniqueHandle instance) {
    standins::pipes::PipeEnd end(std::move(instance));
    while (mRunning.load()) {
        if (auto connected = end.connect(kPollMs); !connected) {
            if (!timedOut(connected.error())) end.disconnect();
            continue;
        }
        auto peer = std::make_shared<BroadcastPeer>();
        {
            std::lock_guard lock(mMutex);
            // The peer is registered before the count rises, so once waitForBroadcastClients
            // returns, a broadcast reaches that client.
            mPeers.push_back(peer);
        }
        ++mBroadcastClients;
        while (mRunning.load()) {
            std::deque<Bytes> outgoing;
            bool drop = false;
            {
                std::lock_guard lock(mMutex);
                // Swapping the queue out lets the writes run without mMutex, so broadcast() never
                // waits on a slow client.
                outgoing.swap(peer->pending);
                drop = peer->drop;
            }
            if (drop) break;
            bool failed = false;
            for (const auto& m : outgoing) {
                if (!end.write(m.data(), m.size(), kWriteTimeoutMs)) {
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            // Clients send nothing here; a read shows when one has gone.
            auto message = end.readMessage(kBroadcastPollMs);
            if (!message && !timedOut(message.error())) break;
        }
        {
            std::lock_guard lock(mMutex);
            // Messages still queued for this client are discarded with its peer.
            std::erase(mPeers, peer);
        }
        --mBroadcastClients;
        dropClient(end);
    }
}

// Copies the message into each connected client's queue; clients that connect later do not get it.
void HostService::broadcast(const Bytes& message) {
    std::lock_guard lock(mMutex);
    for (auto& peer : mPeers) peer->pending.push_back(message);
}

void HostService::broadcastSetting(const std::string& path) {
    SettingRecord setting;
    setting.path = path;
    broadcast(host_service::message(kSetting, encodeSetting(setting)));
}

// Each thread sees the flag on its next pass, within about kBroadcastPollMs.
void HostService::dropBroadcastClients() {
    std::lock_guard lock(mMutex);
    for (auto& peer : mPeers) peer->drop = true;
}

bool HostService::waitForBroadcastClients(int n, std::chrono::milliseconds timeout) const {
    return testsupport::waitFor([&] { return mBroadcastClients.load() >= n; }, timeout,
                                std::chrono::milliseconds(5));
}

}  // namespace standins::host_service
