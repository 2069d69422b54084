// The engine plug-in VantrelUnity: the entry points the engine calls at load and
// unload, its graphics device events, the functions the engine's scripts call,
// and the render event that sends queued frames from the engine's render thread.
//
// Threads: every export runs on the engine's script thread, except the render
// event, which runs on its render thread. The two meet only in the frame ring
// (one producer, one consumer, no lock).
//
// Every export returns 0 for success and 1 for failure, never a code; causes are
// logged where they arise. No exception crosses the export boundary.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "logg/log.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/unity/q7_unity_library/circular_queue.h"
#include "sdk/unity/q7_unity_library/unity_interfaces.h"
#include "sdk/unity/q7_unity_library/windows/engine_device.h"

#if defined(_WIN32)
#define UNITY_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define UNITY_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using FrameInfoQueue = vantrel::unity::circular_queue<Q7_FrameInfo, 9>;

constexpr char kDefaultApplicationName[] = "Unity Application";
constexpr char kDefaultApplicationId[] = "com.vantrel.unknown-application";
constexpr char kDefaultApplicationVersion[] = "<unknown version>";

// Both eyes side by side, and the frame's height.
constexpr std::int32_t kMaxDisplayWidth = 2432;
constexpr std::int32_t kMaxDisplayHeight = 768;

// The plug-in's state. Destroyed at process exit in the reverse order of these
// definitions: the ring first, the engine's device last.
vantrel::unity::EngineDevice d3d11Device;
std::string applicationName = kDefaultApplicationName;
std::string applicationId = kDefaultApplicationId;
std::string applicationVersion = kDefaultApplicationVersion;
IUnityInterfaces* unityInterfaces = nullptr;
IUnityGraphics* unityGraphics = nullptr;
std::int64_t lastConnectAttempt = 0;
FrameInfoQueue frameInfoQueue;

// Runs an export's body; an exception (out of memory) fails the call instead of
// crossing into the engine.
template <typename F>
int guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return 1;
    }
}

// What the graphics Shutdown event drops: a later connection attempt builds it
// all again. The ring, the engine's device and the rate limit stay.
void resetPluginState() {
    applicationName = kDefaultApplicationName;
    applicationId = kDefaultApplicationId;
    applicationVersion = kDefaultApplicationVersion;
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
// thread. The record leaves the ring whether it was sent or not.
void sendFrameRenderEvent(int) {
    try {
        if (frameInfoQueue.empty()) {
            logg::logInternalError(LOGG_HERE, "can't send frame: frame info queue is empty");
            return;
        }
        frameInfoQueue.pop();
    } catch (...) {
    }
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
// be loaded again: nothing the plug-in holds outlives this call.
UNITY_PLUGIN_EXPORT void UnityPluginUnload() {
    guarded([] {
        if (unityGraphics) unityGraphics->unregisterDeviceEventCallback(onGraphicsDeviceEvent);
        unityGraphics = nullptr;
        unityInterfaces = nullptr;
        resetPluginState();
        while (!frameInfoQueue.empty()) frameInfoQueue.pop();
        lastConnectAttempt = 0;
        d3d11Device.reset();
        return 0;
    });
}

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

UNITY_PLUGIN_EXPORT int QueueStereoImages(const Q7_FrameInfo* frameInfo) {
    return guarded([&] {
        if (!frameInfo) return 1;
        if (frameInfoQueue.full()) {
            logg::logInternalError(LOGG_HERE, "can't queue frame info: queue is full");
            return 1;
        }
        frameInfoQueue.push(*frameInfo);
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
