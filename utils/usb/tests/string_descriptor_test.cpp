/*
 * Runs usb::decodeStringDescriptor over a table of named raw descriptors and checks each result:
 * either the decoded UTF-8 text or a not_enough_memory failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utils/usb/usb.h"

namespace {

// One table row; name also becomes the test's name suffix.
struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* expected;  // nullptr: fails with not_enough_memory
};

class StringDescriptorTest : public ::testing::TestWithParam<Case> {};

TEST_P(StringDescriptorTest, Decodes) {
    const Case& c = GetParam();
    // An exact-size copy, so that a read past the end shows under the sanitizer.
    std::vector<std::uint8_t> exact(c.bytes);
    auto text = usb::decodeStringDescriptor(exact);
    if (!c.expected) {
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), std::make_error_code(std::errc::not_enough_memory));
        return;
    }
    // On an unexpected failure, the streamed message shows which error came back.
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.expected);
}

// Worked cases: ascii has bLength 8, leaving 6 text bytes, so three UTF-16 units. odd_length has
// bLength 5, leaving 3 bytes, so only one whole unit. length_beyond_bytes has bLength 200, which
// is cut to the 6-byte span, leaving 4 text bytes and two units. length_below_header and
// length_zero leave no text, so the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringDescriptorTest,
    ::testing::Values(Case{"empty", {}, nullptr}, Case{"one_byte", {4}, nullptr},
                      Case{"header_only", {2, 3}, ""}, Case{"length_below_header", {1, 3, 'A', 0}, ""},
                      Case{"length_zero", {0, 3, 'A', 0}, ""},
                      Case{"ascii", {8, 3, 'S', 0, 'N', 0, '1', 0}, "SN1"},
                      Case{"odd_length_gives_one_unit", {5, 3, 'A', 0, 'B', 0}, "A"},
                      Case{"length_beyond_bytes_is_cut", {200, 3, 'A', 0, 'B', 0}, "AB"},
                      Case{"odd_byte_count_is_cut", {200, 3, 'A', 0, 'B'}, "A"},
                      Case{"two_byte_utf8", {4, 3, 0xE9, 0x00}, "\xC3\xA9"},
                      Case{"three_byte_utf8", {4, 3, 0x09, 0x04}, "\xD0\x89"},
                      Case{"surrogate_pair", {6, 3, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
                      Case{"lone_high_surrogate", {6, 3, 0x3D, 0xD8, 'A', 0}, "\xEF\xBF\xBD" "A"},
                      Case{"high_surrogate_at_end", {4, 3, 0x3D, 0xD8}, "\xEF\xBF\xBD"},
                      Case{"lone_low_surrogate", {4, 3, 0x00, 0xDE}, "\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
