// No exception may cross the flat C interface: the body of every q7_ function
// runs inside guarded(), which turns a failure of the standard library (out of
// memory, no thread) into the internal error.
#pragma once

#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

template <typename F>
Q7_Result guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return Q7_ERROR_INTERNAL;
    }
}

}  // namespace vantrel::details
