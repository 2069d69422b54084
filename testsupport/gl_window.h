// An application's OpenGL window for GL tests, made through the window library
// and the GL loader the test links, with nothing of the client library: whether
// the test run has a display, the window library's last error, and a hidden
// window with a GL 4.5 core context, current on the calling thread with the
// entry points loaded for it.
#pragma once

#include <cstdlib>
#include <string>

#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace testsupport {

inline bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// The description of the window library's last error on this thread, for a
// failure message; empty when there was none.
inline std::string lastGlfwError() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "";
}

// An application's OpenGL window of its own, made on the calling thread as the
// library makes its context without a share window, and current there with the
// GL entry points loaded for it; null when it cannot be made.
inline GLFWwindow* makeApplicationGlWindow() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(16, 16, "application", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window == nullptr) return nullptr;
    glfwMakeContextCurrent(window);
    if (gladLoadGLES2(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress)) == 0) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

}  // namespace testsupport
