// Writes the glasses of a GetConnectedDevices0 reply into a caller's buffer in
// the list form of q7_sysListHmd: each id NUL-terminated, then one more NUL.
#pragma once

#include <cstdint>

#include "host/proto/proto.h"

namespace vantrel::details {

// Q7_SUCCESS, or Q7_ERROR_BUFFER_OVERFLOW with the ids that fitted left in the
// buffer (without the list's final NUL). Lists entries of kind 2 and 3 among the
// first four; each id needs its full length plus two bytes of room when it is
// written, though at most 31 characters of it are written.
int writeGlassesList(const host::proto::GetConnectedDevices0Packet& reply, char* buffer, std::uint32_t size);

}  // namespace vantrel::details
