// The GL error category: glGetError's codes as std::error_code values, and the
// check that reads the pending one. Nothing here logs.
#pragma once

#include <system_error>

#include "core/errors.h"

namespace gl {

enum class Error : int {
    InvalidEnum = 0x0500,
    InvalidValue = 0x0501,
    InvalidOperation = 0x0502,
    OutOfMemory = 0x0505,
    InvalidFramebufferOperation = 0x0506,
};

}  // namespace gl
CORE_DECLARE_ERROR_ENUM(gl, Error)

namespace gl {

// The pending GL error of the current context as a code of the "gl" category;
// no error gives value 0 of the system category, which tests false.
std::error_code checkError();

// For a GL call that has failed: the pending GL error, or internal error 1 when
// GL reports none, so that the failure never reads as success.
std::error_code failureCode();

}  // namespace gl
