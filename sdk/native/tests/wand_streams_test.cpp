// Listing wands and reading the wand stream through the flat API, against the
// stand-in host service (which numbers and encodes the wand messages itself)
// and the simulated glasses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/tests/stream_fixture.h"
#include "standins/host_service/wire.h"

namespace {

using namespace native_test;
using testsupport::waitFor;

// Zeroes the whole record, padding included, because expectSameEvent compares events byte for byte
// with memcmp.
Q7_WandStreamEvent event(std::uint8_t wandId, int type) {
    Q7_WandStreamEvent e;
    std::memset(&e, 0, sizeof e);
    e.wandId = wandId;
    e.type = type;
    return e;
}

// A message with every group filled, whatever its flags say.
stand::WandState loaded(std::uint8_t wandId, std::uint64_t flags, std::uint8_t buttons = 0x81) {
    stand::WandState s;
    s.wandId = wandId;
    s.flags = flags;
    s.buttons = buttons;
    s.battery = 77;
    s.analog = {1.5f, 2.5f, 3.5f};
    s.rotation = {0.5f, -0.1f, 0.2f, -0.3f};  // w, x, y, z
    s.position1 = {11, 12, 13};
    s.position2 = {21, 22, 23};
    s.position3 = {31, 32, 33};
    return s;
}

// The report of a loaded() message whose validity bits are as given.
Q7_WandStreamEvent report(std::uint8_t wandId, bool analog, bool battery, bool buttons, bool pose,
                          std::vector<std::uint8_t> buttonBytes = {1, 0, 0, 0, 0, 0, 1, 0}) {
    // Starts from a zeroed event, so a group whose validity bit is off stays all zero even though
    // loaded() filled it in the message.
    Q7_WandStreamEvent e = event(wandId, Q7_WAND_EVENT_REPORT);
    Q7_WandReport& r = e.report;
    r.analogValid = analog;
    r.batteryValid = battery;
    r.buttonsValid = buttons;
    r.poseValid = pose;
    if (analog) {
        r.analog[0] = 3.5f;  // the message's third value first, then its first and second
        r.analog[1] = 1.5f;
        r.analog[2] = 2.5f;
    }
    if (battery) r.battery = 77;
    // The default bytes match loaded()'s default buttons 0x81. Bit 0 lands in slot 6 and bit 7 in
    // slot 0, which gives {1,0,0,0,0,0,1,0}.
    if (buttons) std::memcpy(r.buttons, buttonBytes.data(), 8);
    if (pose) {
        const float rotation[4] = {0.5f, -0.1f, 0.2f, -0.3f};
        const float p1[3] = {11, 12, 13}, p2[3] = {21, 22, 23}, p3[3] = {31, 32, 33};
        std::memcpy(r.rotation, rotation, sizeof rotation);
        std::memcpy(r.position1, p1, sizeof p1);
        std::memcpy(r.position2, p2, sizeof p2);
        std::memcpy(r.position3, p3, sizeof p3);
    }
    return e;
}

// Readable dump of an event for failure messages. Only the first coordinate of each position is
// printed.
std::string describe(const Q7_WandStreamEvent& e) {
    std::ostringstream out;
    const Q7_WandReport& r = e.report;
    out << "wand " << int(e.wandId) << " type " << e.type << " valid " << int(r.analogValid) << int(r.batteryValid)
        << int(r.buttonsValid) << int(r.poseValid) << " analog " << r.analog[0] << ',' << r.analog[1] << ','
        << r.analog[2] << " battery " << int(r.battery) << " buttons ";
    // Button bytes are printed as digits with no separator, one per slot.
    for (auto b : r.buttons) out << int(b);
    out << " rotation " << r.rotation[0] << ',' << r.rotation[1] << ',' << r.rotation[2] << ',' << r.rotation[3]
        << " p1 " << r.position1[0] << " p2 " << r.position2[0] << " p3 " << r.position3[0];
    return out.str();
}

// Whole records compared byte for byte, padding included.
void expectSameEvent(const Q7_WandStreamEvent& got, const Q7_WandStreamEvent& want, const std::string& what) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what << "\n   got: " << describe(got)
                                                       << "\n  want: " << describe(want);
}

class WandStreamTest : public StreamFixture {};

