/*
 * Builds the "gl" error category from a table of glGetError codes and messages, and reads the
 * current context's pending error into a std::error_code of that category.
 */
#include "utils/gl/error.h"

#include "logg/log.h"
#include "utils/gl/gl.h"

namespace {
using Entry = core::TableErrorCategory::Entry;
constexpr Entry kGlErrors[] = {
    {0x0500, "invalid enum"},
    {0x0501, "invalid value"},
    {0x0502, "invalid operation"},
    {0x0505, "out of memory"},
    {0x0506, "invalid framebuffer operation"},
};
}  // namespace

constexpr gl::ErrorErrorCategory::ErrorErrorCategory() noexcept
    : core::TableErrorCategory("gl", kGlErrors, static_cast<int>(std::size(kGlErrors)), "unrecognized gl error") {}

namespace {
// constinit makes the category exist before any dynamic initialization, so get() is valid even
// from other static initializers.
constinit const gl::ErrorErrorCategory gGlErrorCategory;
}  // namespace

const std::error_category& gl::ErrorErrorCategory::get() noexcept { return gGlErrorCategory; }

namespace gl {

std::error_code checkError() {
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) return {};
    return {static_cast<int>(code), ErrorErrorCategory::get()};
}

std::error_code failureCode() {
    const std::error_code code = checkError();
    return code ? code : logg::internalError();
}

}  // namespace gl
