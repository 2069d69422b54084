// The engine plug-in VantrelUnity: the entry points the engine calls at load and
// unload, its graphics device events, the functions the engine's scripts call,
// and the render event that sends queued frames from the engine's render thread.
//
// The first connection attempt creates the client with the engine's Direct3D 11
// device; an attempt reserves a pair of glasses and connects it, and a reserved
// pair whose connection failed is retried by the next attempt without listing
// again. The connected pair comes with a wand manager, whose roles the wand
// exports read; an export that finds the glasses gone drops it.
//
// Threads: every export runs on the engine's script thread, except the render
// event, which runs on its render thread. The two meet in the frame ring (one
// producer, one consumer, no lock) and in the connected glasses, which either
// side loads and stores atomically. The render thread never drops what may be
// the last reference to a headset: destroying one joins its threads and gives
// the glasses back to the service, which would stall the engine's frame. It
// hands its references back instead, and the next export destroys them on the
// script thread. Glasses are never dropped without being given back: an export
// that finds them lost releases them at once, and the next export releases
// those the render thread found lost, which it hands back before it lets go of
// them (under the lock of the hand-back list), so that the script thread never
// sees them gone without seeing them handed back; an attempt gives them back
// first. The release also ends a frame submission under way for them, and it
// goes out before a new attempt can lock the same pair again (a release names
// the pair, not the reservation).
//
// Glasses that stay plugged in but take no data hold a render event in its
// frame submission until their write bound (a second) marks them lost; were
// they connected again at once, the engine would stall again every second. A
// submission that found the glasses lost after waiting half that bound counts
// as such a loss (unplugged glasses fail a submission at once), and attempts
// then wait a second from the loss, twice as long after each such loss in a
// row, up to four seconds. Once the glasses have taken a frame (the sender has
// accepted more frames for them than it keeps untaken), attempts are back at
// their usual pace of one a second.
//
// A graphics Shutdown event (or the unload) waits for a render event under way,
// so that the flat API shuts down with none of the render thread's calls in it,
// and marks every frame queued until then as never to be sent: they name the
// textures of the device that is going away.
//
// Every export returns 0 for success and 1 for failure, never a code; causes are
// logged where they arise. No exception crosses the export boundary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "hmd/client/wand_manager.h"
#include "logg/log.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/error_category.h"
#include "sdk/unity/q7_unity_library/circular_queue.h"
#include "sdk/unity/q7_unity_library/client.h"
#include "sdk/unity/q7_unity_library/test_hook.h"
#include "sdk/unity/q7_unity_library/unity_interfaces.h"
#include "sdk/unity/q7_unity_library/windows/engine_device.h"

#if defined(_WIN32)
#define UNITY_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define UNITY_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using hmd::client::WandManager;
using vantrel::unity::TestPoint;
using Headset = vantrel::Client::Headset;

// A queued frame, and the graphics device it was queued under (counted by the
// Shutdown events before it).
struct QueuedFrame {
    Q7_FrameInfo frame;
    std::uint32_t device;
};
using FrameInfoQueue = vantrel::unity::circular_queue<QueuedFrame, 9>;

constexpr char kDefaultApplicationName[] = "Unity Application";
constexpr char kDefaultApplicationId[] = "com.vantrel.unknown-application";
constexpr char kDefaultApplicationVersion[] = "<unknown version>";

// Both eyes side by side, and the frame's height.
constexpr std::int32_t kMaxDisplayWidth = 2432;
constexpr std::int32_t kMaxDisplayHeight = 768;

// Connection attempts are at least this far apart.
constexpr std::int64_t kConnectInterval = 1'000'000'000;
// A frame submission that found the glasses lost after waiting this long (half
// their write bound) waited for glasses that took no data: unplugged glasses
// fail a submission at once.
constexpr std::int64_t kSubmissionWaitedForGlasses = 500'000'000;
// After glasses lost for taking no data, attempts wait from the loss on: the
// usual interval, doubled with each such loss in a row up to this.
constexpr std::int64_t kLongestRetryDelay = 4'000'000'000;
// The frame sender keeps at most this many frames the glasses have not taken:
// once one more has been accepted for the same glasses, they took a frame.
constexpr std::uint32_t kFramesTheSenderHolds = 3;

