// The flat API's record conversions and settings rules, apart from any service:
// the lock and release requests, ids in and out of Q7_String, the pose record,
// game-board sizes, setting requests and replies, which changed path names which
// glasses parameter, and handing out a change set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/native/VantrelNative.h"
#include "sdk/native/glasses_records.h"
#include "sdk/native/settings.h"

namespace {

using namespace vantrel::details;
namespace proto = host::proto;

// The length is set separately from the text, so tests can give a length that disagrees with the
// buffer.
void setText(Q7_String& s, const std::string& text, std::uint32_t length) {
    std::memset(s.buffer, 0, sizeof s.buffer);
    std::memcpy(s.buffer, text.data(), text.size());
    s.length = length;
}

// The float's bit pattern, so sizes compare exactly, the sentinel included.
std::uint32_t bits(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(LockRequest, CarriesTheCallersDescriptionCutToItsFields) {
    auto info = std::make_unique<Q7_ClientInfo>();
    setText(info->displayName, std::string(300, 'D'), 300);
    setText(info->applicationId, "app-id-and-more", 6);
    setText(info->applicationVersion, std::string("2.5\0junk", 8), 8);
    info->clientByte = 128;
    info->clientValue = 0x1122334455667788ull;

    const auto request = buildLockRequest(std::string(40, 'g'), *info, 0xABCD);
    // The id is cut to 31 characters; the process id is taken from the argument, not from the
    // running process.
    EXPECT_EQ(proto::textFieldString(request.glassesId), std::string(31, 'g'));
    EXPECT_EQ(request.processId, 0xABCDu);
    EXPECT_EQ(request.clientByte, 128);
    EXPECT_EQ(proto::textFieldString(request.libraryVersion), "1.0.1");
    EXPECT_EQ(proto::textFieldString(request.displayName), std::string(260, 'D'));
    EXPECT_EQ(proto::textFieldString(request.applicationId), "app-id");
    EXPECT_EQ(proto::textFieldString(request.applicationVersion), "2.5");
    EXPECT_EQ(request.clientValue, 0x1122334455667788ull);

    // A length beyond the buffer's text stops at the NUL.
    setText(info->displayName, "short", 16384);
    // A length past the text ends at the buffer's NUL, not at the length.
    EXPECT_EQ(proto::textFieldString(buildLockRequest("g", *info, 1).displayName), "short");
}

TEST(LockRequest, ReleaseNamesOnlyTheGlasses) {
    const auto release = buildReleaseRequest(std::string(40, 'r'));
    // Both the lock and release requests use the 31-character id followed by a NUL.
    EXPECT_EQ(std::string(release.glassesId, sizeof release.glassesId), std::string(31, 'r') + '\0');
    EXPECT_EQ(release.processId, 0u);
    EXPECT_EQ(release.clientByte, 0);
    EXPECT_EQ(release.clientValue, 0u);
    // Every text field of the release is all NUL bytes.
    for (const char* field : {release.libraryVersion, release.displayName, release.applicationId,
                              release.applicationVersion}) {
        EXPECT_EQ(std::string(field, proto::kTextFieldSize), std::string(proto::kTextFieldSize, '\0'));
    }
}

TEST(GlassesText, IdsInAndOut) {
    auto text = std::make_unique<Q7_String>();
    struct Case {
        std::string text;
        std::uint32_t length;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"abc", 3, "abc"},
        {"abcdef", 4, "abcd"},
        {std::string("ab\0cd", 5), 5, "ab"},
        {std::string(40, 'x'), 40, std::string(31, 'x')},
        {std::string(40, 'x'), 0xFFFFFFFFu, std::string(31, 'x')},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        setText(*text, c.text, c.length);
        // The id ends at the length, the first NUL, or 31 characters, whichever comes first. This
        // holds even for a length of 0xFFFFFFFF.
        EXPECT_EQ(glassesIdFromText(*text), c.id) << c.text.size() << " " << c.length;
    }

    std::memset(text->buffer, '#', sizeof text->buffer);
    writeIdentifier(std::string(40, 'y'), *text);
    // The '#' fill shows the write stops at 31 characters and their NUL at index 31, leaving index
    // 32 untouched.
    EXPECT_EQ(std::string(text->buffer), std::string(31, 'y'));
    EXPECT_EQ(text->length, 31u);
    EXPECT_EQ(text->buffer[32], '#') << "wrote more than 31 characters and a NUL";
    writeIdentifier(std::string("a\0b", 3), *text);
    // The recorded length is the text up to the first NUL, here 1.
    EXPECT_EQ(text->length, 1u);
}

TEST(PoseRecord, ReordersTheRotationAndMapsTheBoard) {
    Q7_HmdPose none;
    std::memset(&none, 0xEE, sizeof none);
    // Without a pose, the result replaces the 0xEE fill with an all-zero record.
    none = toHmdPose(std::nullopt);
    const Q7_HmdPose zero{};
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0);

