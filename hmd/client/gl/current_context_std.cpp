// With one copy of the window library in the process, its record is what is
// current.
#include "hmd/client/gl/current_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace hmd::client::gl {

CurrentContext CurrentContext::ofCallingThread() {
    CurrentContext taken;
    taken.mWindow = glfwGetCurrentContext();
    return taken;
}

void CurrentContext::release() { glfwMakeContextCurrent(nullptr); }

void CurrentContext::restore() const { glfwMakeContextCurrent(mWindow); }

}  // namespace hmd::client::gl
