// The API's record of one reserved pair of glasses, held by shared pointer in the
// glasses table and, for the length of a call, by the call. The glasses link
// (the opened interface and the frame sender) hangs on it once that link exists.
#pragma once

#include <string>

#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

struct ReservedGlasses {
    std::string id;  // at most 31 characters
    Q7_ClientInfo clientInfo{};
    bool connected = false;
};

}  // namespace vantrel::details
