/*
 * One helper serves the four glGen* kinds by asking for a single name and wrapping it; the two
 * glCreate* makers check for 0 and then return failureCode(), so no empty owner reaches the
 * caller.
 */
#include "utils/gl/objects.h"

#include "utils/gl/error.h"

namespace gl {

namespace {
template <typename Name, typename Gen>
core::Result<Name> generate(Gen gen) {
    // Starts at 0 so that if gen writes nothing, the owner holds 0 and deletes nothing.
    GLuint name = 0;
    gen(1, &name);
    return Name(name);
}
}  // namespace

core::Result<Texture> createTexture() { return generate<Texture>(glGenTextures); }
core::Result<Buffer> createBuffer() { return generate<Buffer>(glGenBuffers); }
core::Result<Framebuffer> createFramebuffer() { return generate<Framebuffer>(glGenFramebuffers); }
core::Result<VertexArray> createVertexArray() { return generate<VertexArray>(glGenVertexArrays); }

core::Result<Program> createProgramObject() {
    const GLuint name = glCreateProgram();
    if (name == 0) return failureCode();
    return Program(name);
}

core::Result<Shader> createShaderObject(GLenum type) {
    const GLuint name = glCreateShader(type);
    if (name == 0) return failureCode();
    return Shader(name);
}

}  // namespace gl
