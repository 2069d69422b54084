// What is current is WGL's: the window library's record is set right first, then
// the system's current context is made what it was, should the record not say it.
#include "hmd/client/gl/current_context.h"

#include <windows.h>

#include <system_error>

#include "logg/log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace hmd::client::gl {

CurrentContext CurrentContext::ofCallingThread() {
    CurrentContext taken;
    taken.mWindow = glfwGetCurrentContext();
    taken.mContext = wglGetCurrentContext();
    taken.mDevice = taken.mContext != nullptr ? wglGetCurrentDC() : nullptr;
    return taken;
}

void CurrentContext::release() {
    glfwMakeContextCurrent(nullptr);
    // Made current by another copy of the library, which this one does not know.
    if (wglGetCurrentContext() != nullptr) wglMakeCurrent(nullptr, nullptr);
}

void CurrentContext::restore() const {
    // This copy's own context, or none: its record then says nothing is current,
    // and a context of its own that was current here is let go of.
    glfwMakeContextCurrent(mWindow);
    const auto context = static_cast<HGLRC>(mContext);
    const auto device = static_cast<HDC>(mDevice);
    if (wglGetCurrentContext() == context && (context == nullptr || wglGetCurrentDC() == device)) return;
    if (!wglMakeCurrent(device, context)) {
        logg::logError(LOGG_HERE, std::error_code(static_cast<int>(GetLastError()), std::system_category()),
                       "failed to make the caller's GL context current again");
    }
}

}  // namespace hmd::client::gl
