// The engine harness: stands in for the game engine that loads the plug-in
// VantrelUnity.dll, for tests and by hand (engine_main.cpp).
//
// Like the engine it loads the DLL with LoadLibrary and calls UnityPluginLoad
// with its registry of interfaces; it answers the graphics interface with a
// renderer of the test's choice and keeps the device-event callbacks registered
// through it, and answers the Direct3D 11 interface with a device made on
// Wine's Direct3D (or none). It fires device events (on the calling thread, or
// on the render thread as the engine does), runs render events on a render
// thread of its own in the order they were issued, and calls the plug-in's
// exports as the engine's scripts do, on the calling thread.
//
// The interface tables are the engine's side of the plug-in interface, written
// here on their own: the plug-in's header is not used.
//
// Deliberately left out: every engine interface the plug-in does not ask for
// (they are answered with null), more than one engine per process.
#pragma once

#include <d3d11.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "hmd/client/d3d/windows/com_ref.h"

namespace standins::unity {

// What the engine tells the plug-in about its graphics.
struct InterfaceId {
    std::uint64_t high;
    std::uint64_t low;
    friend bool operator<(const InterfaceId& a, const InterfaceId& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    friend bool operator==(const InterfaceId& a, const InterfaceId& b) = default;
};
inline constexpr InterfaceId kGraphicsInterface{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};
inline constexpr InterfaceId kD3D11Interface{0xAAB37EF87A87D748ULL, 0xBF76967F07EFB177ULL};

inline constexpr int kRendererD3D11 = 2;
inline constexpr int kRendererVulkan = 21;

enum DeviceEvent : int { Initialize = 0, Shutdown = 1, BeforeReset = 2, AfterReset = 3 };

using DeviceEventCallback = void (*)(int eventType);
using RenderEventFunction = void (*)(int eventId);

// The 96-byte frame record a script queues, and the other records the exports
// fill, as the engine's scripts lay them out.
struct FrameRecord {
    std::uint64_t leftTexture;
    std::uint64_t rightTexture;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t flag0;
    std::uint8_t isUpsideDown;
    float rect[4];  // x, y, width, height
    float leftRotation[4];  // w, x, y, z
    float leftPosition[3];
    float rightRotation[4];
    float rightPosition[3];
};
static_assert(sizeof(FrameRecord) == 96);

struct PoseRecord {
    std::uint64_t timestamp;
    float position[3];
    float rotation[4];  // w, x, y, z
    std::int32_t gameboardType;
};
static_assert(sizeof(PoseRecord) == 40);

struct BoardSize {
    float extent[3];
};

struct WandState {
    std::uint8_t bytes[80];
};

// The plug-in's exports, as the engine's scripts bind them; null when the DLL
// does not export the name.
struct PluginExports {
    void (*UnityPluginLoad)(void* interfaces) = nullptr;
    void (*UnityPluginUnload)() = nullptr;
    int (*SetApplicationInfo)(const char* name, const char* id, const char* version) = nullptr;
    int (*RefreshGlassesAvailable)() = nullptr;
    int (*QueueStereoImages)(const FrameRecord* frameInfo) = nullptr;
    RenderEventFunction (*GetSendFrameCallback)() = nullptr;
    int (*GetGlassesPose)(PoseRecord* pose) = nullptr;
    int (*GetGlassesIPD)(float* ipd) = nullptr;
    int (*GetGameboardDimensions)(int gameboardType, BoardSize* size) = nullptr;
    int (*GetMaxDisplayDimensions)(std::int32_t* widthHeight) = nullptr;
    int (*GetControllerState)(int wand, WandState* state) = nullptr;
    int (*GetWandAvailability)(bool* available, int wand) = nullptr;
    int (*ScanForWands)() = nullptr;
    int (*SwapWandHandedness)() = nullptr;
    int (*SetRumbleMotor)() = nullptr;
};

enum class DeviceChoice {
    None,   // the Direct3D 11 interface answers with no device
    D3D11,  // a device made on Wine's Direct3D (hardware, else WARP)
};

struct EngineOptions {
    int renderer = kRendererD3D11;
    DeviceChoice device = DeviceChoice::D3D11;
};

class Engine {
public:
    // Makes the device and starts the render thread. One engine at a time.
    static core::Result<std::unique_ptr<Engine>> create(EngineOptions options = {});
    // Unloads the plug-in if it is loaded, and stops the render thread.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // LoadLibrary, the exports, then UnityPluginLoad with the registry.
    core::Result<void> load(const std::wstring& dllPath);
    // UnityPluginUnload (unless told not to), then FreeLibrary.
    void unload(bool callUnityPluginUnload = true);
    bool loaded() const { return mModule != nullptr; }
    HMODULE module() const { return mModule; }

    const PluginExports& plugin() const { return mExports; }
    // Any export by name, for what PluginExports does not list.
    template <typename Function>
    Function exported(const char* name) const {
        return mModule ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(mModule, name)))
                       : nullptr;
    }

    // What the graphics interface answers from now on.
    void setRenderer(int renderer);
    ID3D11Device* device() const { return mDevice.get(); }

    // Calls every registered device-event callback, on the calling thread.
    void fireDeviceEvent(int eventType);
    // The same on the render thread, after the render events issued before it
    // (and counted among them below); returns at once.
    void issueDeviceEvent(int eventType);
    std::size_t deviceEventCallbacks() const;

    // How often the plug-in asked for an interface.
    int interfaceQueries(const InterfaceId& id) const;

    // Queues a render event for the render thread and returns at once.
    void issueRenderEvent(RenderEventFunction function, int eventId);
    // Waits until the render thread has run every event issued so far.
    void finishRendering();
    // Render events begun and ended so far: the difference is the one running.
    std::uint64_t renderEventsStarted() const;
    std::uint64_t renderEventsFinished() const;
    std::thread::id renderThreadId() const { return mRenderThread.get_id(); }

private:
    explicit Engine(EngineOptions options) : mOptions(options) {}
    void renderLoop();

    static void* getInterface(InterfaceId id);
    static int getRenderer();
    static void registerDeviceEventCallback(DeviceEventCallback callback);
    static void unregisterDeviceEventCallback(DeviceEventCallback callback);
    static ID3D11Device* getDevice();

    EngineOptions mOptions;
    hmd::client::d3d::ComRef<ID3D11Device> mDevice;
    HMODULE mModule = nullptr;
    PluginExports mExports;

    mutable std::mutex mMutex;
    std::vector<DeviceEventCallback> mCallbacks;
    std::map<InterfaceId, int> mQueries;

    mutable std::mutex mRenderMutex;
    std::condition_variable mRenderWake;
    std::deque<std::pair<RenderEventFunction, int>> mRenderQueue;
    bool mRendering = false;
    bool mRenderStop = false;
    std::uint64_t mRenderStarted = 0;
    std::uint64_t mRenderFinished = 0;
    std::thread mRenderThread;
};

// Captures the process's standard error (where the plug-in's log lines go) for
// the lifetime of the object.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const;
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    // How often the text occurs.
    int count(const std::string& needle) const;

private:
    int mSaved = -1;
    int mFile = -1;
    std::wstring mPath;
};

}  // namespace standins::unity
