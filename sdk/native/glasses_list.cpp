/*
 * Copies the ids of glasses entries from a connected-devices reply into a caller's buffer, as a
 * list of NUL-terminated ids closed by one extra NUL.
 */
#include "sdk/native/glasses_list.h"

#include <algorithm>
#include <cstring>

#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

int writeGlassesList(const host::proto::GetConnectedDevices0Packet& reply, char* buffer, std::uint32_t size) {
    constexpr std::size_t kMaxIdChars = host::proto::kIdFieldSize - 1;
    const int count = std::min<int>(reply.count, host::proto::GetConnectedDevices0Packet::kMaxDevices);
    std::size_t remaining = size;
    char* out = buffer;
    for (int i = 0; i < count; ++i) {
        const auto& device = reply.devices[i];
        if (device.kind != 2 && device.kind != 3) continue;
        const std::size_t length = host::proto::textFieldView(device.id).size();
        // Each id needs length + 2 bytes, for its own NUL and the list's final NUL. With 10 bytes
        // left, an 8-character id fits and leaves 1, while a 9-character id overflows. Testing
        // remaining == 0 first keeps remaining - 1 from wrapping.
        if (remaining == 0 || length >= remaining - 1) return Q7_ERROR_BUFFER_OVERFLOW;
        const std::size_t written = std::min(length, kMaxIdChars);
        std::memcpy(out, device.id, written);
        out[written] = '\0';
        out += written + 1;
        remaining -= written + 1;
    }
    if (remaining == 0) return Q7_ERROR_BUFFER_OVERFLOW;
    *out = '\0';
    return Q7_SUCCESS;
}

}  // namespace vantrel::details
