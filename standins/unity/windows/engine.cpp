/*
 * Implements the engine harness. create makes the Direct3D 11 device when asked, fills the three
 * function tables and starts the render thread, then publishes the engine in gEngine so the
 * tables' plain functions can reach it. load binds the plug-in's exports by name and hands
 * UnityPluginLoad the registry, whose getInterface counts each query and returns the graphics or
 * Direct3D 11 table. Render events pass through a deque under mRenderMutex: renderLoop runs them
 * one at a time with the lock released, and finishRendering waits on the same condition variable.
 * StderrCapture points descriptor 2 at a temporary file and reads that file back by path.
 */
#include "standins/unity/windows/engine.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace standins::unity {
namespace {

// The tables the plug-in receives. Their entries are plain functions, so they
// reach the one engine through this pointer.
Engine* gEngine = nullptr;
// Guards only create's check-and-set and the destructor's reset; the table functions read gEngine
// without it.
std::mutex gEngineMutex;

// The plug-in calls through these tables by position, so the field order decides which function
// each slot reaches.
struct RegistryTable {
    void* (*getInterface)(InterfaceId id);
};
struct GraphicsTable {
    int (*getRenderer)();
    void (*registerDeviceEventCallback)(DeviceEventCallback callback);
    void (*unregisterDeviceEventCallback)(DeviceEventCallback callback);
};
struct D3D11Table {
    ID3D11Device* (*getDevice)();
};

RegistryTable gRegistry;
GraphicsTable gGraphics;
D3D11Table gD3D11;

// Must be called right after the failing call, before anything else can overwrite the thread's
// last error.
std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

template <typename Function>
void bind(HMODULE module, const char* name, Function& slot) {
    // A name the DLL does not export gives GetProcAddress null, so the slot ends null.
    slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

core::Result<std::unique_ptr<Engine>> Engine::create(EngineOptions options) {
    std::lock_guard lock(gEngineMutex);
    // A second engine while one exists is refused; the check runs under gEngineMutex, so two
    // concurrent creates cannot both pass.
    if (gEngine) return std::make_error_code(std::errc::device_or_resource_busy);
    std::unique_ptr<Engine> engine(new Engine(options));
    if (options.device == DeviceChoice::D3D11) {
        // Hardware first, then WARP; the first success stops the loop.
        for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
            if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                            engine->mDevice.put(), nullptr, nullptr))) {
                break;
            }
        }
        if (!engine->mDevice) return std::make_error_code(std::errc::no_such_device);
    }
    gRegistry = {&Engine::getInterface};
    gGraphics = {&Engine::getRenderer, &Engine::registerDeviceEventCallback, &Engine::unregisterDeviceEventCallback};
    gD3D11 = {&Engine::getDevice};
    // The thread holds a raw pointer, which stays valid because the destructor joins the thread
    // before the engine is freed.
    engine->mRenderThread = std::thread([e = engine.get()] { e->renderLoop(); });
    // Published last, so until here the table functions answer null or 0.
    gEngine = engine.get();
    return engine;
}

Engine::~Engine() {
    // Unloading first drains the render queue while the render thread still runs.
    if (mModule) unload();
    {
        std::lock_guard lock(mRenderMutex);
        // Set under the mutex so renderLoop's wait cannot miss it; events already queued still run
        // before the loop returns.
        mRenderStop = true;
    }
    mRenderWake.notify_all();
    if (mRenderThread.joinable()) mRenderThread.join();
    std::lock_guard lock(gEngineMutex);
    gEngine = nullptr;
}

core::Result<void> Engine::load(const std::wstring& dllPath) {
    // A second load while a module is loaded is refused.
    if (mModule) return std::make_error_code(std::errc::device_or_resource_busy);
    mModule = LoadLibraryW(dllPath.c_str());
    if (!mModule) return lastError();
    PluginExports& e = mExports;
    bind(mModule, "UnityPluginLoad", e.UnityPluginLoad);
    bind(mModule, "UnityPluginUnload", e.UnityPluginUnload);
    bind(mModule, "SetApplicationInfo", e.SetApplicationInfo);
    bind(mModule, "RefreshGlassesAvailable", e.RefreshGlassesAvailable);
    bind(mModule, "QueueStereoImages", e.QueueStereoImages);
    bind(mModule, "GetSendFrameCallback", e.GetSendFrameCallback);
    bind(mModule, "GetGlassesPose", e.GetGlassesPose);
    bind(mModule, "GetGlassesIPD", e.GetGlassesIPD);
    bind(mModule, "GetGameboardDimensions", e.GetGameboardDimensions);
    bind(mModule, "GetMaxDisplayDimensions", e.GetMaxDisplayDimensions);
    bind(mModule, "GetControllerState", e.GetControllerState);
    bind(mModule, "GetWandAvailability", e.GetWandAvailability);
    bind(mModule, "ScanForWands", e.ScanForWands);
    bind(mModule, "SwapWandHandedness", e.SwapWandHandedness);
    bind(mModule, "SetRumbleMotor", e.SetRumbleMotor);
    // UnityPluginLoad is optional: load succeeds without calling it.
    if (e.UnityPluginLoad) e.UnityPluginLoad(&gRegistry);
    return {};
}

void Engine::unload(bool callUnityPluginUnload) {
    if (!mModule) return;
    // Drains the render queue first, so no queued event calls into code about to be freed.
    finishRendering();
    if (callUnityPluginUnload && mExports.UnityPluginUnload) mExports.UnityPluginUnload();
    FreeLibrary(std::exchange(mModule, nullptr));
    // Clears the exports so no pointer into the freed module remains callable.
    mExports = {};
}