TEST_F(WandStreamTest, MessagesBecomeEvents) {
    struct Row {
        std::string what;
        std::uint64_t lostBefore;
        stand::WandState message;
        Q7_WandStreamEvent expected;
    };
    // As the rows show: flag 0x01 gives connect and wins over 0x02 (disconnect). 0x04, 0x08, 0x10
    // and 0x20 mark buttons, pose, battery and analog as valid, and 0x3C sets all four. A nonzero
    // lostBefore turns that row into a desync, whatever its flags.
    std::vector<Row> rows = {
        {"connect", 0, loaded(1, 0x01), event(1, Q7_WAND_EVENT_CONNECT)},
        {"report of every group", 0, loaded(2, 0x3C), report(2, true, true, true, true)},
        {"a lost message: desync with the wand of the message after it", 1, loaded(3, 0x01),
         event(3, Q7_WAND_EVENT_DESYNC)},
        {"in step again after the desync", 0, loaded(3, 0x02), event(3, Q7_WAND_EVENT_DISCONNECT)},
        {"connect and disconnect bits: connect", 0, loaded(4, 0x03), event(4, Q7_WAND_EVENT_CONNECT)},
        {"report with nothing valid", 0, loaded(4, 0x00), report(4, false, false, false, false)},
        {"analog values only", 0, loaded(4, 0x20), report(4, true, false, false, false)},
        {"battery only", 0, loaded(4, 0x10), report(4, false, true, false, false)},
        {"buttons only", 0, loaded(4, 0x04), report(4, false, false, true, false)},
        {"pose only", 0, loaded(4, 0x08), report(4, false, false, false, true)},
        {"analog values and pose (0x28)", 0, loaded(4, 0x28), report(4, true, false, false, true)},
        {"bits above the low six are not read", 0, loaded(4, ~std::uint64_t{0x3F} | 0x10),
         report(4, false, true, false, false)},
        {"many lost", 1000, loaded(6, 0x3C), event(6, Q7_WAND_EVENT_DESYNC)},
    };
    // Button bit b of the message lands in the report's button slotOfBit[b].
    const int slotOfBit[8] = {6, 4, 3, 5, 7, 2, 1, 0};
    // Adds one row per button bit. For example, bit 5 sends buttons 0x20 and expects a 1 only in
    // slot 2.
    for (int bit = 0; bit < 8; ++bit) {
        std::vector<std::uint8_t> buttons(8, 0);
        buttons[slotOfBit[bit]] = 1;
        rows.push_back({"button bit " + std::to_string(bit), 0, loaded(5, 0x04, static_cast<std::uint8_t>(1u << bit)),
                        report(5, false, false, true, false, buttons)});
    }

    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    // Every message is pushed before anything is read, so the stream buffers them all and the
    // reads check their order too.
    stand::WandScript script(5);
    for (const auto& row : rows) {
        // Skipping numbers leaves a gap before this message, and a gap is what makes the read
        // report a desync.
        script.skip(row.lostBefore);
        feed.push(script.message(row.message));
    }
    for (const auto& row : rows) {
        Q7_WandStreamEvent got;
        // Filling with 0xEE makes any byte the read fails to write show up in the memcmp.
        std::memset(&got, 0xEE, sizeof got);
        ASSERT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS) << row.what;
        expectSameEvent(got, row.expected, row.what);
    }
}

TEST_F(WandStreamTest, AShortMessageIsADecodeErrorAndLeavesTheSequence) {
    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    stand::WandScript script(40);
    // A long message first, so that the buffer holds a whole message's bytes
    // when the short one comes.
    auto longer = script.message(loaded(1, 0x3C));
    // Pads to 120 bytes with 0xAB. The expected report shows that only the first 83 bytes are
    // decoded and the padding is ignored.
    longer.resize(120, 0xAB);
    feed.push(longer);
    feed.push(script.shortMessage(2, 82));
    feed.push(script.message(loaded(3, 0x01)));

    Q7_WandStreamEvent got;
    ASSERT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS);
    expectSameEvent(got, report(1, true, true, true, true), "a longer message is read from its first 83 bytes");
    std::memset(&got, 0xEE, sizeof got);
    // The short message gives a decode error, not a desync or a shift into the next message.
    EXPECT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_ERROR_DECODE);
    // The event keeps its 0xEE fill on a decode error.
    EXPECT_EQ(got.wandId, 0xEE) << "the event is not written";
    // Wand 3's connect decodes cleanly, so the short message consumed exactly its own bytes.
    ASSERT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS);
    expectSameEvent(got, event(3, Q7_WAND_EVENT_CONNECT), "the message after the short one is in step");
}

