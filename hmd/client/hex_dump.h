// hmd::client::HexDump: a byte span that {fmt} prints as a hex dump, for log
// lines about packets that could not be handled.
//
// Format letters: digits give a byte limit, '#' adds offsets, rows
// of 16 bytes and a character column, ' ' separates the bytes, 'x' or 'X' picks
// the hex case. "{: #x}" prints rows such as
//   00000000 | 41 42 43 44  45 ... | ABCD EFGH IJKL MNOP
// and closes a last, partial row with padding so that its '|' lines up, followed
// by the pad width in brackets. Bytes past a limit are counted, not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

namespace hmd::client {

struct HexDump {
    std::span<const std::uint8_t> bytes;
};

struct HexDumpSpec {
    std::size_t limit = 0;  // 0: no limit
    bool rows = false;      // '#'
    bool spaced = false;    // ' '
    bool upper = false;     // 'X'
};

std::string formatHexDump(std::span<const std::uint8_t> bytes, const HexDumpSpec& spec);

}  // namespace hmd::client

template <>
struct fmt::formatter<hmd::client::HexDump> {
    hmd::client::HexDumpSpec spec;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        for (; it != ctx.end() && *it != '}'; ++it) {
            const char c = *it;
            if (c >= '0' && c <= '9') {
                spec.limit = spec.limit * 10 + static_cast<std::size_t>(c - '0');
            } else if (c == '#') {
                spec.rows = true;
            } else if (c == ' ') {
                spec.spaced = true;
            } else if (c == 'x') {
                spec.upper = false;
            } else if (c == 'X') {
                spec.upper = true;
            } else {
                throw fmt::format_error("invalid hex dump format");
            }
        }
        return it;
    }

    template <typename Ctx>
    auto format(const hmd::client::HexDump& dump, Ctx& ctx) const {
        const std::string text = hmd::client::formatHexDump(dump.bytes, spec);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
