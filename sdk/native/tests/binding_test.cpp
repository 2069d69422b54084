// The class binding's own rules, without a host service: its results, the
// glasses list it reads from a list function of the test's, the wand events a
// headset applies, and the friendly-name text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/native/binding.h"
#include "sdk/native/tests/wand_state.h"

namespace {

using binding_test::WandState;
using vantrel::details::WandHeadset;

// A failed Result carries an error_code in the binding's own category, and reading its value
// throws BadResultAccess instead of returning anything; the checks below hold for both Result<int>
// and Result<void>.
TEST(BindingResult, ReadingAFailedResultThrowsTheBindingsOwnException) {
    const vantrel::Result<int> failed(vantrel::details::makeErrorCode(Q7_ERROR_BUFFER_OVERFLOW));
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().value(), 11);
    EXPECT_STREQ(failed.error().category().name(), "Vantrel Error");
    EXPECT_EQ(failed.error().message(), "Buffer overflow");
    try {
        (void)failed.value();
        ADD_FAILURE() << "no exception";
    } catch (const vantrel::BadResultAccess& e) {
        EXPECT_STREQ(e.what(), "bad result access");
        // This binding compiles only if BadResultAccess derives publicly from std::logic_error,
        // and what() gives the same text through the base.
        const std::logic_error& base = e;
        EXPECT_STREQ(base.what(), "bad result access");
    }
    EXPECT_THROW(vantrel::Result<void>(vantrel::details::makeErrorCode(Q7_ERROR_DECODE)).value(),
                 vantrel::BadResultAccess);

    // Successful results of both kinds give their value, or nothing for void, without throwing.
    const vantrel::Result<int> good(5);
    EXPECT_EQ(good.value(), 5);
    EXPECT_NO_THROW(vantrel::Result<void>().value());
}

// ---- Listing through a list function of the test's ------------------------

struct ListScript {
    // The sizes are kept in call order, so a case can check the whole growth sequence and not just
    // the last size.
    std::vector<std::uint32_t> sizes;  // every buffer size offered
    std::function<Q7_Result(char*, std::uint32_t)> answer;
};
// standInList is a free function, so each case's script reaches it through this global, which the
// loop below resets before every case.
ListScript gList;

// Each call first records the size it was offered, then answers as the current case's script says.
Q7_Result standInList(char* buffer, std::uint32_t size) {
    gList.sizes.push_back(size);
    return gList.answer(buffer, size);
}

// Writes the bytes at the start of the buffer.
std::function<Q7_Result(char*, std::uint32_t)> writes(std::string bytes) {
    // The size is ignored and only the given bytes are copied; the rest of the buffer stays as
    // listGlasses left it.
    return [bytes](char* buffer, std::uint32_t) {
        std::memcpy(buffer, bytes.data(), bytes.size());
        return Q7_SUCCESS;
    };
}

