/*
 * Converts between the flat API's C records and the host and glasses packets. Each function only
 * reads its arguments and returns or writes a record, with no shared state.
 */
#include "sdk/native/glasses_records.h"

#include <algorithm>
#include <cstring>

#include "sdk/native/semantic_version.h"
#include "sdk/native/text_utils.h"

namespace vantrel::details {

host::proto::HmdLockRequest0Packet buildLockRequest(const std::string& glassesId, const Q7_ClientInfo& clientInfo,
                                                    std::uint64_t processId) {
    // Starting from the release request shares its id handling, so both packets name the glasses
    // the same way.
    host::proto::HmdLockRequest0Packet request = buildReleaseRequest(glassesId);
    request.processId = processId;
    request.clientByte = clientInfo.clientByte;
    host::proto::setTextField(request.libraryVersion, truncateString(libraryVersion().toString()));
    // Each client text is read only up to its own length field.
    const auto text = [](const Q7_String& s) { return copyFixedString(s.buffer, s.length); };
    host::proto::setTextField(request.displayName, text(clientInfo.displayName));
    host::proto::setTextField(request.applicationId, text(clientInfo.applicationId));
    host::proto::setTextField(request.applicationVersion, text(clientInfo.applicationVersion));
    request.clientValue = clientInfo.clientValue;
    return request;
}

host::proto::HmdLockRequest0Packet buildReleaseRequest(const std::string& glassesId) {
    host::proto::HmdLockRequest0Packet request{};
    host::proto::setTextField(request.glassesId, glassesId);
    return request;
}

std::string glassesIdFromText(const Q7_String& text) {
    // With length 40 and a NUL at index 3 the id has 3 characters; with length 40 and no NUL it is
    // the first 31 characters.
    const std::size_t limit = std::min<std::size_t>(text.length, kMaxIdChars);
    const void* nul = std::memchr(text.buffer, 0, limit);
    return std::string(text.buffer, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.buffer) : limit);
}

void writeIdentifier(const std::string& id, Q7_String& out) {
    const std::size_t n = std::min(id.size(), kMaxIdChars);
    std::memcpy(out.buffer, id.data(), n);
    out.buffer[n] = '\0';
    // The length is recounted with strlen, so an id holding a NUL reports only the characters
    // before it; out.buffer must hold at least 32 bytes.
    out.length = static_cast<std::uint32_t>(std::strlen(out.buffer));
}

Q7_HmdPose toHmdPose(const std::optional<hmd::client::GlassesPose>& pose) {
    Q7_HmdPose out{};
    if (!pose) return out;
    out.timestamp = pose->time;
    out.position[0] = pose->position.x;
    out.position[1] = pose->position.y;
    out.position[2] = pose->position.z;
    out.rotation[0] = pose->rotation.w;
    out.rotation[1] = pose->rotation.x;
    out.rotation[2] = pose->rotation.y;
    out.rotation[3] = pose->rotation.z;
    // Any kind other than long, including none, is reported as square.
    out.gameboardType = pose->gameboardKind == Q7_GAMEBOARD_LONG ? Q7_GAMEBOARD_LONG : Q7_GAMEBOARD_SQUARE;
    return out;
}

void toSenderRotation(const float (&wxyz)[4], float (&xyzw)[4]) {
    xyzw[0] = wxyz[1];
    xyzw[1] = wxyz[2];
    xyzw[2] = wxyz[3];
    // For example, w, x, y, z = 1, 0, 0, 0 becomes x, y, z, w = 0, 0, 0, 1.
    xyzw[3] = wxyz[0];
}

Q7_Result gameboardSize(int type, Q7_GameboardSize* out) {
    if (type == Q7_GAMEBOARD_NONE) return Q7_ERROR_INVALID_ARGUMENT;
    // Unknown types return success before out is checked, so a null out is accepted for them.
    if (type != Q7_GAMEBOARD_SQUARE && type != Q7_GAMEBOARD_LONG) return Q7_SUCCESS;
    if (out == nullptr) return Q7_ERROR_INVALID_ARGUMENT;
    out->extentX = 0.7f;
    out->extentY = type == Q7_GAMEBOARD_LONG ? 0.96667f : 0.7f;
    out->extentZ = 0.05f;
    return Q7_SUCCESS;
}

}  // namespace vantrel::details
