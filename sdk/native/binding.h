// The class binding over the flat q7_ API, the half that its two revisions share:
// the viewer's (vantrel::ClientInternal in sdk/native/internal.h, which adds the
// sensor-data stream) and the engine plug-in's (with wand listing, no sensor-data
// stream). Both build on what is here and copy none of it:
//
//   vantrel::Result, vantrel::BadResultAccess   results carrying Q7_Result codes
//   vantrel::GlassesHandle                      owns one reserved pair, released once
//   details::ClientBase                         create, destructor, listing, reserving
//                                               and connecting; each revision names
//                                               its client byte and its headset class
//   details::WandHeadset                        a connected pair with its wand thread,
//                                               the wands it knows and their reports
//   details::Wand                               one wand of a headset (the plug-in's
//                                               vantrel::Client::Wand adds its queries)
//
// The binding calls nothing but the flat API. Every error it returns is a
// Q7_Result (1 to 25) in the "Vantrel Error" category: the flat API's result
// unchanged, or 25 for a text that is too long.
//
// Lifetime: destroy every headset, then the client, before the process begins
// to exit (before main returns or exit is called), never from an exit-time
// destructor. The flat API's state is destroyed at exit, and a headset's reader
// threads may then still be inside a call into it; a release or shut-down that
// comes after it does nothing.
//
// Not thread-safe: a client and a headset are used from one thread, apart from
// the headset's own reader threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/error_category.h"

namespace vantrel {

// Thrown when the value of a failed vantrel::Result is read.
class BadResultAccess : public std::logic_error {
public:
    BadResultAccess();
};

[[noreturn]] void throwBadResultAccess();

namespace details {
struct ThrowBindingBadResultAccess {
    [[noreturn]] static void raise() { throwBadResultAccess(); }
};
}  // namespace details

// A value, or the Q7_Result code (category "Vantrel Error") it failed with.
template <typename T>
using Result = core::BasicResult<T, details::ThrowBindingBadResultAccess>;

// Owns one reserved pair of glasses (0 = none); releases it when dropped or
// overwritten. Move-only; a moved-from handle holds 0.
class GlassesHandle {
public:
    GlassesHandle() noexcept = default;
    explicit GlassesHandle(Q7_Hmd hmd) noexcept : mHmd(hmd) {}
    GlassesHandle(GlassesHandle&& other) noexcept : mHmd(other.mHmd) { other.mHmd = 0; }
    GlassesHandle& operator=(GlassesHandle&& other) noexcept;
    GlassesHandle(const GlassesHandle&) = delete;
    GlassesHandle& operator=(const GlassesHandle&) = delete;
    ~GlassesHandle() { reset(); }

    Q7_Hmd get() const noexcept { return mHmd; }

private:
    void reset() noexcept;

    Q7_Hmd mHmd = 0;
};

namespace details {

// Longest texts the binding passes on: the application's id and version, and
// the glasses id and display name of a reservation.
inline constexpr std::size_t kMaxApplicationText = 261;
inline constexpr std::size_t kMaxRecordText = 16384;

// The headsets' reader threads wait this long for a stream message, and pause
// this long after a read error.
inline constexpr std::uint32_t kReadTimeoutMs = 100;
inline constexpr std::chrono::milliseconds kPauseAfterReadError{100};
// A stream the service has ended (it restarted, or the glasses went) is
// subscribed again, but never sooner than this after the stream's last
// subscription, successful or not: a service that ends every new stream at
// once is asked once a second, not as fast as the thread can go.
inline constexpr std::chrono::milliseconds kResubscribeInterval{1000};

// A reader thread's stream: whether it has ended, and when the thread may next
// subscribe it again. The thread's alone; made as the thread starts, just after
// the stream was subscribed.
class StreamRecovery {
public:
    using Clock = std::chrono::steady_clock;

    StreamRecovery() : mLastTry(Clock::now()) {}