// The plug-in's state. Destroyed at process exit in the reverse order of these
// definitions: the ring first, the engine's device last.
vantrel::unity::EngineDevice d3d11Device;
std::string applicationName = kDefaultApplicationName;
std::string applicationId = kDefaultApplicationId;
std::string applicationVersion = kDefaultApplicationVersion;
// The connected pair. Shared with the render thread: only ever loaded and stored
// atomically, so that either thread can drop it while the other uses its copy.
std::atomic<std::shared_ptr<Headset>> glasses;
// References the render thread has let go of, for the script thread to drop.
std::mutex handedBackMutex;
std::vector<std::shared_ptr<Headset>> handedBack;
std::unique_ptr<WandManager> wandManager;
std::shared_ptr<vantrel::Client> client;
// A pair reserved but not connected yet: later attempts only retry connecting it.
vantrel::GlassesHandle reservedGlasses;
IUnityInterfaces* unityInterfaces = nullptr;
IUnityGraphics* unityGraphics = nullptr;
std::int64_t lastConnectAttempt = 0;
FrameInfoQueue frameInfoQueue;
// Held by a render event throughout, and by the reset of the plug-in's state.
std::mutex renderMutex;
// The graphics devices ended so far; a frame queued under an earlier one is
// dropped unsent. Changed only under renderMutex.
std::atomic<std::uint32_t> deviceGeneration{0};
// Glasses lost for taking no data, in a row; and the glasses whose frames were
// last accepted, with how many were, up to one more than the sender keeps.
// Under renderMutex.
std::uint32_t lossesTakingNoData = 0;
Q7_Hmd framesCountedFor = 0;
std::uint32_t framesAccepted = 0;
// No attempt before this (monotonic nanoseconds): set by the render thread before
// it drops glasses that took no data, read by the script thread's attempts.
std::atomic<std::int64_t> retryNotBefore{0};
// Null unless a test of the plug-in's test build sets it (see test_hook.h).
std::atomic<vantrel::unity::TestHook> testHook{nullptr};

void reachTestPoint(TestPoint point) {
    if (const vantrel::unity::TestHook hook = testHook.load()) hook(point);
}

// Drops the references the render thread handed back, on the script thread,
// after giving back the glasses among them that are no longer the connected
// ones (the render thread found them lost): a wand role may keep such a headset,
// and with it the release its handle makes at the end, for much longer.
void dropHandedBack() {
    std::vector<std::shared_ptr<Headset>> dropped;
    std::shared_ptr<Headset> connected;
    {
        std::lock_guard lock(handedBackMutex);
        if (handedBack.empty()) return;
        // Moved out one by one, so that the render thread's list keeps its room.
        dropped.reserve(handedBack.size());
        for (auto& headset : handedBack) dropped.push_back(std::move(headset));
        handedBack.clear();
        // Read under the lock under which the render thread drops the glasses it
        // finds lost, and only the script thread stores glasses: a headset that
        // is not connected now never will be again. (Released already, it is
        // released again for nothing.)
        connected = glasses.load();
    }
    for (const auto& headset : dropped) {
        if (headset != connected) q7_hmdRelease(headset->glassesHandle());
    }
}

// The render thread's side: keeps its reference for the script thread, unless
// the list holds the same headset already. That reference is then dropped here,
// under the lock, while the list's keeps it from being the last: once the lock
// is let go, the script thread may empty the list and drop every other one.
void handBackLocked(std::shared_ptr<Headset> headset) {
    if (!headset) return;
    if (std::find(handedBack.begin(), handedBack.end(), headset) != handedBack.end()) {
        headset.reset();
    } else {
        handedBack.push_back(std::move(headset));
    }
}

void handBack(std::shared_ptr<Headset> headset) {
    {
        std::lock_guard lock(handedBackMutex);
        handBackLocked(std::move(headset));
    }
    reachTestPoint(TestPoint::HandedBack);
}

// The render thread drops glasses a frame submission found lost, unless the
// script thread has replaced them meanwhile (the replacement then goes back
// too). The lost headset is in the hand-back list before the glasses are
// cleared, under the same lock: the script thread, which connects only while no
// glasses are held, finds it there and gives it back first. Given back after a
// new connection to the same pair, it would take that connection's lock away
// (a release names the pair, not the connection).
void dropLostOnRenderThread(const std::shared_ptr<Headset>& lost) {
    {
        std::lock_guard lock(handedBackMutex);
        handBackLocked(lost);
        std::shared_ptr<Headset> current = lost;
        if (!glasses.compare_exchange_strong(current, nullptr)) handBackLocked(std::move(current));
    }
    reachTestPoint(TestPoint::GlassesDropped);
}

