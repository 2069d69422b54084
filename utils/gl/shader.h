// Building shaders and programs on the current GL context. A compile or link
// failure is logged once with the driver's log and returned as internal error 1;
// the steps above add one line each naming what failed. Everything made before a
// failure is deleted before it is returned.
#pragma once

#include <string>

#include "core/result.h"
#include "utils/gl/objects.h"

namespace gl {

// A compiled shader object of the given type.
core::Result<Shader> compileShader(GLenum type, const std::string& source);
// Links a program the caller owns; the program is kept on failure.
core::Result<void> linkProgram(GLuint program);
// A linked program with one compute stage.
core::Result<Program> createComputeProgram(const std::string& source);
// A linked program with a vertex and a fragment stage; an empty source leaves its
// stage out.
core::Result<Program> createProgram(const std::string& vertexSource, const std::string& fragmentSource);

}  // namespace gl