void Engine::setRenderer(int renderer) {
    std::lock_guard lock(mMutex);
    mOptions.renderer = renderer;
}

void Engine::fireDeviceEvent(int eventType) {
    // Copied under mMutex and called without it, so a callback may register or unregister
    // callbacks, which take mMutex, without deadlock.
    std::vector<DeviceEventCallback> callbacks;
    {
        std::lock_guard lock(mMutex);
        callbacks = mCallbacks;
    }
    for (DeviceEventCallback callback : callbacks) callback(eventType);
}

std::size_t Engine::deviceEventCallbacks() const {
    std::lock_guard lock(mMutex);
    return mCallbacks.size();
}

int Engine::interfaceQueries(const InterfaceId& id) const {
    std::lock_guard lock(mMutex);
    auto found = mQueries.find(id);
    // An unknown id reads as 0 and is not inserted.
    return found == mQueries.end() ? 0 : found->second;
}

void Engine::issueDeviceEvent(int eventType) {
    // The lambda captures nothing, so it converts to a plain RenderEventFunction, and finds the
    // engine through gEngine.
    issueRenderEvent(
        [](int type) {
            if (Engine* engine = gEngine) engine->fireDeviceEvent(type);
        },
        eventType);
}

void Engine::issueRenderEvent(RenderEventFunction function, int eventId) {
    {
        std::lock_guard lock(mRenderMutex);
        mRenderQueue.emplace_back(function, eventId);
    }
    mRenderWake.notify_all();
}

void Engine::finishRendering() {
    std::unique_lock lock(mRenderMutex);
    // An event already popped but still running leaves the queue empty, so mRendering must also be
    // false before this returns.
    mRenderWake.wait(lock, [&] { return mRenderQueue.empty() && !mRendering; });
}

std::uint64_t Engine::renderEventsStarted() const {
    std::lock_guard lock(mRenderMutex);
    return mRenderStarted;
}

std::uint64_t Engine::renderEventsFinished() const {
    std::lock_guard lock(mRenderMutex);
    return mRenderFinished;
}

void Engine::renderLoop() {
    std::unique_lock lock(mRenderMutex);
    for (;;) {
        mRenderWake.wait(lock, [&] { return mRenderStop || !mRenderQueue.empty(); });
        // Returns only when stop is set and the queue is empty, so events queued before stop still
        // run.
        if (mRenderQueue.empty()) return;
        auto [function, eventId] = mRenderQueue.front();
        mRenderQueue.pop_front();
        mRendering = true;
        ++mRenderStarted;
        // Released during the event so it may issue further render events, and the counters can be
        // read meanwhile.
        lock.unlock();
        function(eventId);
        lock.lock();
        mRendering = false;
        ++mRenderFinished;
        // Wakes finishRendering's waiters, who recheck the queue and mRendering.
        mRenderWake.notify_all();
    }
}

void* Engine::getInterface(InterfaceId id) {
    Engine* engine = gEngine;
    if (!engine) return nullptr;
    {
        std::lock_guard lock(engine->mMutex);
        // Every query is counted, including those answered with null.
        ++engine->mQueries[id];
    }
    if (id == kGraphicsInterface) return &gGraphics;
    if (id == kD3D11Interface) return &gD3D11;
    return nullptr;
}

int Engine::getRenderer() {
    Engine* engine = gEngine;
    if (!engine) return 0;
    std::lock_guard lock(engine->mMutex);
    return engine->mOptions.renderer;
}

void Engine::registerDeviceEventCallback(DeviceEventCallback callback) {
    if (Engine* engine = gEngine) {
        std::lock_guard lock(engine->mMutex);
        engine->mCallbacks.push_back(callback);
    }
}

void Engine::unregisterDeviceEventCallback(DeviceEventCallback callback) {
    if (Engine* engine = gEngine) {
        std::lock_guard lock(engine->mMutex);
        auto& callbacks = engine->mCallbacks;
        // Removes every registration of this callback, not just the first.
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    }
}

ID3D11Device* Engine::getDevice() {
    Engine* engine = gEngine;
    return engine ? engine->mDevice.get() : nullptr;
}

StderrCapture::StderrCapture() {
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    // GetTempFileNameW with 0 creates the empty file itself, so _wopen needs no create flag.
    if (GetTempPathW(MAX_PATH, folder) && GetTempFileNameW(folder, L"err", 0, path)) mPath = path;
    // Flushed first so text buffered before the capture still goes to the original stderr.
    std::fflush(stderr);
    mFile = _wopen(mPath.c_str(), _O_RDWR | _O_BINARY | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (mFile < 0) return;
    // The original descriptor 2, restored by the destructor.
    mSaved = _dup(2);
    _dup2(mFile, 2);
}

StderrCapture::~StderrCapture() {
    // Flushed so buffered text reaches the file before descriptor 2 is restored.
    std::fflush(stderr);
    if (mSaved >= 0) {
        _dup2(mSaved, 2);
        _close(mSaved);
    }
    if (mFile >= 0) _close(mFile);
    if (!mPath.empty()) DeleteFileW(mPath.c_str());
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::string out;
    if (mFile < 0) return out;
    // Opened anew by path, sharing writes, because descriptor 2 still holds the file; each call
    // reads from the start, so it returns everything captured so far.
    const HANDLE file = CreateFileW(mPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return out;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) out.append(buffer, read);
    CloseHandle(file);
    return out;
}

int StderrCapture::count(const std::string& needle) const {
    const std::string all = text();
    int n = 0;
    // The search resumes after each match, so overlaps are not counted: "aa" occurs once in "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace standins::unity
