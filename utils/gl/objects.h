// Owners of GL object names. Each owner deletes its object with the matching GL
// call when it is dropped or reset, on the context current on the calling thread,
// which must belong to the share group that made the object. The name 0 is never
// deleted; release() hands the duty to delete over to the caller.
//
// The creators return the owner inside a core::Result. They do not log. Names
// from glGen* are taken as they come; glCreateShader and glCreateProgram fail on 0.
#pragma once

#include <utility>

#include "core/result.h"
#include "utils/gl/gl.h"

namespace gl {

template <typename Deleter>
class [[nodiscard]] ObjectName {
public:
    ObjectName() noexcept = default;
    explicit ObjectName(GLuint name) noexcept : mName(name) {}
    ObjectName(ObjectName&& other) noexcept : mName(std::exchange(other.mName, 0)) {}
    ObjectName& operator=(ObjectName&& other) noexcept {
        if (this != &other) reset(std::exchange(other.mName, 0));
        return *this;
    }
    ObjectName(const ObjectName&) = delete;
    ObjectName& operator=(const ObjectName&) = delete;
    ~ObjectName() { reset(); }

    GLuint get() const noexcept { return mName; }
    explicit operator bool() const noexcept { return mName != 0; }
    // Gives up ownership: the caller deletes the object.
    [[nodiscard]] GLuint release() noexcept { return std::exchange(mName, 0); }
    void reset(GLuint name = 0) noexcept {
        const GLuint old = std::exchange(mName, name);
        if (old != 0) Deleter{}(old);
    }

private:
    GLuint mName = 0;
};

namespace detail {
struct DeleteTexture {
    void operator()(GLuint n) const { glDeleteTextures(1, &n); }
};
struct DeleteBuffer {
    void operator()(GLuint n) const { glDeleteBuffers(1, &n); }
};
struct DeleteFramebuffer {
    void operator()(GLuint n) const { glDeleteFramebuffers(1, &n); }
};
struct DeleteVertexArray {
    void operator()(GLuint n) const { glDeleteVertexArrays(1, &n); }
};
struct DeleteShader {
    void operator()(GLuint n) const { glDeleteShader(n); }
};
struct DeleteProgram {
    void operator()(GLuint n) const { glDeleteProgram(n); }
};
}  // namespace detail

using Texture = ObjectName<detail::DeleteTexture>;
using Buffer = ObjectName<detail::DeleteBuffer>;
using Framebuffer = ObjectName<detail::DeleteFramebuffer>;
using VertexArray = ObjectName<detail::DeleteVertexArray>;
using Shader = ObjectName<detail::DeleteShader>;
using Program = ObjectName<detail::DeleteProgram>;

core::Result<Texture> createTexture();
core::Result<Buffer> createBuffer();
core::Result<Framebuffer> createFramebuffer();
core::Result<VertexArray> createVertexArray();
// 0 from GL is a failure carrying the pending GL error (internal error 1 when none).
core::Result<Program> createProgramObject();
core::Result<Shader> createShaderObject(GLenum type);

}  // namespace gl
