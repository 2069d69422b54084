// The engine's native plug-in interfaces, as far as the plug-in uses them: the
// interface registry it receives at load, the graphics interface (renderer,
// device-event callback), the Direct3D 11 interface (the engine's device), the
// two interface ids, and the shapes of the callbacks it hands the engine.
//
// Each interface is a table of plain function pointers that the engine fills and
// owns; the plug-in only reads them. Only the entries the plug-in calls are
// declared, in the order the engine lays them out. Everything else the engine
// offers plug-ins is left out.
#pragma once

#include <cstdint>

struct ID3D11Device;

// An interface id: two 64-bit halves.
struct UnityInterfaceId {
    std::uint64_t high;
    std::uint64_t low;
};

constexpr bool operator==(const UnityInterfaceId& a, const UnityInterfaceId& b) {
    return a.high == b.high && a.low == b.low;
}

// Any interface, before it is cast to the table its id names.
struct IUnityInterface;

// The engine's registry of interfaces, handed to UnityPluginLoad.
struct IUnityInterfaces {
    // The interface with the given id, or null when the engine has none.
    IUnityInterface* (*getInterface)(UnityInterfaceId id);
};

// The renderer the engine draws with.
enum UnityRenderer : int {
    UnityRendererD3D11 = 2,
    UnityRendererVulkan = 21,
};

// What happens to the engine's graphics device.
enum UnityGfxDeviceEventType : int {
    UnityGfxDeviceEventInitialize = 0,
    UnityGfxDeviceEventShutdown = 1,
    UnityGfxDeviceEventBeforeReset = 2,
    UnityGfxDeviceEventAfterReset = 3,
};

using UnityDeviceEventCallback = void (*)(UnityGfxDeviceEventType eventType);

// The engine's graphics interface.
struct IUnityGraphics {
    UnityRenderer (*getRenderer)();
    void (*registerDeviceEventCallback)(UnityDeviceEventCallback callback);
    void (*unregisterDeviceEventCallback)(UnityDeviceEventCallback callback);
};

// The engine's Direct3D 11 interface: its device, when it draws with one.
struct IUnityGraphicsD3D11 {
    ID3D11Device* (*getDevice)();
};

inline constexpr UnityInterfaceId kUnityGraphicsId{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};
inline constexpr UnityInterfaceId kUnityGraphicsD3D11Id{0xAAB37EF87A87D748ULL, 0xBF76967F07EFB177ULL};

// A render event: the engine calls it on its render thread with the event id
// the script issued it with.
using UnityRenderEventFunction = void (*)(int eventId);