TEST_F(WandStreamTest, AnIdleStreamTimesOutAndAStreamTheServiceShutsFails) {
    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    Q7_WandStreamEvent got;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q7_wndReadStream(stream, &got, 300), Q7_ERROR_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // 280 ms leaves some slack below the 300 ms timeout; 2 s catches a read that ignores the
    // timeout.
    EXPECT_GE(waited, 280ms);
    EXPECT_LT(waited, 2s);

    // Once the service closes its end, reads fail with an I/O failure, yet unsubscribing still
    // succeeds.
    feed.pushShutdown();
    EXPECT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_ERROR_IO_FAILURE);
    EXPECT_EQ(q7_wndUnsubscribe(stream), Q7_SUCCESS);
}

TEST_F(WandStreamTest, UnsubscribingClosesTheStream) {
    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    // Before unsubscribing, the service sees the client's end of the pipe still open.
    EXPECT_FALSE(feed.clientShutDown());
    EXPECT_EQ(q7_wndUnsubscribe(stream), Q7_SUCCESS);
    EXPECT_TRUE(feed.waitClientShutdown(2s)) << "the service sees the client's shutdown";
    Q7_WandStreamEvent got;
    // After unsubscribing the handle is gone. A second unsubscribe and one for a handle never
    // issued both still succeed.
    EXPECT_EQ(q7_wndReadStream(stream, &got, 0), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_wndUnsubscribe(stream), Q7_SUCCESS);
    EXPECT_EQ(q7_wndUnsubscribe(~0ull), Q7_SUCCESS) << "a stream never subscribed";
}

TEST_F(WandStreamTest, AReadUnderWayWhenItsStreamIsUnsubscribedEndsNormally) {
    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    Q7_WandStreamEvent got;
    Q7_Result result = -1;
    std::atomic<bool> returned{false};
    // Blocks for up to 5 s on an empty stream.
    std::thread reader([&] {
        result = q7_wndReadStream(stream, &got, 5000);
        returned = true;
    });
    // Unsubscribes only once the read holds the record, so the erase happens during the read and
    // not before it starts.
    EXPECT_TRUE(waitForReader(&vantrel::details::ApiState::wandStreams, stream));
    EXPECT_EQ(q7_wndUnsubscribe(stream), Q7_SUCCESS);
    std::this_thread::sleep_for(100ms);
    // The unsubscribe neither ends the blocked read nor closes its pipe, because the read still
    // holds the record.
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(feed.clientShutDown()) << "the pipe stays open while it is read";

    stand::WandScript script;
    // This message ends the read. Dropping its reference is the last one, which closes the pipe.
    feed.push(script.connect(9));
    reader.join();
    EXPECT_EQ(result, Q7_SUCCESS);
    expectSameEvent(got, event(9, Q7_WAND_EVENT_CONNECT), "the message the blocked read was waiting for");
    EXPECT_TRUE(feed.waitClientShutdown(2s)) << "the pipe closes when the read is over";
    EXPECT_EQ(q7_wndReadStream(stream, &got, 0), Q7_ERROR_TARGET_NOT_FOUND);
}

TEST_F(WandStreamTest, SubscribingAsksForTheGlassesStream) {
    const Q7_Hmd hmd = connected();
    // Clears the model so only the two subscribe requests below are counted.
    service->model().clearReceived();
    const Q7_WandStream first = wandStream(hmd).stream;
    const Q7_WandStream second = wandStream(hmd).stream;
    // Handles are issued one after another.
    EXPECT_EQ(second, first + 1);
    const auto requests = service->model().received();
    ASSERT_EQ(requests.size(), 2u);
    const auto& message = requests[0].message;
    // A 16-byte header followed by a 40-byte subscribe body, which carries the glasses id and this
    // process's id.
    ASSERT_EQ(message.size(), 16u + 40u);
    EXPECT_EQ(requests[0].header.requestId, kSubscribeWands);
    const auto subscribe = stand::decodeSubscribe(message.data() + 16, 40);
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(subscribe->glassesId, id);
    EXPECT_EQ(subscribe->processId, GetCurrentProcessId());
    EXPECT_EQ(service->streams().back().glassesId, id);
}

