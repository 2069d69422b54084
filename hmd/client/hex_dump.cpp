/*
 * Renders a byte span as hex text, either as one run of bytes or as rows of 16 that start with an
 * offset, get an extra space after every four bytes and end with a column of printable characters;
 * bytes past the limit are counted at the end, and the {fmt} formatter in the header calls this
 * with the spec it parsed.
 */
#include "hmd/client/hex_dump.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace hmd::client {

std::string formatHexDump(std::span<const std::uint8_t> bytes, const HexDumpSpec& spec) {
    // A limit of 0, or one larger than the span, shows every byte.
    const std::size_t shown = spec.limit ? std::min(spec.limit, bytes.size()) : bytes.size();
    // The per-byte format: two hex digits in the requested case, then a space when spaced.
    const std::string byteFormat =
        fmt::format("{{:02{0}}}{1}", spec.upper ? 'X' : 'x', spec.spaced ? " " : "");

    fmt::memory_buffer out;
    auto inserter = std::back_inserter(out);
    std::string characters;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t column = i % 16;
        if (spec.rows && column == 0) {
            fmt::format_to(inserter, "{:08X} | ", i);
            characters.clear();
        }
        fmt::format_to(inserter, fmt::runtime(byteFormat), bytes[i]);
        if (!spec.rows) continue;

        // Bytes that std::isprint rejects show as '.' in the character column.
        characters.push_back(std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.');
        if (column % 4 == 3 && column != 15) {
            out.push_back(' ');
            characters.push_back(' ');
        }
        const bool last = i + 1 == shown;
        if (column == 15) {
            fmt::format_to(inserter, "| {}", characters);
            if (!last) out.push_back('\n');
        } else if (last) {
            const std::size_t r = 16 - shown % 16;
            // With spaced bytes and 5 shown, r is 11 missing bytes, which need 33 columns plus 2
            // group spaces, so pad is 35 and the closing '|' lines up with the one in full rows.
            const std::size_t pad = 3 * r + (r + 3) / 4 - 1;
            fmt::format_to(inserter, "{0: ^{1}}| {2} [{3}]", "", pad, characters, pad);
        }
    }
    if (shown < bytes.size()) {
        if (spec.rows) {
            fmt::format_to(inserter, "\n-------- | +{} bytes", bytes.size() - shown);
        } else {
            fmt::format_to(inserter, "(+{} bytes)", bytes.size() - shown);
        }
    }
    return fmt::to_string(out);
}

}  // namespace hmd::client
