/*
 * Gives WindowOwner fixed answers: an empty owner for each new window, every calling thread as
 * owner, and the library always having the window.
 */
#include "hmd/client/gl/window_owner.h"

namespace hmd::client::gl {

WindowOwner WindowOwner::ofNewWindow(GLFWwindow*) noexcept { return {}; }
bool WindowOwner::isCallingThread() const noexcept { return true; }
bool WindowOwner::libraryHas(GLFWwindow*) const noexcept { return true; }

}  // namespace hmd::client::gl
