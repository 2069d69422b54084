/*
 * Checks how fmt formats HexDump byte vectors: the " #x" spec gives offset-prefixed rows of
 * sixteen bytes in groups of four with a text column, and other specs give flat hex, uppercase
 * hex, or a capped byte count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmd/client/hex_dump.h"

namespace {

using hmd::client::HexDump;

// Sixteen bytes fill one row and four start a partial one; 0x00 and 0x7F print as dots, the space
// as itself.
const std::vector<std::uint8_t> kTwenty = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                                           'K', 'L', 'M', 'N', 'O', 'P', 0x00, 'a', 0x7F, ' '};

TEST(HexDump, TwentyBytesMakeAFullAndAPartialRow) {
    const std::string expected =
        "00000000 | 41 42 43 44  45 46 47 48  49 4a 4b 4c  4d 4e 4f 50 | ABCD EFGH IJKL MNOP\n"
        "00000010 | 00 61 7f 20  " + std::string(38, ' ') + "| .a.   [38]";
    EXPECT_EQ(fmt::format("{: #x}", HexDump{kTwenty}), expected);
}

TEST(HexDump, RowsLineUpWhateverTheLastRowHolds) {
    for (std::size_t count = 1; count <= 48; ++count) {
        std::vector<std::uint8_t> bytes(count, 0x5A);
        const std::string text = fmt::format("{: #x}", HexDump{bytes});
        // Every row's separator sits in the same column as a full row's.
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string row = text.substr(start, end - start);
            // "00000000 | " is 11 characters, and sixteen bytes at 3 each plus three group gaps
            // make 51, so the separator sits at column 62.
            EXPECT_EQ(row.find("| ", 11), 11u + 51u) << count << ": " << row;
            start = end + 1;
        }
    }
}

TEST(HexDump, SixteenBytesEndWithoutNewline) {
    std::vector<std::uint8_t> bytes(16, 0x30);
    EXPECT_EQ(fmt::format("{: #x}", HexDump{bytes}),
              "00000000 | 30 30 30 30  30 30 30 30  30 30 30 30  30 30 30 30 | 0000 0000 0000 0000");
}

TEST(HexDump, OtherFormats) {
    const std::vector<std::uint8_t> bytes = {0xAB, 0x01, 0xFF};
    EXPECT_EQ(fmt::format("{: x}", HexDump{bytes}), "ab 01 ff ");
    EXPECT_EQ(fmt::format("{:X}", HexDump{bytes}), "AB01FF");
    // A leading number caps the bytes printed; 2 of 3 shown leaves +1, and 20 - 4 leaves +16 on
    // its own row.
    EXPECT_EQ(fmt::format("{:2 x}", HexDump{bytes}), "ab 01 (+1 bytes)");
    EXPECT_EQ(fmt::format("{:4 #x}", HexDump{kTwenty}),
              "00000000 | 41 42 43 44  " + std::string(38, ' ') + "| ABCD  [38]\n-------- | +16 bytes");
    EXPECT_EQ(fmt::format("{: #x}", HexDump{}), "");
}

}  // namespace
