// The plug-in DLL's entry point: it keeps the DLL mapped until the process ends,
// and lets the process end without tearing the DLL's state down.
//
// The threads the DLL starts (the service client's listener, the glasses'
// reader and clock threads, the frame sender, the wand thread) can neither be
// joined while the loader holds its lock, as it does while it unloads a DLL, nor
// be left running in code that has been unmapped. So an engine that frees the
// DLL without unloading the plug-in first must find it still there: the DLL
// pins itself when it is loaded, and UnityPluginUnload is where the plug-in
// gives back what it holds, joining its threads outside the loader lock.
//
// At process exit the other threads have already been ended wherever they
// were, possibly inside a wait on a condition variable or holding a mutex that
// the state's destructors would then wait on for ever. Nothing of that state
// outlives the process anyway (its handles are closed and its memory freed with
// the process), so the DLL's exit-time destructors are not run then: the entry
// point returns before the runtime's own teardown. Every other notification
// goes to the runtime's entry point, which calls DllMain.
#include <windows.h>

#include "logg/log.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

// The DLL's entry point (linked with --entry).
extern "C" BOOL WINAPI VantrelUnityEntry(HANDLE instance, DWORD reason, LPVOID reserved) {
    // A non-null reserved pointer at detach means the process is ending.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
    return DllMainCRTStartup(instance, reason, reserved);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(instance), &self)) {
            logg::logError(LOGG_HERE, std::error_code(static_cast<int>(GetLastError()), std::system_category()),
                           "GetModuleHandleExW failed to pin the plug-in");
        }
    }
    return TRUE;
}