// Gives lost glasses back and then drops them, with their wand roles. The
// release stops their frame sender, which ends a submission that a render event
// may be waiting in for glasses that stay plugged in but take no data; and it
// unlocks the pair before a new attempt can lock it again. The headset's own
// release, when its last reference goes, then finds its handle gone.
void dropLostGlasses(const Headset& lost) {
    q7_hmdRelease(lost.glassesHandle());
    glasses.store(nullptr);
    wandManager.reset();
}

// Runs an export's body, after dropping the headsets the render thread handed
// back; an exception (out of memory) fails the call instead of crossing into
// the engine.
template <typename F>
int guarded(F&& body) noexcept {
    try {
        dropHandedBack();
        reachTestPoint(TestPoint::ExportBegins);
        return body();
    } catch (...) {
        return 1;
    }
}

bool isClientCode(const std::error_code& code, int result) {
    return code.category() == vantrel::details::errorCategory() && code.value() == result;
}

std::int64_t monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Render thread: glasses that took no data would hold the next render events
// again for a second as soon as they are connected again.
void backOffFromGlassesTakingNoData() {
    std::int64_t delay = kConnectInterval;
    for (std::uint32_t i = 0; i < lossesTakingNoData && delay < kLongestRetryDelay; ++i) delay *= 2;
    ++lossesTakingNoData;
    retryNotBefore.store(monotonicNow() + std::min(delay, kLongestRetryDelay));
}

// Render thread: a frame the glasses accepted. Once they have taken one, lost
// again they are connected again at the usual pace.
void countAcceptedFrame(Q7_Hmd accepted) {
    if (accepted != framesCountedFor) {
        framesCountedFor = accepted;
        framesAccepted = 0;
    }
    if (framesAccepted <= kFramesTheSenderHolds && ++framesAccepted > kFramesTheSenderHolds) {
        lossesTakingNoData = 0;
    }
}

// What the graphics Shutdown event drops: a later connection attempt builds it
// all again. A pair reserved but not connected is given back while the client
// still runs the library (left to the client's end, its handle would be one the
// library no longer knows, and the service would keep the pair locked). The
// ring, the engine's device, the rate limit and a back-off stay, but no frame
// queued so far is sent. Waits for a render event under way, after giving the
// connected glasses back: a render event can wait in a frame submission for
// glasses that take data slowly (for seconds) or none (until their write bound
// marks them lost), which their release ends at once. (Glasses dropped before
// were given back when they were dropped.)
void resetPluginState() {
    if (const std::shared_ptr<Headset> held = glasses.load()) q7_hmdRelease(held->glassesHandle());
    std::lock_guard render(renderMutex);
    ++deviceGeneration;
    wandManager.reset();
    glasses.store(nullptr);
    dropHandedBack();
    reservedGlasses = vantrel::GlassesHandle();
    client.reset();
    applicationName = kDefaultApplicationName;
    applicationId = kDefaultApplicationId;
    applicationVersion = kDefaultApplicationVersion;
}

template <typename Interface>
Interface* engineInterface(const UnityInterfaceId& id) {
    return unityInterfaces ? reinterpret_cast<Interface*>(unityInterfaces->getInterface(id)) : nullptr;
}

// Creates the client for the engine's renderer, which must be Direct3D 11, with
// the engine's device.
core::Result<void> initializePlugin(std::string_view id, std::string_view version) {
    auto* graphics = engineInterface<IUnityGraphics>(kUnityGraphicsId);
    const int renderer = graphics ? graphics->getRenderer() : 0;
    if (renderer == UnityRendererVulkan) {
        return logg::logInternalError(LOGG_HERE, "failed to initialize plugin, Vulkan is not yet supported.");
    }
    if (renderer != UnityRendererD3D11) {
        return logg::logInternalErrorFmt(LOGG_HERE, "failed to initialize plugin, unexpected graphics pipeline: {}",
                                         renderer);
    }
    auto* d3d11 = engineInterface<IUnityGraphicsD3D11>(kUnityGraphicsD3D11Id);
    d3d11Device.assign(d3d11 ? d3d11->getDevice() : nullptr);
    if (!d3d11Device.get()) return logg::logInternalError(LOGG_HERE, "Failed to obtain IUnityGraphicsD3D11 device.");

    auto created = vantrel::Client::create(std::string(id), std::string(version), Q7_GRAPHICS_API_D3D11);
    if (created.isError()) return logg::logError(LOGG_HERE, created.error(), "Failed to initialize the service client.");
    client = std::shared_ptr<vantrel::Client>(std::move(*created));
    return {};
}

