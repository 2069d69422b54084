/*
 * Checks that gl::Error values become std::error_code in the "gl" category, keep the raw GL error
 * numbers as their values, and give one message per known code.
 */
#include "utils/gl/error.h"

#include <gtest/gtest.h>

namespace {

TEST(GlErrorCategory, NameAndMessages) {
    const std::error_code code = gl::Error::InvalidOperation;
    EXPECT_STREQ(code.category().name(), "gl");
    EXPECT_EQ(code.value(), 1282);
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {1280, "invalid enum"},      {1281, "invalid value"},  {1282, "invalid operation"},
        {1285, "out of memory"},     {1286, "invalid framebuffer operation"},
        {1283, "unrecognized gl error"}, {1284, "unrecognized gl error"}, {0, "unrecognized gl error"},
        {1287, "unrecognized gl error"},
    };
    // Numbers between and around the known codes, and 0, all fall back to the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(std::error_code(c.value, gl::ErrorErrorCategory::get()).message(), c.text) << c.value;
    }
    EXPECT_EQ(&std::error_code(gl::Error::OutOfMemory).category(), &gl::ErrorErrorCategory::get());
}

}  // namespace