    // The stream has ended. The first try is due once the last subscription is
    // kResubscribeInterval old: at once after a stream that lived that long.
    void ended() { mEnded = true; }
    bool hasEnded() const { return mEnded; }
    // Whether a try is due now; otherwise the thread waits a short while (short
    // enough for it to see its running flag) and asks again.
    bool tryDue();
    // A try has ended, refused or with a new stream; the next one counts from now.
    void tryFailed() { mLastTry = Clock::now(); }
    void recovered() {
        mEnded = false;
        mLastTry = Clock::now();
    }

private:
    bool mEnded = false;
    Clock::time_point mLastTry;
};

template <typename T>
Result<T> failure(int result) {
    return Result<T>(makeErrorCode(result));
}

// q7_sysListHmd's shape; listGlasses takes it so that tests can hand it a list
// of their own.
using ListFunction = Q7_Result (*)(char* buffer, std::uint32_t size);

// Runs the list function with a buffer of 261 bytes, doubled while it answers
// Q7_ERROR_BUFFER_OVERFLOW (at most 16704 bytes), and splits what it wrote into
// the ids. Q7_ERROR_DECODE when the list is not closed by an empty id inside the
// buffer.
Result<std::vector<std::string>> listGlasses(ListFunction list);

// A string parameter's text: its stored length, but never past its buffer.
std::string paramText(const Q7_Param& param);

class WandHeadset;

// One wand of a headset: the headset, held weakly, and the wand's id.
struct Wand {
    std::weak_ptr<WandHeadset> headset;
    Q7_WandHandle id = 0;
};

// The client half of both revisions. Each revision's client derives from it,
// names its headset class and its client byte, and has one create of its own.
class ClientBase {
public:
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // The ids of the connected glasses, in the order the flat API lists them.
    Result<std::vector<std::string>> listHeadsets();

protected:
    ClientBase(std::string id, std::string version) noexcept
        : applicationId(std::move(id)), applicationVersion(std::move(version)) {}
    // Shuts the flat API down.
    ~ClientBase();

    // Starts the flat API with the graphics API and hands out a new client that
    // will shut it down again. Q7_ERROR_STRING_OVERFLOW for an id or version over
    // 261 characters; q7_startup's failure otherwise (Q7_ERROR_INVALID_STATE
    // while another client lives). A failed create leaves the library as it was.
    template <typename Client>
    static Result<std::unique_ptr<Client>> start(std::string id, std::string version, int graphicsApi);

    // Reserves the glasses for this application, under the display name, with
    // the revision's client byte.
    Result<GlassesHandle> reserve(const std::string& glassesId, const std::string& displayName,
                                  std::uint8_t clientByte) const;

    // Connects the reserved glasses (already connected ones too) and makes the
    // revision's headset of them, its wand stream subscribed and its wand thread
    // running. On failure the caller's handle still holds the reservation.
    template <typename Headset>
    static Result<std::shared_ptr<Headset>> connect(GlassesHandle& glasses, void* graphicsContext);

    std::string applicationId;
    std::string applicationVersion;
};

template <typename Client>
Result<std::unique_ptr<Client>> ClientBase::start(std::string id, std::string version, int graphicsApi) {
    if (id.size() > kMaxApplicationText || version.size() > kMaxApplicationText) {
        return failure<std::unique_ptr<Client>>(Q7_ERROR_STRING_OVERFLOW);
    }
    // The library is shut down again only by the client that started it: a
    // refused start-up leaves another client's library running.
    if (const Q7_Result started = q7_startup(graphicsApi); started != Q7_SUCCESS) {
        return failure<std::unique_ptr<Client>>(started);
    }
    try {
        return std::unique_ptr<Client>(new Client(std::move(id), std::move(version)));
    } catch (...) {
        q7_shutdown();
        throw;
    }
}

// A connected pair of glasses with its wand state: the wands known to be
// connected and the newest report of each, kept up to date by the wand thread
// from the wand stream. Each revision's headset derives from it; it is always
// owned through std::shared_ptr, so that its wands can point back to it weakly.
//
// Destroying it joins the wand thread, unsubscribes the wand stream and then
// releases the glasses; a revision that runs threads of its own stops them in
// its destructor, before this part.
class WandHeadset : public std::enable_shared_from_this<WandHeadset> {
public:
    // Whether the wand thread asks the host service for the wand list once it has
    // subscribed an ended wand stream again: a new stream tells only what changes
    // from then on, so the wands connected before it (all of them, after a
    // restart of the service) are known again only from the list. The plug-in's
    // revision, which lists the wands, does; the viewer's follows the stream.
    enum class WandList { FollowTheStream, AskAgainOnANewStream };