// Reserves a pair of glasses (unless one is reserved already) and connects it.
// At most one attempt a second goes past the rate limit, and none while attempts
// back off from glasses that took no data.
core::Result<void> connectGlasses() {
    const std::int64_t now = monotonicNow();
    if (now - lastConnectAttempt < kConnectInterval || now < retryNotBefore.load()) {
        return std::errc::resource_unavailable_try_again;
    }
    lastConnectAttempt = now;

    if (!client) {
        if (auto initialized = initializePlugin(applicationId, applicationVersion); initialized.isError()) {
            return initialized;
        }
    }
    if (glasses.load()) return std::errc::already_connected;

    if (reservedGlasses.get() == 0) {
        auto listed = client->listHeadsets();
        if (listed.isError()) {
            if (isClientCode(listed.error(), Q7_ERROR_SERVICE_UNAVAILABLE)) return listed.error();
            return logg::logError(LOGG_HERE, listed.error(), "Failed to list headsets");
        }
        if (listed->empty()) return std::errc::resource_unavailable_try_again;
        for (const std::string& id : *listed) logg::info("Found Headset : {}", id);
        // Every listed pair is tried; the last one reserved is the one kept.
        for (const std::string& id : *listed) {
            logg::info("Trying glasses : {}", id);
            auto reserved = client->reserveHeadset(id, applicationName);
            if (reserved.isError()) {
                logg::logErrorFmt(LOGG_HERE, reserved.error(), "Failed to connect to headset {}", id);
                continue;
            }
            reservedGlasses = std::move(*reserved);
        }
        if (reservedGlasses.get() == 0) return logg::logInternalError(LOGG_HERE, "Failed to connect to any glasses.");
    }

    auto connected = client->connectHeadset(reservedGlasses, d3d11Device.get());
    if (connected.isError()) {
        const std::error_code code = connected.error();
        // A handle the library no longer knows can never connect: list again next time.
        if (isClientCode(code, Q7_ERROR_TARGET_NOT_FOUND)) reservedGlasses = vantrel::GlassesHandle();
        if (isClientCode(code, Q7_ERROR_TEMPORARILY_UNAVAILABLE)) return code;
        return logg::logError(LOGG_HERE, code, "Failed to connect headset");
    }
    const std::shared_ptr<Headset> headset = std::move(*connected);
    glasses.store(headset);

    if (auto name = headset->getFriendlyName(); name.isError()) {
        logg::logError(LOGG_HERE, name.error(), "Failed to get friendly name during connect");
    } else {
        logg::info("Connected headset : {}", *name);
    }
    wandManager = std::make_unique<WandManager>(headset);
    return {};
}

void onGraphicsDeviceEvent(UnityGfxDeviceEventType eventType) {
    try {
        switch (eventType) {
            case UnityGfxDeviceEventInitialize:
                logg::debug("UnityGfxDeviceEventInitialize event");
                break;
            case UnityGfxDeviceEventShutdown:
                logg::debug("UnityGfxDeviceEventShutdown event");
                resetPluginState();
                break;
            case UnityGfxDeviceEventBeforeReset:
                logg::debug("UnityGfxDeviceEventBeforeReset event");
                break;
            case UnityGfxDeviceEventAfterReset:
                logg::debug("UnityGfxDeviceEventAfterReset event");
                break;
        }
    } catch (...) {
    }
}

