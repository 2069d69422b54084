#include "hmd/client/gl/window_owner.h"

namespace hmd::client::gl {

WindowOwner WindowOwner::ofNewWindow(GLFWwindow*) noexcept { return {}; }
WindowOwner::~WindowOwner() = default;
bool WindowOwner::isCallingThread() const noexcept { return true; }
bool WindowOwner::hasEnded() const noexcept { return false; }
bool WindowOwner::libraryHas(GLFWwindow*) const noexcept { return true; }

}  // namespace hmd::client::gl
