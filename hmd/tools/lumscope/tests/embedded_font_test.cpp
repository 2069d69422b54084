// The font built into the viewer is the font package's file, byte for byte.
#include "hmd/tools/lumscope/embedded_font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Checks that the embedded font is the whole file, not just something that looks like a font.
TEST(EmbeddedFont, IsTheWholeTrueTypeFile) {
    std::ifstream file(VANTREL_ROBOTO_FONT, std::ios::binary);
    ASSERT_TRUE(file) << VANTREL_ROBOTO_FONT;
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::vector<std::uint8_t> font = lumscope::loadEmbeddedFont();
    // At least 12 bytes are required before the first four are sliced, so that slice stays in
    // range.
    ASSERT_GT(font.size(), 12u);
    EXPECT_EQ((std::vector<std::uint8_t>(font.begin(), font.begin() + 4)), (std::vector<std::uint8_t>{0, 1, 0, 0}))
        << "a TrueType outline font";
    // The vectors are compared as a whole, so a failure prints the two sizes instead of every
    // byte.
    EXPECT_TRUE(font == expected) << font.size() << " bytes embedded, " << expected.size() << " in the file";
}

}  // namespace
