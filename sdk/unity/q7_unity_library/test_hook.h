// Points in the plug-in where a test can run code of its own, to force an order
// of the engine's script thread and render thread that timing alone would only
// give now and then. The hook is a function pointer, null unless a test sets it:
// the test build of the plug-in (VantrelUnityHooked.dll, never shipped) exports
// SetTestHook for that; VantrelUnity.dll exports nothing of it. A hook may
// throw, to make the export it runs in fail there.
#pragma once

namespace vantrel::unity {

enum class TestPoint : int {
    // Render thread, inside a render event: a reference to the glasses has been
    // handed back for the script thread to drop, and the lock on that list let go.
    HandedBack = 1,
    // Render thread: a render event finds the render mutex taken and is about to
    // wait for it.
    RenderEventWaits = 2,
    // Script thread, in UnityPluginUnload: about to take a record out of the ring.
    UnloadDrainsRing = 3,
    // Render thread, inside a render event: the glasses a frame submission found
    // lost are no longer the connected ones.
    GlassesDropped = 4,
    // Script thread: an export has dropped what the render thread handed back
    // before it, and its own work is about to begin.
    ExportBegins = 5,
};

using TestHook = void (*)(TestPoint point);

}  // namespace vantrel::unity