    hmd::client::GlassesPose pose;
    pose.time = 123456789012345ull;
    pose.position = {0.25f, 1.5f, -2.0f};
    pose.rotation = {0.1f, 0.7f, 0.5f, 0.5f};  // x, y, z, w
    // Board kind 2 maps to 2; every other kind tried, 0, 1 and 7, maps to 1.
    for (const auto& [kind, board] : std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {0, 1}, {7, 1}}) {
        pose.gameboardKind = kind;
        const Q7_HmdPose r = toHmdPose(pose);
        EXPECT_EQ(r.timestamp, 123456789012345ull);
        EXPECT_EQ(r.position[0], 0.25f);
        EXPECT_EQ(r.position[1], 1.5f);
        EXPECT_EQ(r.position[2], -2.0f);
        // The x, y, z, w input comes out w first: (0.5, 0.1, 0.7, 0.5).
        EXPECT_EQ(r.rotation[0], 0.5f);  // w
        EXPECT_EQ(r.rotation[1], 0.1f);
        EXPECT_EQ(r.rotation[2], 0.7f);
        EXPECT_EQ(r.rotation[3], 0.5f);
        EXPECT_EQ(r.gameboardType, board) << kind;
    }

    const float wxyz[4] = {0.5f, 0.1f, 0.7f, 0.5f};
    float xyzw[4];
    // toSenderRotation turns w, x, y, z back into x, y, z, w.
    toSenderRotation(wxyz, xyzw);
    EXPECT_EQ(std::vector<float>(xyzw, xyzw + 4), (std::vector<float>{0.1f, 0.7f, 0.5f, 0.5f}));
}