// Sends the oldest queued frame to the glasses; runs on the engine's render
// thread. The record leaves the ring whether it was sent or not. Frames queued
// before a graphics Shutdown event leave it unsent, all at once.
void sendFrameRenderEvent(int) {
    try {
        std::unique_lock render(renderMutex, std::try_to_lock);
        if (!render.owns_lock()) {
            reachTestPoint(TestPoint::RenderEventWaits);
            render.lock();
        }
        bool droppedStale = false;
        while (!frameInfoQueue.empty() && frameInfoQueue.front().device != deviceGeneration) {
            frameInfoQueue.pop();
            droppedStale = true;
        }
        if (droppedStale) logg::debug("dropped the frames queued before the graphics device shut down");
        if (frameInfoQueue.empty()) {
            if (!droppedStale) logg::logInternalError(LOGG_HERE, "can't send frame: frame info queue is empty");
            return;
        }
        const Q7_FrameInfo frame = frameInfoQueue.front().frame;
        if (std::shared_ptr<Headset> held = glasses.load()) {
            const std::int64_t submitted = monotonicNow();
            const Q7_Result sent = q7_hmdSendFrame(held->glassesHandle(), &frame);
            if (sent == Q7_SUCCESS) {
                countAcceptedFrame(held->glassesHandle());
            } else {
                if (sent == Q7_ERROR_DEVICE_LOST) {
                    if (monotonicNow() - submitted >= kSubmissionWaitedForGlasses) backOffFromGlassesTakingNoData();
                    dropLostOnRenderThread(held);
                }
                logg::logError(LOGG_HERE, vantrel::details::makeErrorCode(sent), "error sending frame");
            }
            handBack(std::move(held));
        }
        frameInfoQueue.pop();
    } catch (...) {
    }
}

// The role the engine names: 0 is the primary wand, anything else the secondary.
const std::optional<WandManager::Wand>& wandRole(int wand) {
    return wand == 0 ? wandManager->primary() : wandManager->secondary();
}

bool roleConnected(int wand) {
    const auto& role = wandRole(wand);
    return role && role->isConnected();
}

}  // namespace

UNITY_PLUGIN_EXPORT void UnityPluginLoad(IUnityInterfaces* interfaces) {
    guarded([&] {
        logg::debug("UnityPluginLoad called");
        unityInterfaces = interfaces;
        unityGraphics = interfaces ? reinterpret_cast<IUnityGraphics*>(interfaces->getInterface(kUnityGraphicsId))
                                   : nullptr;
        if (unityGraphics) unityGraphics->registerDeviceEventCallback(onGraphicsDeviceEvent);
        logg::debug("UnityGfxDeviceEventInitialize event");
        return 0;
    });
}

// The engine unloads the plug-in. Besides giving back the callback, this runs
// the Shutdown event's reset and then brings the rest of the state back to what
// it was at load, since the DLL itself stays mapped (see dll_main.cpp) and may
// be loaded again: nothing the plug-in holds outlives this call. The ring is
// emptied under the render mutex, as render events read it: one issued before
// the unload may still run.
UNITY_PLUGIN_EXPORT void UnityPluginUnload() {
    guarded([] {
        // The engine's device goes back last, and even when something fails on the way.
        struct GiveBackDevice {
            ~GiveBackDevice() { d3d11Device.reset(); }
        } giveBackDevice;
        if (unityGraphics) unityGraphics->unregisterDeviceEventCallback(onGraphicsDeviceEvent);
        unityGraphics = nullptr;
        unityInterfaces = nullptr;
        resetPluginState();
        {
            std::lock_guard render(renderMutex);
            while (!frameInfoQueue.empty()) {
                reachTestPoint(TestPoint::UnloadDrainsRing);
                frameInfoQueue.pop();
            }
            lossesTakingNoData = 0;
            framesCountedFor = 0;
            framesAccepted = 0;
        }
        lastConnectAttempt = 0;
        retryNotBefore.store(0);
        return 0;
    });
}

#if defined(VANTREL_UNITY_TEST_HOOK)
// The test build's one export beyond the deliverable's (see test_hook.h).
UNITY_PLUGIN_EXPORT void SetTestHook(vantrel::unity::TestHook hook) { testHook.store(hook); }
#endif

UNITY_PLUGIN_EXPORT int SetApplicationInfo(const char* name, const char* id, const char* version) {
    return guarded([&] {
        if (!name || !id || !version) return 1;
        std::string newName = name, newId = id, newVersion = version;
        applicationName.swap(newName);
        applicationId.swap(newId);
        applicationVersion.swap(newVersion);
        return 0;
    });
}