// The offered size starts at 261 and doubles on each overflow: 261, 522, 1044, 2088, 4176, 8352,
// 16704. After the seventh overflow the listing gives up with the overflow code, 11.
TEST(BindingList, GrowsItsBufferAndSplitsTheIds) {
    const std::vector<std::uint32_t> allSizes = {261, 522, 1044, 2088, 4176, 8352, 16704};
    struct Case {
        const char* name;
        std::function<Q7_Result(char*, std::uint32_t)> answer;
        std::vector<std::uint32_t> sizes;
        // Error 11 is the buffer overflow of the test above; the other nonzero codes are compared
        // only as whole error codes.
        int error;  // 0: the ids below
        std::vector<std::string> ids;
    };
    // Two ids whose list ends exactly at the buffer's end, with no room for the closing empty id.
    const auto cutAfterB = [](char* buffer, std::uint32_t size) {
        // With size 261, bytes 0 to 257 are 'a', byte 258 is NUL, byte 259 is 'b' and byte 260 is
        // NUL, so the id "b" ends on the last byte. The result is error 14 after one offer, not a
        // retry with a bigger buffer.
        std::memset(buffer, 'a', size - 3);
        std::memcpy(buffer + size - 3, "\0b\0", 3);
        return Q7_SUCCESS;
    };
    const auto overflowUntil = [](std::uint32_t fits, std::string bytes) {
        return [fits, bytes](char* buffer, std::uint32_t size) {
            // Sizes below fits overflow. With fits 1000, the offers of 261 and 522 fail and the
            // offer of 1044 succeeds, which gives the three recorded sizes of "grown twice".
            if (size < fits) return Q7_ERROR_BUFFER_OVERFLOW;
            std::memcpy(buffer, bytes.data(), bytes.size());
            return Q7_SUCCESS;
        };
    };
    // "nothing written" lists no ids, so the buffer listGlasses offers must already read as an
    // empty list before the list function runs.
    const std::vector<Case> cases = {
        {"empty list", writes(std::string("\0", 1)), {261}, 0, {}},
        {"nothing written", [](char*, std::uint32_t) { return Q7_SUCCESS; }, {261}, 0, {}},
        {"two ids", writes(std::string("a\0b\0\0", 5)), {261}, 0, {"a", "b"}},
        {"grown twice", overflowUntil(1000, std::string("glasses-1\0\0", 11)), {261, 522, 1044}, 0, {"glasses-1"}},
        {"overflow to the end", [](char*, std::uint32_t) { return Q7_ERROR_BUFFER_OVERFLOW; }, allSizes, 11, {}},
        {"cut after b", cutAfterB, {261}, 14, {}},
        {"no NUL at all", [](char* buffer, std::uint32_t size) {
             std::memset(buffer, 'x', size);
             return Q7_SUCCESS;
         }, {261}, 14, {}},
        {"service unavailable", [](char*, std::uint32_t) { return Q7_ERROR_SERVICE_UNAVAILABLE; }, {261}, 1, {}},
        {"failure after growing", [](char*, std::uint32_t size) {
             // The first offer of 261 overflows, and the I/O failure at 522 ends the listing with
             // that failure's code; no third size is offered.
             return size < 522 ? Q7_ERROR_BUFFER_OVERFLOW : Q7_ERROR_IO_FAILURE;
         }, {261, 522}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the recorded sizes and the answer are replaced, so no sizes from the previous case
        // remain.
        gList = {{}, c.answer};
        const auto listed = vantrel::details::listGlasses(standInList);
        EXPECT_EQ(gList.sizes, c.sizes);
        if (c.error != 0) {
            ASSERT_TRUE(listed.isError());
            // error_code equality needs both the same value and the same category.
            EXPECT_EQ(listed.error(), vantrel::details::makeErrorCode(c.error));
        } else {
            ASSERT_TRUE(listed.ok()) << listed.error().message();
            EXPECT_EQ(listed.value(), c.ids);
        }
    }
}

// ---- Wand events -----------------------------------------------------------

// A headset without glasses (and so without threads).
std::shared_ptr<WandHeadset> headset() { return std::make_shared<WandHeadset>(vantrel::GlassesHandle()); }

// Every byte of the report is set to fill, so a stored report can be matched byte for byte with
// memcmp.
Q7_WandStreamEvent event(int type, Q7_WandHandle wand, std::uint8_t fill = 0) {
    Q7_WandStreamEvent e{};
    e.wandId = wand;
    e.type = type;
    std::memset(&e.report, fill, sizeof e.report);
    return e;
}

TEST(BindingWandEvents, EventsChangeTheWandsAndReportsAsTheyShould) {
    const auto probe = headset();
    const auto other = headset();
    // WandState opens the headset's wand map, report map and stale flag to the test; these
    // references stay valid for the whole test.
    auto& wands = WandState::wands(*probe);
    auto& reports = WandState::reports(*probe);
    // A new headset starts stale (see the next test), so the flag is cleared here to show that
    // only the desync step sets it again.
    WandState::stale(*probe) = false;
    // Wand 3 is known already, as a wand of another headset: a connect for it must not replace it.
    wands[3] = {other, 3};

    struct Step {
        const char* name;
        Q7_WandStreamEvent event;
        std::string output;
        std::vector<int> wands;
        std::vector<std::pair<int, std::uint8_t>> reports;  // wand, fill byte of its report
        bool stale;
    };
    // The steps run in order on the same headset. A disconnect removes the wand but keeps its last
    // report, a report for an unknown wand is still stored, and an unknown event type changes
    // nothing and prints nothing.
    const std::vector<Step> steps = {
        {"connect", event(Q7_WAND_EVENT_CONNECT, 1), "Wand connected    : 1:\n", {1, 3}, {}, false},
        {"connect again", event(Q7_WAND_EVENT_CONNECT, 1), "Wand connected    : 1:\n", {1, 3}, {}, false},
        {"connect a known wand", event(Q7_WAND_EVENT_CONNECT, 3), "Wand connected    : 3:\n", {1, 3}, {}, false},
        {"report", event(Q7_WAND_EVENT_REPORT, 1, 0x11), "", {1, 3}, {{1, 0x11}}, false},
        {"newer report", event(Q7_WAND_EVENT_REPORT, 1, 0x22), "", {1, 3}, {{1, 0x22}}, false},
        {"report of an unannounced wand", event(Q7_WAND_EVENT_REPORT, 200, 0x33), "", {1, 3},
         {{1, 0x22}, {200, 0x33}}, false},
        {"disconnect of an unknown wand", event(Q7_WAND_EVENT_DISCONNECT, 255), "Wand disconnected : 255\n", {1, 3},
         {{1, 0x22}, {200, 0x33}}, false},
        {"disconnect", event(Q7_WAND_EVENT_DISCONNECT, 1), "Wand disconnected : 1\n", {3},
         {{1, 0x22}, {200, 0x33}}, false},
        {"desync", event(Q7_WAND_EVENT_DESYNC, 3), "", {3}, {{1, 0x22}, {200, 0x33}}, true},
        {"unknown event", event(4, 3, 0x44), "", {3}, {{1, 0x22}, {200, 0x33}}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // handleWandEvent prints its connect and disconnect lines to stdout, so each step's output
        // is captured separately.
        testing::internal::CaptureStdout();
        probe->handleWandEvent(step.event);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.output);

        std::vector<int> ids;
        // The expected id lists are ascending, so this comparison relies on the wand map iterating
        // in key order.
        for (const auto& [id, wand] : wands) {
            ids.push_back(id);
            EXPECT_EQ(wand.id, id);
            // Wand 3 must still point to the other headset even after its own connect event; every
            // other wand points to the probe.
            EXPECT_EQ(wand.headset.lock(), id == 3 ? other : probe);
        }
        EXPECT_EQ(ids, step.wands);
        ASSERT_EQ(reports.size(), step.reports.size());
        for (const auto& [id, fill] : step.reports) {
            Q7_WandReport expected;
            std::memset(&expected, fill, sizeof expected);
            // Each expected wand must have exactly one stored report before it is read with
            // operator[], so a missing report fails here and is never silently inserted.
            ASSERT_EQ(reports.count(static_cast<Q7_WandHandle>(id)), 1u);
            EXPECT_EQ(std::memcmp(&reports[static_cast<Q7_WandHandle>(id)], &expected, sizeof expected), 0);
        }
        EXPECT_EQ(WandState::stale(*probe).load(), step.stale);
    }
    // The wands point back weakly: the headset's only owner is still the test.
    EXPECT_EQ(probe.use_count(), 1);
}

TEST(BindingWandEvents, ANewHeadsetsWandListIsStale) {
    EXPECT_TRUE(WandState::stale(*headset()).load());
}

// ---- Friendly name ---------------------------------------------------------

TEST(BindingFriendlyName, TextHasItsStoredLengthButNeverPassesTheBuffer) {
    // The record is made on the heap, and its string buffer alone holds 16384 bytes.
    auto param = std::make_unique<Q7_Param>();
    param->type = Q7_PARAM_TYPE_STRING;
    std::memcpy(param->value.stringValue.buffer, "Stand-in", 8);
    // Eight bytes are copied but the stored length is 5, so the text ends at the length and not at
    // a NUL: "Stand".
    param->value.stringValue.length = 5;
    EXPECT_EQ(vantrel::details::paramText(*param), "Stand");

    // Whatever type the record says.
    param->type = Q7_PARAM_TYPE_FLOAT;
    param->value.stringValue.length = 8;
    EXPECT_EQ(vantrel::details::paramText(*param), "Stand-in");

    std::memset(param->value.stringValue.buffer, 'n', sizeof param->value.stringValue.buffer);
    // A length far past the buffer is cut to the buffer's 16384 bytes; the buffer holds no NUL, so
    // the text is exactly those bytes.
    param->value.stringValue.length = 0xFFFFFFFFu;
    EXPECT_EQ(vantrel::details::paramText(*param), std::string(16384, 'n'));
}

TEST(BindingFriendlyName, AFailedReadIsTheFlatApisCode) {
    // Nothing started: the flat API answers that the service is unavailable.
    const auto name = headset()->getFriendlyName();
    ASSERT_TRUE(name.isError());
    EXPECT_EQ(name.error(), vantrel::details::makeErrorCode(Q7_ERROR_SERVICE_UNAVAILABLE));
}

}  // namespace