TEST(GameboardSize, EachType) {
    struct Case {
        int type;
        Q7_Result result;
        std::uint32_t x, y, z;  // bit patterns; the sentinel where untouched
    };
    const std::uint32_t kUntouched = 0x7FC01234;
    // Type 0 is refused; types 1 and 2 share their x and z extents and differ in y; types 3 and -1
    // succeed without writing.
    const std::vector<Case> cases = {
        {0, Q7_ERROR_INVALID_ARGUMENT, kUntouched, kUntouched, kUntouched},
        {1, Q7_SUCCESS, 0x3F333333, 0x3F333333, 0x3D4CCCCD},
        {2, Q7_SUCCESS, 0x3F333333, 0x3F7777AF, 0x3D4CCCCD},
        {3, Q7_SUCCESS, kUntouched, kUntouched, kUntouched},
        {-1, Q7_SUCCESS, kUntouched, kUntouched, kUntouched},
    };
    for (const auto& c : cases) {
        Q7_GameboardSize size;
        std::memcpy(&size.extentX, &kUntouched, 4);
        std::memcpy(&size.extentY, &kUntouched, 4);
        std::memcpy(&size.extentZ, &kUntouched, 4);
        EXPECT_EQ(gameboardSize(c.type, &size), c.result) << c.type;
        EXPECT_EQ(bits(size.extentX), c.x) << c.type;
        EXPECT_EQ(bits(size.extentY), c.y) << c.type;
        EXPECT_EQ(bits(size.extentZ), c.z) << c.type;
    }
    EXPECT_EQ(gameboardSize(1, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(gameboardSize(2, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    // Type 3 writes nothing, so it succeeds even with a null pointer; types 1 and 2 need somewhere
    // to write.
    EXPECT_EQ(gameboardSize(3, nullptr), Q7_SUCCESS);
}

TEST(Settings, ParameterTables) {
    EXPECT_STREQ(glassesParamKind(Q7_PARAM_HMD_IPD).pathPrefix, "hmd.params.ipd.value.");
    EXPECT_EQ(glassesParamKind(Q7_PARAM_HMD_IPD).type, Q7_PARAM_TYPE_FLOAT);
    EXPECT_STREQ(glassesParamKind(Q7_PARAM_HMD_FRIENDLY_NAME).pathPrefix, "hmd.params.friendly-name.value.");
    EXPECT_EQ(glassesParamKind(Q7_PARAM_HMD_FRIENDLY_NAME).type, Q7_PARAM_TYPE_STRING);
    // An unknown parameter has an empty path prefix.
    EXPECT_STREQ(glassesParamKind(2).pathPrefix, "");
    EXPECT_STREQ(systemParamKind(Q7_PARAM_SYS_DUMMY).pathPrefix, "dummy");
    EXPECT_STREQ(systemParamKind(5).pathPrefix, "");

    // The request path is the prefix followed by the glasses id, as in "hmd.params.ipd.value.G1".
    const auto request = makeSettingRequest(Q7_PARAM_TYPE_FLOAT, "hmd.params.ipd.value.G1");
    EXPECT_EQ(proto::textFieldString(request.path), "hmd.params.ipd.value.G1");
    EXPECT_EQ(request.type, 0x40);
    EXPECT_EQ(makeSettingRequest(Q7_PARAM_TYPE_STRING, "p").type, 0x20);
    EXPECT_EQ(makeSettingRequest(Q7_PARAM_TYPE_INTEGER, "p").type, 0x30);
    // Paths are cut to 260 characters and end at the first NUL.
    EXPECT_EQ(proto::textFieldString(makeSettingRequest(0, std::string(300, 'p')).path).size(), 260u);
    EXPECT_EQ(proto::textFieldString(makeSettingRequest(0, std::string("ab\0cd", 5)).path), "ab");
}

TEST(Settings, RepliesBecomeTheCallersRecord) {
    proto::Setting0Packet reply{};
    auto out = std::make_unique<Q7_Param>();

    reply.type = 0x40;
    reply.floatValue = 63.25;
    // A reply whose type byte matches the asked type is copied into the caller's record with that
    // type.
    ASSERT_EQ(paramFromReply(Q7_PARAM_TYPE_FLOAT, reply, *out), Q7_SUCCESS);
    EXPECT_EQ(out->type, Q7_PARAM_TYPE_FLOAT);
    EXPECT_EQ(out->value.floatValue, 63.25);

    reply.type = 0x30;
    reply.integerValue = -42;
    ASSERT_EQ(paramFromReply(Q7_PARAM_TYPE_INTEGER, reply, *out), Q7_SUCCESS);
    EXPECT_EQ(out->type, Q7_PARAM_TYPE_INTEGER);
    EXPECT_EQ(out->value.integerValue, -42);

    // A text that fills its whole field without a NUL: the first 260 characters.
    reply.type = 0x20;
    std::memset(reply.stringValue, 'n', sizeof reply.stringValue);
    std::memset(out.get(), '#', sizeof *out);
    ASSERT_EQ(paramFromReply(Q7_PARAM_TYPE_STRING, reply, *out), Q7_SUCCESS);
    EXPECT_EQ(out->value.stringValue.length, 260u);
    EXPECT_EQ(std::string(out->value.stringValue.buffer), std::string(260, 'n'));
    // Index 261 was '#' before the call, so the zero there shows the whole string field was
    // rewritten, not just the 260 characters and their NUL.
    EXPECT_EQ(out->value.stringValue.buffer[261], '\0') << "the record is written whole";

    struct Case {
        std::uint8_t replyType;
        int asked;
        Q7_Result result;
    };
    // Reply types 1 and 2 give setting errors, and 3 and 4 give INVALID_ARGUMENT. A valid type
    // different from the asked one (0x20 for float), or an unknown type, gives UNEXPECTED_REMOTE.
    const std::vector<Case> refusals = {
        {1, Q7_PARAM_TYPE_FLOAT, Q7_ERROR_SETTING_UNKNOWN},
        {2, Q7_PARAM_TYPE_FLOAT, Q7_ERROR_SETTING_TYPE_INCORRECT},
        {3, Q7_PARAM_TYPE_STRING, Q7_ERROR_INVALID_ARGUMENT},
        {4, Q7_PARAM_TYPE_INTEGER, Q7_ERROR_INVALID_ARGUMENT},
        {0x20, Q7_PARAM_TYPE_FLOAT, Q7_ERROR_UNEXPECTED_REMOTE},
        {0, Q7_PARAM_TYPE_INTEGER, Q7_ERROR_UNEXPECTED_REMOTE},
        {0x77, Q7_PARAM_TYPE_STRING, Q7_ERROR_UNEXPECTED_REMOTE},
    };
    for (const auto& c : refusals) {
        reply.type = c.replyType;
        std::memset(out.get(), '#', sizeof *out);
        EXPECT_EQ(paramFromReply(c.asked, reply, *out), c.result) << int(c.replyType);
        // 0x23232323 is the '#' fill, so the record is left untouched on every refusal.
        EXPECT_EQ(out->type, 0x23232323) << "written on failure";
    }
}

TEST(Settings, ChangedPathsNameTheirGlassesWhole) {
    struct Case {
        std::string path;
        std::string id;
        std::optional<int> param;
    };
    // A path names a parameter only when it is a known prefix followed by exactly the whole id. An
    // extra character before or after the id does not match, and an empty id matches the bare
    // prefix.
    const std::vector<Case> cases = {
        {"hmd.params.ipd.value.ABC", "ABC", Q7_PARAM_HMD_IPD},
        {"hmd.params.friendly-name.value.ABC", "ABC", Q7_PARAM_HMD_FRIENDLY_NAME},
        {"hmd.params.ipd.value.XABC", "ABC", std::nullopt},
        {"hmd.params.ipd.value.XABC", "XABC", Q7_PARAM_HMD_IPD},
        {"hmd.params.ipd.value.ABCD", "ABC", std::nullopt},
        {"hmd.params.other.value.ABC", "ABC", std::nullopt},
        {"hmd.params.ipd.value.", "", Q7_PARAM_HMD_IPD},
        {"dummy", "", std::nullopt},
        {"ABC", "ABC", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(changedGlassesParam(c.path, c.id), c.param) << c.path << " / " << c.id;
}

TEST(Settings, ChangeSetsAreHandedOutWhole) {
    std::set<int> changed{1, 0};
    std::uint16_t count = 77;
    // A null array with room 0 is a query: the count is reported and the set kept.
    EXPECT_EQ(takeChangedParams(changed, nullptr, 0, count), Q7_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(changed.size(), 2u);

    std::int32_t array[2] = {-1, -1};
    count = 77;
    // Too little room: overflow, and the count, the array and the set are all left as they were.
    EXPECT_EQ(takeChangedParams(changed, array, 1, count), Q7_ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(array[0], -1);
    EXPECT_EQ(changed.size(), 2u);

    // Enough room: the ids are written in the set's ascending order and the set is emptied, so a
    // second call reports 0.
    EXPECT_EQ(takeChangedParams(changed, array, 2, count), Q7_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(array[0], 0);
    EXPECT_EQ(array[1], 1);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(takeChangedParams(changed, array, 2, count), Q7_SUCCESS);
    EXPECT_EQ(count, 0);
}

}  // namespace