// Connects a pair of glasses unless one is held. Attempts are one a second at
// most; an attempt refused by that limit, or one that found the service absent
// or the glasses not ready yet, fails without a log line.
UNITY_PLUGIN_EXPORT int RefreshGlassesAvailable() {
    return guarded([] {
        if (glasses.load()) return 0;
        // Glasses the render thread has dropped since this export began wait in
        // the hand-back list by now: given back before any attempt.
        dropHandedBack();
        wandManager.reset();
        const auto connected = connectGlasses();
        if (connected.ok()) return 0;
        const std::error_code code = connected.error();
        if (code != std::errc::resource_unavailable_try_again &&
            !isClientCode(code, Q7_ERROR_TEMPORARILY_UNAVAILABLE) && !isClientCode(code, Q7_ERROR_SERVICE_UNAVAILABLE)) {
            logg::logError(LOGG_HERE, code, "error trying to connect to glasses");
        }
        return 1;
    });
}

UNITY_PLUGIN_EXPORT int QueueStereoImages(const Q7_FrameInfo* frameInfo) {
    return guarded([&] {
        if (!frameInfo) return 1;
        if (frameInfoQueue.full()) {
            logg::logInternalError(LOGG_HERE, "can't queue frame info: queue is full");
            return 1;
        }
        frameInfoQueue.push({*frameInfo, deviceGeneration.load()});
        // Every queued frame is also a connection attempt while no glasses are held.
        static_cast<void>(RefreshGlassesAvailable());
        return 0;
    });
}

UNITY_PLUGIN_EXPORT UnityRenderEventFunction GetSendFrameCallback() { return sendFrameRenderEvent; }

UNITY_PLUGIN_EXPORT int GetGameboardDimensions(int gameboardType, Q7_GameboardSize* size) {
    if (gameboardType == Q7_GAMEBOARD_NONE || !size) return 1;
    // Zeroed, so that a type the flat API leaves unfilled reads as zeros.
    Q7_GameboardSize local{};
    if (q7_sysGetGameboardSize(gameboardType, &local) != Q7_SUCCESS) return 1;
    std::memcpy(size, &local, sizeof local);
    return 0;
}

UNITY_PLUGIN_EXPORT int GetMaxDisplayDimensions(std::int32_t* widthHeight) {
    if (!widthHeight) return 1;
    widthHeight[0] = kMaxDisplayWidth;
    widthHeight[1] = kMaxDisplayHeight;
    return 0;
}

UNITY_PLUGIN_EXPORT int SetRumbleMotor() { return 0; }

UNITY_PLUGIN_EXPORT int GetGlassesPose(Q7_HmdPose* pose) {
    return guarded([&] {
        if (!pose) return 1;
        const std::shared_ptr<Headset> held = glasses.load();
        if (!held) {
            wandManager.reset();
            return 1;
        }
        Q7_HmdPose local{};
        const Q7_Result result = q7_hmdGetPose(held->glassesHandle(), &local);
        if (result == Q7_ERROR_DEVICE_LOST) dropLostGlasses(*held);
        if (result != Q7_SUCCESS) return 1;
        std::memcpy(pose, &local, sizeof local);
        return 0;
    });
}

UNITY_PLUGIN_EXPORT int GetGlassesIPD(float* ipd) {
    return guarded([&] {
        if (!ipd) return 1;
        const std::shared_ptr<Headset> held = glasses.load();
        if (!held) {
            wandManager.reset();
            return 1;
        }
        const auto value = held->getIpd();
        if (value.isError()) return 1;
        *ipd = static_cast<float>(*value);
        return 0;
    });
}

UNITY_PLUGIN_EXPORT int GetControllerState(int wand, Q7_WandReport* state) {
    return guarded([&] {
        if (!state || !wandManager || !roleConnected(wand)) return 1;
        const Q7_WandReport report = wandRole(wand)->getState();
        std::memcpy(state, &report, sizeof report);
        return 0;
    });
}

UNITY_PLUGIN_EXPORT int GetWandAvailability(bool* available, int wand) {
    return guarded([&] {
        if (!available || !wandManager) return 1;
        *available = roleConnected(wand);
        return 0;
    });
}

UNITY_PLUGIN_EXPORT int ScanForWands() {
    return guarded([] { return wandManager && wandManager->scanForWands().ok() ? 0 : 1; });
}

UNITY_PLUGIN_EXPORT int SwapWandHandedness() {
    return guarded([] {
        if (!wandManager) return 1;
        static_cast<void>(wandManager->swapHandedness());
        return 0;
    });
}
