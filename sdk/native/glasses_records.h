// The flat API's conversions between its C records and what the host link and
// the glasses link speak: the lock and release requests, glasses ids in and out
// of Q7_String, the pose record, the eye rotations of a frame record and the
// game-board sizes. Nothing here touches the API's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hmd/client/glasses_pose.h"
#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

// A glasses id holds at most this many characters (its 32-byte field's text part).
inline constexpr std::size_t kMaxIdChars = host::proto::kIdFieldSize - 1;

// The lock request for a pair of glasses: the id cut at its first NUL and at 31
// characters, the library's version, the client information's three texts
// (each cut at its own length, a NUL and 260 characters), its byte and value.
host::proto::HmdLockRequest0Packet buildLockRequest(const std::string& glassesId, const Q7_ClientInfo& clientInfo,
                                                    std::uint64_t processId);

// The release request: the id as in the lock request, every other field zero.
host::proto::HmdLockRequest0Packet buildReleaseRequest(const std::string& glassesId);

// The id a caller's text names: at most min(length, 31) characters, cut at a NUL.
std::string glassesIdFromText(const Q7_String& text);

// Writes at most 31 characters of the id and a NUL; length counts the
// characters before the first NUL.
void writeIdentifier(const std::string& id, Q7_String& out);

// The pose record of a glasses pose: rotation reordered to w, x, y, z and the
// game-board kind mapped (2 stays 2, anything else is 1); all zero without a pose.
Q7_HmdPose toHmdPose(const std::optional<hmd::client::GlassesPose>& pose);

// A frame record's eye rotation (w, x, y, z) as the frame sender takes it (x, y, z, w).
void toSenderRotation(const float (&wxyz)[4], float (&xyzw)[4]);

// The board's extents for types 1 and 2. Q7_ERROR_INVALID_ARGUMENT for type 0,
// and for types 1 and 2 without a record; Q7_SUCCESS, writing nothing, for any
// other type.
Q7_Result gameboardSize(int type, Q7_GameboardSize* out);

}  // namespace vantrel::details
