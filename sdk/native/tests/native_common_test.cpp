/*
 * Tests the native library's helpers without any service. They check that the public header
 * compiled as C gives Q7_Param the expected size, how the error category names, words and
 * translates codes, and how semantic versions are written. They also check the limits of the text
 * helpers, how SettingCache drops values after changes, and how writeGlassesList packs ids into a
 * caller's buffer. The reply helper builds device-list replies that the table of ListCase entries
 * feeds to writeGlassesList; each case checks the result, the bytes written, and that nothing was
 * written past them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/error_category.h"
#include "sdk/native/glasses_list.h"
#include "sdk/native/semantic_version.h"
#include "sdk/native/setting_cache.h"
#include "sdk/native/text_utils.h"

// This is defined in header_c_check.c, which is compiled as C, so the declaration must use C
// linkage.
extern "C" size_t vantrelHeaderCheckParamSize(void);

namespace {

using namespace vantrel::details;

// This is the size of Q7_Param as the C compilation sees it; any other value means the C layout
// differs.
TEST(PublicHeader, CompilesAsCWithTheSameLayout) { EXPECT_EQ(vantrelHeaderCheckParamSize(), 16400u); }

TEST(VantrelErrorCategory, NameAndTexts) {
    const std::error_category& c = errorCategory();
    EXPECT_STREQ(c.name(), "Vantrel Error");
    // There is a single category object, so error codes compare equal by category address.
    EXPECT_EQ(&c, &ErrorCategory<void>::instance());
    // Codes 1 to 25 carry texts; 0, 26 and negative codes fall back to the unrecognised text.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "Service unavailable"},
        {2, "I/O failure"},
        {11, "Buffer overflow"},
        {19, "Timeout"},
        {22, "The target is already connected"},
        {23, "An internal error occurred"},
        {24, "The target is not connected"},
        {25, "String Overflow"},
        {0, "Unrecognized Vantrel Error"},
        {26, "Unrecognized Vantrel Error"},
        {-1, "Unrecognized Vantrel Error"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(c.message(value), text) << value;
}

TEST(VantrelErrorCategory, ResultTranslation) {
    EXPECT_EQ(toResult(makeErrorCode(24)), 24);
    EXPECT_EQ(toResult(makeErrorCode(1)), 1);
    // 25 has a text but is not passed through: it becomes INTERNAL, as does 0.
    EXPECT_EQ(toResult(makeErrorCode(25)), Q7_ERROR_INTERNAL);
    EXPECT_EQ(toResult(makeErrorCode(0)), Q7_ERROR_INTERNAL);
    // Same value, other category: not passed through.
    EXPECT_EQ(toResult(std::error_code(6, std::generic_category())), Q7_ERROR_INTERNAL);
    EXPECT_EQ(toResult(make_error_code(host::service::Error::DeviceNotFound)), Q7_ERROR_INTERNAL);
}

TEST(VantrelErrorCategory, NotConnectedIsRecognisedByEquivalence) {
    // Not-connected is recognised by equivalence to std::errc::not_connected, not by the library's
    // own NOT_CONNECTED code.
    EXPECT_TRUE(isNotConnected(std::make_error_code(std::errc::not_connected)));
    EXPECT_FALSE(isNotConnected(make_error_code(utils::pipe::Error::Timeout)));
    EXPECT_FALSE(isNotConnected(makeErrorCode(Q7_ERROR_NOT_CONNECTED)));
}

TEST(SemanticVersion, TextForms) {
    EXPECT_EQ(vantrel::libraryVersion().toString(), "1.0.1");
    // Pre-release identifiers follow '-' and build identifiers follow '+', each list joined with
    // '.'.
    EXPECT_EQ((vantrel::SemanticVersion{2, 10, 0, {"rc", "1"}, {}}).toString(), "2.10.0-rc.1");
    EXPECT_EQ((vantrel::SemanticVersion{0, 0, 7, {}, {"sha", "5114f85"}}).toString(), "0.0.7+sha.5114f85");
    EXPECT_EQ((vantrel::SemanticVersion{1, 2, 3, {"alpha"}, {"b1"}}).toString(), "1.2.3-alpha+b1");
}

TEST(TextUtils, CopyFixedStringStopsAtNulAndLimit) {
    // Copying stops at the first NUL or at the given length, whichever comes first, and never
    // exceeds 260 characters. A null source gives an empty string.
    EXPECT_EQ(copyFixedString("abc\0def", 7), "abc");
    EXPECT_EQ(copyFixedString("abcdef", 3), "abc");
    const std::string long300(300, 'x');
    EXPECT_EQ(copyFixedString(long300.c_str(), 300).size(), 260u);
    EXPECT_EQ(copyFixedString(nullptr, 10), "");
}

TEST(TextUtils, TruncateStringCutsAndEmptiesTheSource) {
    std::string source(270, 'y');
    const std::string out = truncateString(std::move(source));
    EXPECT_EQ(out.size(), 260u);
    // The source is consumed: it is left empty, and the result keeps at most 260 characters.
    EXPECT_TRUE(source.empty());
    std::string shortText = "short";
    EXPECT_EQ(truncateString(std::move(shortText)), "short");
}

// A reply with the given (kind, id) entries.
host::proto::GetConnectedDevices0Packet reply(std::vector<std::pair<int, std::string>> entries, int count = -1) {
    // The count defaults to the number of entries but can be set higher or lower than it. Only the
    // first 4 entries are filled, and an id of 32 or more bytes is copied as 32 bytes without a
    // NUL.
    host::proto::GetConnectedDevices0Packet p{};
    p.count = static_cast<std::uint8_t>(count < 0 ? entries.size() : count);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        p.devices[i].kind = static_cast<std::uint8_t>(entries[i].first);
        std::memcpy(p.devices[i].id, entries[i].second.data(), std::min<std::size_t>(32, entries[i].second.size()));
    }
    return p;
}

struct ListCase {
    const char* name;
    host::proto::GetConnectedDevices0Packet reply;
    std::uint32_t size;
    int result;
    std::string bytes;  // what the buffer holds afterwards, from its start
};

// A setting value as the cache keeps it.
std::shared_ptr<Q7_Param> value(std::int64_t v) {
    auto param = std::make_shared<Q7_Param>();
    param->value.integerValue = v;
    return param;
}

TEST(SettingCache, AValueFetchedAcrossAChangeOfItsPathIsLeftOut) {
    SettingCache cache;
    // find gives the cached value and the path's change count at the time of fetching; store later
    // refuses the value if that path changed in between.
    const auto ipd = cache.find("ipd");
    EXPECT_EQ(ipd.value, nullptr);
    const auto name = cache.find("name");
    cache.changed("ipd");
    // Marking a path that was never fetched as changed is harmless.
    cache.changed("never asked");
    EXPECT_FALSE(cache.store("ipd", ipd.changes, value(1))) << "fetched before the change";
    // A change to another path does not stand in the way.
    EXPECT_TRUE(cache.store("name", name.changes, value(2))) << "another path's change";
    EXPECT_EQ(cache.find("ipd").value, nullptr);
    ASSERT_NE(cache.find("name").value, nullptr);
    EXPECT_EQ(cache.find("name").value->value.integerValue, 2);

    const auto again = cache.find("ipd");
    EXPECT_TRUE(cache.store("ipd", again.changes, value(3)));
    ASSERT_NE(cache.find("ipd").value, nullptr);
    EXPECT_EQ(cache.find("ipd").value->value.integerValue, 3);
    cache.changed("ipd");
    EXPECT_EQ(cache.find("ipd").value, nullptr) << "a change drops the value";
}

TEST(SettingCache, AllValuesGoWhenChangesMayHaveBeenMissed) {
    SettingCache cache;
    ASSERT_TRUE(cache.store("ipd", cache.find("ipd").changes, value(1)));
    ASSERT_TRUE(cache.store("name", cache.find("name").changes, value(2)));
    const auto underWay = cache.find("board");
    // Changes may have been missed, so changedAll drops every value and invalidates fetches
    // already under way.
    cache.changedAll();
    EXPECT_EQ(cache.find("ipd").value, nullptr);
    EXPECT_EQ(cache.find("name").value, nullptr);
    EXPECT_FALSE(cache.store("board", underWay.changes, value(3))) << "a fetch under way is left out too";
    EXPECT_EQ(cache.find("board").value, nullptr);
    // Fetched afresh, values are kept again.
    EXPECT_TRUE(cache.store("ipd", cache.find("ipd").changes, value(4)));
    EXPECT_EQ(cache.find("ipd").value->value.integerValue, 4);
}

// Each id of kind 2 is written followed by a NUL, and one more NUL ends the list. For "two ids
// exactly fit" that is 8+1+8+1+1 = 19 bytes, and 18 overflows after the first id was written. A
// 32-byte id is written as 31 characters and a NUL, yet needs 34 bytes of room: with 33 nothing is
// written.
TEST(GlassesList, Cases) {
    const std::string id32(32, 'G');
    const std::vector<ListCase> cases = {
        {"empty list in one byte", reply({}), 1, Q7_SUCCESS, std::string("\0", 1)},
        {"empty list in no room", reply({}), 0, Q7_ERROR_BUFFER_OVERFLOW, ""},
        {"two ids exactly fit", reply({{2, "AAAAAAAA"}, {3, "BBBBBBBB"}}), 19, Q7_SUCCESS,
         std::string("AAAAAAAA\0BBBBBBBB\0\0", 19)},
        {"two ids one byte short", reply({{2, "AAAAAAAA"}, {3, "BBBBBBBB"}}), 18, Q7_ERROR_BUFFER_OVERFLOW,
         std::string("AAAAAAAA\0", 9)},
        {"other kinds skipped", reply({{1, "one"}, {2, "two"}, {4, "four"}, {0, "zero"}}), 64, Q7_SUCCESS,
         std::string("two\0\0", 5)},
        {"count capped at four", reply({{2, "a"}, {2, "b"}, {2, "c"}, {2, "d"}}, 6), 64, Q7_SUCCESS,
         std::string("a\0b\0c\0d\0\0", 9)},
        {"count below entries", reply({{2, "a"}, {2, "b"}}, 1), 64, Q7_SUCCESS, std::string("a\0\0", 3)},
        {"id without NUL needs 34 bytes", reply({{2, id32}}), 34, Q7_SUCCESS, std::string(31, 'G') + '\0' + '\0'},
        {"id without NUL in 33 bytes", reply({{2, id32}}), 33, Q7_ERROR_BUFFER_OVERFLOW, ""},
    };
    for (const auto& c : cases) {
        // The buffer is filled with '#' and is larger than any size passed, so a write past the
        // reported bytes shows up as a changed '#'.
        std::vector<char> buffer(80, '#');
        EXPECT_EQ(writeGlassesList(c.reply, buffer.data(), c.size), c.result) << c.name;
        EXPECT_EQ(std::string(buffer.data(), c.bytes.size()), c.bytes) << c.name;
        EXPECT_EQ(buffer[c.bytes.size()], '#') << c.name << ": wrote past what it reports";
    }
}

}  // namespace
