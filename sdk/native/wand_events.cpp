/*
 * Decodes a wand-stream message into the caller's event, and copies the ids out of a wand list
 * reply. The exported stream read passes its stream record's buffer and expected sequence to
 * wandEventFromMessage, which updates the sequence on each decoded message. fillWandEvent then
 * maps the flags, buttons, analog values and pose into the report.
 */
#include "sdk/native/wand_events.h"

#include <cstring>

namespace vantrel::details {
namespace {

// Bits of the message's flags (low byte).
constexpr std::uint64_t kConnected = 1u << 0;
constexpr std::uint64_t kDisconnected = 1u << 1;
constexpr std::uint64_t kButtonsValid = 1u << 2;
constexpr std::uint64_t kPoseValid = 1u << 3;
constexpr std::uint64_t kBatteryValid = 1u << 4;
constexpr std::uint64_t kAnalogValid = 1u << 5;

// Which bit of the message's buttons byte each of the report's eight buttons is.
constexpr int kButtonBits[8] = {7, 6, 5, 2, 1, 3, 0, 4};

void copy3(const float (&from)[3], float (&to)[3]) {
    for (int i = 0; i < 3; ++i) to[i] = from[i];
}

// The event of a message that is in sequence, into a zeroed record.
void fillWandEvent(const host::proto::WandStateStream0Packet& message, Q7_WandStreamEvent& event) {
    const std::uint64_t flags = message.flags;
    // Connect is tested before disconnect, so a message with both bits set gives a connect.
    if (flags & kConnected) {
        event.type = Q7_WAND_EVENT_CONNECT;
        return;
    }
    if (flags & kDisconnected) {
        event.type = Q7_WAND_EVENT_DISCONNECT;
        return;
    }
    event.type = Q7_WAND_EVENT_REPORT;
    Q7_WandReport& report = event.report;
    report.analogValid = (flags & kAnalogValid) ? 1 : 0;
    report.batteryValid = (flags & kBatteryValid) ? 1 : 0;
    report.buttonsValid = (flags & kButtonsValid) ? 1 : 0;
    report.poseValid = (flags & kPoseValid) ? 1 : 0;
    if (report.analogValid) {
        // The analog axes are reordered: report axis 0 takes message axis 2, then message axes 0
        // and 1 follow.
        report.analog[0] = message.analog[2];
        report.analog[1] = message.analog[0];
        report.analog[2] = message.analog[1];
    }
    if (report.batteryValid) report.battery = message.battery;
    if (report.buttonsValid) {
        for (int i = 0; i < 8; ++i) report.buttons[i] = (message.buttons >> kButtonBits[i]) & 1;
    }
    if (report.poseValid) {
        // Rotation is stored w first, then x, y, z.
        report.rotation[0] = message.rotation.w;
        report.rotation[1] = message.rotation.x;
        report.rotation[2] = message.rotation.y;
        report.rotation[3] = message.rotation.z;
        copy3(message.position3, report.position3);
        copy3(message.position2, report.position2);
        copy3(message.position1, report.position1);
    }
}

}  // namespace

Q7_Result wandEventFromMessage(const std::uint8_t* message, std::size_t size,
                               std::optional<std::uint64_t>& expectedSequence, Q7_WandStreamEvent& event) {
    host::proto::WandStateStream0Packet decoded{};
    // Only the bytes of this message: a short one must not be completed from
    // whatever an earlier, longer message left in the buffer.
    if (!host::proto::decodeWandStateStream0Packet(message, static_cast<std::uint32_t>(size), decoded)) {
        return Q7_ERROR_DECODE;
    }
    // This zeroing is what leaves unflagged groups and the connect, disconnect and desync reports
    // all zero.
    std::memset(&event, 0, sizeof event);
    event.wandId = decoded.wandId;
    const bool inStep = !expectedSequence || *expectedSequence == decoded.sequence;
    // Set from the message in both cases; e.g. expecting 5 and receiving 9 gives a desync, and the
    // next message is expected to carry 10.
    expectedSequence = decoded.sequence + 1;
    if (inStep) {
        fillWandEvent(decoded, event);
    } else {
        event.type = Q7_WAND_EVENT_DESYNC;
    }
    return Q7_SUCCESS;
}

Q7_Result takeWandIds(const host::proto::WandDescriptions1Packet& reply, Q7_WandHandle* ids, std::uint8_t capacity,
                      std::uint8_t& count) {
    // Set before the capacity check, so the caller learns how many ids a larger array needs.
    count = reply.count;
    if (reply.count > capacity) return Q7_ERROR_BUFFER_OVERFLOW;
    for (int i = 0; i < reply.count; ++i) ids[i] = reply.wands[i].wandId;
    return Q7_SUCCESS;
}

}  // namespace vantrel::details
