// A GL context that a thread can make current and give up again. The frame
// sender thread works in one of these while the application's own context runs
// the packing shader.
#pragma once

#include "core/result.h"

namespace hmd::client::gl {

class Context {
public:
    virtual ~Context() = default;
    // Makes this context current on the calling thread.
    virtual core::Result<void> makeCurrent() = 0;
    // Leaves the calling thread without a current context.
    virtual core::Result<void> makeUncurrent() = 0;
    using ReleaseFunction = core::Result<void> (*)();
    // A free function that leaves the calling thread without a current context.
    virtual ReleaseFunction getReleaseFunction() = 0;
};

}  // namespace hmd::client::gl
