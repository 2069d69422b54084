/*
 * Turns a USB string descriptor into UTF-8. Byte 0 gives the length, and from byte 2 on come
 * little-endian UTF-16 units. Surrogate pairs are joined into one code point. A lone surrogate
 * becomes U+FFFD.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "utils/usb/usb.h"

namespace usb {
namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

core::Result<std::string> decodeStringDescriptor(std::span<const std::uint8_t> bytes) {
    // Without the two header bytes there is nothing to decode, and the call returns
    // not_enough_memory.
    if (bytes.size() < 2) return std::errc::not_enough_memory;
    // bLength is capped at the bytes actually present, and an odd limit drops its last byte. For
    // example, bLength 20 with 6 bytes gives limit 6 and units 2. bLength 5 gives units 5/2-1=1. A
    // bLength of 0 or 1 gives 0 units.
    const std::size_t limit = std::min<std::size_t>(bytes[0], bytes.size());
    const std::size_t units = limit >= 2 ? limit / 2 - 1 : 0;

    std::string out;
    out.reserve(units);
    const std::uint8_t* text = bytes.data() + 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = text[2 * i] | (text[2 * i + 1] << 8);
        // A high surrogate is joined only when another unit follows within the limit and that unit
        // is a low surrogate. Otherwise it falls through to the replacement below.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const std::uint32_t next = text[2 * i + 2] | (text[2 * i + 3] << 8);
            if (next >= 0xDC00 && next < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (unit >= 0xD800 && unit < 0xE000) ? kReplacement : unit);
    }
    return out;
}

}  // namespace usb
