// Feeds a wand stream's worth of messages to the wand event decoder: the input
// is a run of chunks, each a length byte and that many message bytes (each
// message copied into a buffer of exactly its size). Checks what every event
// must be whatever the bytes: a decode error exactly for a message shorter than
// 83 bytes, a desync exactly when the sequence breaks, padding and the groups
// whose validity byte is 0 left zero.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "sdk/native/wand_events.h"
#include "testsupport/fuzz_input.h"

namespace {

bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

void check(bool condition) {
    if (!condition) std::abort();
}

void checkEvent(const Q7_WandStreamEvent& e) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&e);
    check(allZero(bytes + 1, 3));        // padding after wandId
    check(allZero(bytes + 8 + 25, 3));   // padding after the buttons
    const Q7_WandReport& r = e.report;
    if (e.type != Q7_WAND_EVENT_REPORT) {
        check(allZero(&r, sizeof r));
        return;
    }
    check(r.analogValid <= 1 && r.batteryValid <= 1 && r.buttonsValid <= 1 && r.poseValid <= 1);
    if (!r.analogValid) check(allZero(r.analog, sizeof r.analog));
    if (!r.batteryValid) check(r.battery == 0);
    if (!r.buttonsValid) check(allZero(r.buttons, sizeof r.buttons));
    for (auto b : r.buttons) check(b <= 1);
    if (!r.poseValid) {
        check(allZero(r.rotation, sizeof r.rotation) && allZero(r.position1, sizeof r.position1) &&
              allZero(r.position2, sizeof r.position2) && allZero(r.position3, sizeof r.position3));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::FuzzInput input(data, size);
    std::optional<std::uint64_t> expected;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(input.data()[at], size - at - 1);
        const auto message = std::make_unique<std::uint8_t[]>(length ? length : 1);
        std::memcpy(message.get(), input.data() + at + 1, length);
        at += 1 + length;

        const std::optional<std::uint64_t> before = expected;
        Q7_WandStreamEvent event;
        std::memset(&event, 0xEE, sizeof event);
        const Q7_Result result = vantrel::details::wandEventFromMessage(message.get(), length, expected, event);
        if (length < 83) {
            check(result == Q7_ERROR_DECODE && expected == before);
            continue;
        }
        check(result == Q7_SUCCESS);
        std::uint64_t sequence = 0;
        for (int b = 7; b >= 0; --b) sequence = (sequence << 8) | message[1 + b];
        check(expected == sequence + 1);
        check(event.wandId == message[0]);
        check((event.type == Q7_WAND_EVENT_DESYNC) == (before && *before != sequence));
        check(event.type >= Q7_WAND_EVENT_CONNECT && event.type <= Q7_WAND_EVENT_REPORT);
        checkEvent(event);
    }
    return 0;
}