TEST_F(WandStreamTest, EverySubscriptionFailureIsAnIoFailure) {
    const Q7_Hmd hmd = connected();
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // Three refusal statuses and two faults. Each must give an I/O failure and leave the output
    // handle at 55.
    const Case cases[] = {
        {"refused as unavailable", [&] { service->model().setSubscribeStatus(3); }},
        {"reserve succeeded", [&] { service->model().setSubscribeStatus(13); }},
        {"another status", [&] { service->model().setSubscribeStatus(9); }},
        {"glasses unknown to the service", [&] { service->model().pushFault(stand::Fault::error(4)); }},
        {"a reply cut short", [&] { service->model().pushFault(stand::Fault::shortReply(20)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Q7_WandStream stream = 55;
        EXPECT_EQ(q7_hmdSubscribeWands(hmd, &stream), Q7_ERROR_IO_FAILURE);
        EXPECT_EQ(stream, 55u);
        // Resets status and faults after each case, so the next case sees only its own
        // arrangement.
        service->model().setSubscribeStatus(0);
        service->model().clearFaults();
    }
}

TEST_F(WandStreamTest, GlassesThatCannotBeAskedAndNullPointers) {
    const Q7_Hmd hmd = connected();
    // Reserved, but the service handed over no device: not connected.
    Q7_Hmd reservedOnly = 0;
    // Lock status 13 applies only to this reservation and is reset at once, so the connected
    // headset above is unaffected.
    service->model().setLockStatus(13);
    ASSERT_EQ(reserve(id, reservedOnly), Q7_SUCCESS);
    service->model().setLockStatus(0);
    service->model().setWands(id, {1});
    service->model().clearReceived();

    Q7_WandStream stream = 0;
    Q7_WandHandle ids[8];
    std::uint8_t count = 0;
    // hmd + 100 is not a handle the API issued.
    EXPECT_EQ(q7_hmdSubscribeWands(hmd + 100, &stream), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdListWands(hmd + 100, ids, 8, &count), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdSubscribeWands(reservedOnly, &stream), Q7_ERROR_NOT_CONNECTED);
    EXPECT_EQ(q7_hmdListWands(reservedOnly, ids, 8, &count), Q7_ERROR_NOT_CONNECTED);
    EXPECT_EQ(q7_hmdSubscribeWands(hmd, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdListWands(hmd, ids, 8, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdListWands(hmd, nullptr, 1, &count), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_wndReadStream(~0ull - 1, nullptr, 0), Q7_ERROR_TARGET_NOT_FOUND) << "no such stream";
    // Every call above is rejected inside the API before any request goes out.
    EXPECT_TRUE(service->model().received().empty()) << "nothing is asked of the service";

    const Opened opened = wandStream(hmd);
    ASSERT_NE(opened.feed, nullptr);
    stream = opened.stream;
    stand::WandScript script;
    opened.feed->push(script.connect(1));
    // Waits until the message has been sent, so the null-pointer read is rejected while data is
    // waiting, and that data must still be there for the next read.
    ASSERT_TRUE(opened.feed->waitSent(1, 2s));
    EXPECT_EQ(q7_wndReadStream(stream, nullptr, 0), Q7_ERROR_INVALID_ARGUMENT);
    Q7_WandStreamEvent got;
    EXPECT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS) << "the message is still there";

    // After an unplug, subscribing and listing report the lost device once the connection check
    // notices it.
    simglasses_unplug(glasses.id());
    ASSERT_TRUE(waitFor([&] { return q7_hmdCheckConnection(hmd) == Q7_ERROR_DEVICE_LOST; }, 2s));
    EXPECT_EQ(q7_hmdSubscribeWands(hmd, &stream), Q7_ERROR_DEVICE_LOST);
    EXPECT_EQ(q7_hmdListWands(hmd, ids, 8, &count), Q7_ERROR_DEVICE_LOST);

    // After shut-down, calls on an old headset handle report the service as unavailable, not lost.
    ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
    EXPECT_EQ(q7_hmdSubscribeWands(hmd, &stream), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_hmdListWands(hmd, ids, 8, &count), Q7_ERROR_SERVICE_UNAVAILABLE);
}

TEST_F(WandStreamTest, StreamsOutliveTheReleaseOfTheirGlassesAndShutDown) {
    const Opened opened = wandStream();
    ASSERT_NE(opened.feed, nullptr);
    const Q7_WandStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    stand::WandScript script;
    // Releasing the glasses and then shutting down the API leave the stream readable. Its pipe
    // closes only when the stream is unsubscribed.
    q7_hmdRelease(opened.hmd);
    feed.push(script.connect(1));
    Q7_WandStreamEvent got;
    EXPECT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS);
    ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
    feed.push(script.disconnect(1));
    EXPECT_EQ(q7_wndReadStream(stream, &got, 2000), Q7_SUCCESS);
    expectSameEvent(got, event(1, Q7_WAND_EVENT_DISCONNECT), "after the shut-down");
    EXPECT_FALSE(feed.clientShutDown());
    EXPECT_EQ(q7_wndUnsubscribe(stream), Q7_SUCCESS);
    EXPECT_TRUE(feed.waitClientShutdown(2s));
}

class ListWandsTest : public StreamFixture {};

TEST_F(ListWandsTest, CountAlwaysIdsInEntryOrderWhenTheyFit) {
    const Q7_Hmd hmd = connected();
    service->model().clearReceived();
    service->model().setWands(id, {9, 4, 7});
    Q7_WandHandle ids[8];
    std::memset(ids, 0xEE, sizeof ids);
    std::uint8_t count = 0;
    // A capacity of 2 is too small for 3 ids. The count is still reported, but no id is written.
    EXPECT_EQ(q7_hmdListWands(hmd, ids, 2, &count), Q7_ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 3);
    for (auto b : ids) EXPECT_EQ(b, 0xEE) << "nothing written on overflow";

    count = 0;
    EXPECT_EQ(q7_hmdListWands(hmd, ids, 3, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ids[0], 9);
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(ids[2], 7);
    // Only as many slots as there are ids are written; the fourth slot keeps its fill.
    EXPECT_EQ(ids[3], 0xEE);

    const auto requests = service->model().received();
    // Both list calls reach the service. The second carries a 16-byte header and a 32-byte serial
    // naming the glasses.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header.requestId, kListWands);
    ASSERT_EQ(requests[1].message.size(), 16u + 32u);
    EXPECT_EQ(stand::decodeSerial(requests[1].message.data() + 16, 32), id);

    service->model().setWands(id, {});
    count = 5;
    // An empty list needs no buffer. A null pointer with capacity 0 succeeds and sets the count to
    // 0.
    EXPECT_EQ(q7_hmdListWands(hmd, nullptr, 0, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST_F(ListWandsTest, FailedRequests) {
    const Q7_Hmd hmd = connected();
    service->model().setWands(id, {1, 2});
    struct Case {
        const char* what;
        stand::Fault fault;
        Q7_Result result;
    };
    // Only an unknown-glasses error maps to a lost device. An unknown request, a cut reply and a
    // late reply all map to an I/O failure.
    const Case cases[] = {
        {"glasses unknown to the service", stand::Fault::error(4), Q7_ERROR_DEVICE_LOST},
        {"request id unknown", stand::Fault::error(3), Q7_ERROR_IO_FAILURE},
        {"a reply cut short", stand::Fault::shortReply(100), Q7_ERROR_IO_FAILURE},
        {"no reply in time", stand::Fault::slow(900ms), Q7_ERROR_IO_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->model().pushFault(c.fault);
        std::uint8_t count = 99;
        Q7_WandHandle ids[8] = {};
        EXPECT_EQ(q7_hmdListWands(hmd, ids, 8, &count), c.result);
        // A failed request leaves the count as it was.
        EXPECT_EQ(count, 99) << "no count without a reply";
        // Lets a slow reply arrive before the next request.
        std::this_thread::sleep_for(c.fault.delay);
    }

    // Destroys the service. waitFor retries until the API reports it as unavailable.
    service.reset();
    std::uint8_t count = 0;
    Q7_WandHandle ids[8];
    EXPECT_TRUE(waitFor([&] { return q7_hmdListWands(hmd, ids, 8, &count) == Q7_ERROR_SERVICE_UNAVAILABLE; }, 5s))
        << "a service that has gone";
}

}  // namespace
