// Feeds arbitrary bytes to the string-descriptor decoder from a buffer of exactly
// the input's size, and checks that what comes out is well-formed UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/usb/usb.h"

namespace {
bool wellFormedUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        i += n;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto text = usb::decodeStringDescriptor(bytes);
    if (text && (!wellFormedUtf8(*text) || text->size() > 2 * size)) __builtin_trap();
    return 0;
}