    explicit WandHeadset(GlassesHandle glasses, WandList wandList = WandList::FollowTheStream) noexcept
        : mGlassesHandle(std::move(glasses)), mWandList(wandList) {}
    ~WandHeadset();
    WandHeadset(const WandHeadset&) = delete;
    WandHeadset& operator=(const WandHeadset&) = delete;

    // The glasses' friendly-name setting.
    Result<std::string> getFriendlyName();

    // Applies one wand-stream event: a connect or disconnect (with its line on
    // standard output) to the wands, a desync to the stale flag, a report to the
    // wand's newest report. The wand thread's work; callable without it.
    void handleWandEvent(const Q7_WandStreamEvent& event);

    // Whether the wand is among those known to be connected, and its newest
    // report (all zero when it sent none), read beside the wand thread.
    bool holdsWand(Q7_WandHandle id);
    Q7_WandReport wandReport(Q7_WandHandle id);

    // Whether the glasses are still connected: Q7_ERROR_DEVICE_LOST once their
    // link has broken (unplugged, say).
    Result<void> checkConnection();

    // Replaces the known wands with the host service's list.
    Result<void> refreshWandList();

protected:
    friend class ClientBase;

    // Subscribes the wand stream and starts the wand thread on it.
    Result<void> startWandThread();
    // Reads the wand stream (100 ms at a time) until told to stop; a read error
    // other than the time-out makes it wait 100 ms before the next read. A read
    // that finds the stream ended makes the wands it knew disconnected, with no
    // report left, and the thread subscribes again (see StreamRecovery); with
    // WandList::AskAgainOnANewStream it then asks for the wand list, once a
    // second until the service answers or the new stream ends too.
    void wandThread();
    void dropEndedWandStream();

    GlassesHandle mGlassesHandle;
    const WandList mWandList;
    std::mutex mWandsMutex;
    std::map<Q7_WandHandle, Wand> mWands;
    // Set when wand-stream messages were lost, so that the list may be wrong.
    std::atomic<bool> mWandListStale{true};
    std::mutex mReportsMutex;
    std::map<Q7_WandHandle, Q7_WandReport> mReports;
    std::atomic<bool> mWandThreadRunning{true};
    std::optional<Q7_WandStream> mWandStream;
    std::thread mWandThread;
};

template <typename Headset>
Result<std::shared_ptr<Headset>> ClientBase::connect(GlassesHandle& glasses, void* graphicsContext) {
    if (const Q7_Result connected = q7_hmdConnect(glasses.get(), graphicsContext);
        connected != Q7_SUCCESS && connected != Q7_ERROR_ALREADY_CONNECTED) {
        return failure<std::shared_ptr<Headset>>(connected);
    }
    auto headset = std::make_shared<Headset>(std::move(glasses));
    WandHeadset& wandPart = *headset;
    if (auto started = wandPart.startWandThread(); started.isError()) {
        // The reservation goes back to the caller, unreleased.
        glasses = std::move(wandPart.mGlassesHandle);
        return Result<std::shared_ptr<Headset>>(started.error());
    }
    return headset;
}

}  // namespace details
}  // namespace vantrel
