// The GL entry points, as filled in by the generated loader. Code of this project
// includes this header rather than any system GL header; the loader itself runs
// once per process (see hmd/client/gl/glfw_context).
#pragma once

#include <glad/gl.h>
