// The viewer's sensor-data stream functions against the stand-in host service,
// which pushes sensor-data records (built by the stand-in's own record builder)
// into the stream and records the stream enables it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/api_state.h"
#include "sdk/native/tests/stream_fixture.h"
#include "standins/host_service/wire.h"
#include "standins/sdr_records/sdr_records.h"

namespace {

using namespace native_test;
using testsupport::waitFor;
namespace records = standins::sdr_records;

// Copies the handed-out bytes at once, because the next read on the same stream reuses the buffer
// the pointer refers to (see the second test).
std::vector<std::uint8_t> bytesOf(const std::uint8_t* data, std::uint32_t length) {
    return std::vector<std::uint8_t>(data, data + length);
}

// Builds a camera image region with one 640 by 640 tile, that is 409,600 pixel bytes, so the
// encoded record is larger than the 400000 bytes the first test asserts.
records::Bytes largeImageRegion() {
    records::ImageRegion region;
    region.timestamp = 123456789;
    region.first = true;
    region.last = true;
    records::ImageTile tile;
    tile.imageWidth = 640;
    tile.imageHeight = 640;
    tile.pixelFormat = 1;
    tile.width = 640;
    tile.height = 640;
    records::Bytes pixels(640 * 640);
    // The pattern changes byte by byte and row by row, so shifted or dropped bytes show up. For
    // example, i = 641 gives 4487 + 1 = 4488, which truncates to 136.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 640);
    tile.pixels = std::move(pixels);
    region.tile = std::move(tile);
    return records::cameraImageRegion(region);
}

// The enables request the service received last, as it read it.
stand::StreamEnables lastEnables(const stand::ServiceModel& model) {
    // Walks the recorded requests from newest to oldest and skips other request ids, so the latest
    // enables request is the one decoded.
    const auto requests = model.received();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->header.requestId != kEnables) continue;
        // Decodes everything after the message's first 16 bytes, in the same way the subscribe
        // request is decoded below.
        const auto decoded = stand::decodeStreamEnables(it->message.data() + 16, it->message.size() - 16);
        EXPECT_TRUE(decoded) << "the service could not read the table";
        // A table that cannot be decoded marks the test failed but returns an empty table, so the
        // caller's checks still run.
        return decoded.value_or(stand::StreamEnables{});
    }
    ADD_FAILURE() << "no enables request";
    return {};
}

// Sets bit `id` for each listed id. For example, {1, 3, 7, 8} gives 2 + 8 + 128 + 256 = 0x18A. Ids
// above 15 fall outside the 16-bit cast.
std::uint16_t fieldsMask(std::initializer_list<int> ids) {
    std::uint16_t mask = 0;
    for (int id : ids) mask = static_cast<std::uint16_t>(mask | (1u << id));
    return mask;
}

class SdrStreamTest : public StreamFixture {};

TEST_F(SdrStreamTest, MessagesComeBackByteForByte) {
    const Q7_Hmd hmd = connected();
    // Clearing first leaves the subscribe as the only recorded request, which the size check of 1
    // relies on.
    service->model().clearReceived();
    const Opened opened = sdrStream(hmd);
    ASSERT_NE(opened.feed, nullptr);
    const SdrStream stream = opened.stream;
    const auto requests = service->model().received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.requestId, kSubscribeSdr);
    const auto subscribe = stand::decodeSubscribe(requests[0].message.data() + 16, requests[0].message.size() - 16);
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(subscribe->glassesId, id);
    EXPECT_EQ(subscribe->processId, GetCurrentProcessId());

    records::StreamConfig config;
    config.timestamp = 5;
    config.htImages = 1;
    const std::vector<records::Bytes> messages = {
        records::streamConfigChange(config),
        largeImageRegion(),
        records::textRecord("a short one after a long one"),
        records::imuFrame(std::nullopt, std::vector<records::ImuSample>(3)),
    };
    // Guards that a long record is followed by a short one, so the reads must not carry leftover
    // length or bytes into the next message.
    ASSERT_GT(messages[1].size(), 400000u);
    for (const auto& m : messages) opened.feed->push(m);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        // Each read waits up to 2000 ms, and the records must come back in the order they were
        // pushed.
        ASSERT_EQ(q7_sdrReadStream(stream, &data, &length, 2000), Q7_SUCCESS) << "message " << i;
        EXPECT_EQ(bytesOf(data, length), messages[i]) << "message " << i;
    }
}

TEST_F(SdrStreamTest, TwoQueuedMessagesAreReadBackToBack) {
    const Opened opened = sdrStream();
    ASSERT_NE(opened.feed, nullptr);
    const SdrStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    const auto first = records::textRecord("first");
    const auto second = records::cameraBlobFrame(77, {{1.0f, 2.0f}, {3.0f, 4.0f}});
    feed.push(first);
    feed.push(second);
    // Both records have reached the stream before the first read, so reads with a zero timeout
    // must find them already queued.
    ASSERT_TRUE(feed.waitSent(2, 2s));

    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(q7_sdrReadStream(stream, &data, &length, 0), Q7_SUCCESS);
    EXPECT_EQ(bytesOf(data, length), first);
    const std::uint8_t* firstData = data;
    ASSERT_EQ(q7_sdrReadStream(stream, &data, &length, 0), Q7_SUCCESS);
    EXPECT_EQ(bytesOf(data, length), second);
    // Both reads return the same address, so the first message's bytes are gone once the second
    // read returns.
    EXPECT_EQ(data, firstData) << "messages are handed out from the stream's own buffer";
    // With the queue empty, a zero timeout returns at once with a timeout instead of blocking.
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 0), Q7_ERROR_TIMEOUT);
}

TEST_F(SdrStreamTest, StreamEnablesReachTheServiceAsTheirTable) {
    const SdrStream stream = sdrStream().stream;

    host::proto::SdrStreamEnables ht;  // the viewer's "HT Camera" choice
    ht.htImages = 1;
    ht.byte3 = 1;
    ht.poses = 1;
    ht.byte8 = 1;
    ASSERT_EQ(q7_sdrSetStreamEnables(stream, &ht), Q7_SUCCESS);
    auto got = lastEnables(service->model());
    // The four fields set are numbered 1, 3, 7 and 8 in the order of the array below, giving mask
    // 0x18A. Bit 0 stays clear because the timestamp is zero.
    EXPECT_EQ(got.stored, fieldsMask({1, 3, 7, 8}));
    EXPECT_EQ(got.bytes[1], 1);
    EXPECT_EQ(got.bytes[3], 1);
    EXPECT_EQ(got.bytes[7], 1);
    EXPECT_EQ(got.bytes[8], 1);
    EXPECT_EQ(got.timestamp, 0u);

    host::proto::SdrStreamEnables all;
    all.timestamp = 0x1122334455667788ull;
    // Listed in field order 1 to 11, so fields[i] is field i + 1 in the decoded bytes.
    std::uint8_t* fields[11] = {&all.htImages, &all.blobs, &all.byte3, &all.cameraMode, &all.scaleShift, &all.byte6,
                                &all.poses,    &all.byte8, &all.byte9, &all.ttImages,   &all.byte11};
    // Field i + 1 gets 0x10 + i + 1; for example, poses (field 7) gets 0x17. Each value is
    // distinct, so swapped fields show.
    for (int i = 0; i < 11; ++i) *fields[i] = static_cast<std::uint8_t>(0x10 + i + 1);
    ASSERT_EQ(q7_sdrSetStreamEnables(stream, &all), Q7_SUCCESS);
    got = lastEnables(service->model());
    // Bits 1 to 11 make 0x0FFE. Bit 0 is set too because this time the timestamp is nonzero.
    EXPECT_EQ(got.stored, 0x0FFF);
    EXPECT_EQ(got.timestamp, 0x1122334455667788ull);
    for (int field = 1; field <= 11; ++field) EXPECT_EQ(got.bytes[field], 0x10 + field) << "field " << field;

    const host::proto::SdrStreamEnables none{};
    ASSERT_EQ(q7_sdrSetStreamEnables(stream, &none), Q7_SUCCESS);
    EXPECT_EQ(lastEnables(service->model()).stored, 0) << "zero fields are not stored";
    // Three calls give three recorded tables, so even the all-zero table is sent to the service.
    EXPECT_EQ(service->model().enables().size(), 3u);
}

TEST_F(SdrStreamTest, EnablesFailures) {
    const Opened opened = sdrStream();
    ASSERT_NE(opened.feed, nullptr);
    const SdrStream stream = opened.stream;
    const host::proto::SdrStreamEnables enables{};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Q7_Result result;
    };
    const Case cases[] = {
        {"refused", [&] { service->model().setEnablesStatus(5); }, Q7_ERROR_UNEXPECTED_REMOTE},
        {"glasses unknown to the service", [&] { service->model().pushFault(stand::Fault::error(4)); },
         Q7_ERROR_DEVICE_LOST},
        {"request id unknown", [&] { service->model().pushFault(stand::Fault::error(3)); }, Q7_ERROR_IO_FAILURE},
        {"a reply cut short", [&] { service->model().pushFault(stand::Fault::shortReply(17)); },
         Q7_ERROR_IO_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case arranges one failure on the service side. The two resets after the call return
        // the model to normal so the next case starts clean.
        c.arrange();
        EXPECT_EQ(q7_sdrSetStreamEnables(stream, &enables), c.result);
        service->model().setEnablesStatus(0);
        service->model().clearFaults();
    }
    service->model().clearReceived();
    // Both the null table and an unknown handle fail before any request goes out, which the
    // cleared request list then confirms.
    EXPECT_EQ(q7_sdrSetStreamEnables(stream, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_sdrSetStreamEnables(~0ull - 1, &enables), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_TRUE(service->model().received().empty());

    // The stream stays readable after its glasses are released, but what it
    // carries can no longer be chosen.
    q7_hmdRelease(opened.hmd);
    service->model().clearReceived();
    // After the release, enables fail without a request, yet the stream itself still delivers the
    // record pushed below.
    EXPECT_EQ(q7_sdrSetStreamEnables(stream, &enables), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_TRUE(service->model().received().empty());
    opened.feed->push(records::textRecord("still flowing"));
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 2000), Q7_SUCCESS);
}

TEST_F(SdrStreamTest, AServiceThatHasGoneIsUnavailable) {
    const SdrStream stream = sdrStream().stream;
    service.reset();
    const host::proto::SdrStreamEnables enables{};
    // Polled for up to 5 s because the client may notice that the service has gone only after a
    // delay.
    EXPECT_TRUE(waitFor([&] { return q7_sdrSetStreamEnables(stream, &enables) == Q7_ERROR_SERVICE_UNAVAILABLE; }, 5s));
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // The read fails instead of timing out, since the stream's connection ended with the service.
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 2000), Q7_ERROR_IO_FAILURE) << "its stream went with it";
    ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
    // After q7_shutdown, the same stream handle no longer resolves to glasses.
    EXPECT_EQ(q7_sdrSetStreamEnables(stream, &enables), Q7_ERROR_TARGET_NOT_FOUND) << "its glasses are forgotten";
}

TEST_F(SdrStreamTest, ReadsUnsubscribeAndTheServicesShutdown) {
    const Opened opened = sdrStream();
    ASSERT_NE(opened.feed, nullptr);
    const SdrStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(q7_sdrReadStream(stream, nullptr, &length, 0), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_sdrReadStream(stream, &data, nullptr, 0), Q7_ERROR_INVALID_ARGUMENT);
    const auto start = std::chrono::steady_clock::now();
    // Lower bound of 230 ms for a 250 ms wait, leaving room for timer slack.
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 250), Q7_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 230ms);

    feed.pushShutdown();
    // A shutdown pushed from the service side ends the stream: the read reports an I/O failure
    // rather than waiting out its 2000 ms.
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 2000), Q7_ERROR_IO_FAILURE);

    const Opened other = sdrStream(opened.hmd);
    ASSERT_NE(other.feed, nullptr);
    const SdrStream second = other.stream;
    // Stream handles are handed out in sequence, so the next subscription gets stream + 1.
    EXPECT_EQ(second, stream + 1);
    EXPECT_EQ(q7_sdrUnsubscribe(second), Q7_SUCCESS);
    // Unsubscribing closes the client end of the pipe, which the feed sees.
    EXPECT_TRUE(other.feed->waitClientShutdown(2s));
    EXPECT_EQ(q7_sdrReadStream(second, &data, &length, 0), Q7_ERROR_TARGET_NOT_FOUND);
    // A second unsubscribe of the same handle still returns success.
    EXPECT_EQ(q7_sdrUnsubscribe(second), Q7_SUCCESS);
    const host::proto::SdrStreamEnables enables{};
    EXPECT_EQ(q7_sdrSetStreamEnables(second, &enables), Q7_ERROR_TARGET_NOT_FOUND);
}

TEST_F(SdrStreamTest, AReadUnderWayWhenItsStreamIsUnsubscribedHandsOutNothing) {
    const Opened opened = sdrStream();
    ASSERT_NE(opened.feed, nullptr);
    const SdrStream stream = opened.stream;
    stand::StreamFeed& feed = *opened.feed;
    // The stream's record, held here only to see the read take it.
    auto record = vantrel::details::apiState().sdrStreams.find(stream);
    ASSERT_NE(record, nullptr);
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 77;
    Q7_Result result = -1;
    // The read blocks for up to 5000 ms on an empty stream while the main thread unsubscribes.
    std::thread reader([&] { result = q7_sdrReadStream(stream, &data, &length, 5000); });
    // A use count above 2 is taken as the reader holding its own reference to the stream record.
    const bool reading = waitFor([&] { return record.use_count() > 2; }, 5s);
    // Dropping the test's reference leaves the reader's reference as the one keeping the record
    // alive, so the pipe closes when the read ends.
    record.reset();
    EXPECT_EQ(q7_sdrUnsubscribe(stream), Q7_SUCCESS);
    EXPECT_FALSE(feed.clientShutDown()) << "the pipe stays open while it is read";

    // This record wakes the blocked read, which then finds that its stream was unsubscribed.
    feed.push(records::textRecord("read after the unsubscribe"));
    reader.join();
    // Asserted only after the join, so a fatal failure never leaves the thread unjoined.
    ASSERT_TRUE(reading);
    EXPECT_EQ(result, Q7_ERROR_TARGET_NOT_FOUND);
    // Both outputs keep their values from before the read: data stays null and length stays at the
    // 77 set above.
    EXPECT_EQ(data, nullptr) << "a pointer into the buffer that went with the read";
    EXPECT_EQ(length, 77u);
    EXPECT_TRUE(feed.waitClientShutdown(2s)) << "the pipe closes when the read is over";
    EXPECT_EQ(q7_sdrReadStream(stream, &data, &length, 0), Q7_ERROR_TARGET_NOT_FOUND);
}

TEST_F(SdrStreamTest, SubscriptionFailuresAndGlassesThatCannotBeAsked) {
    const Q7_Hmd hmd = connected();
    SdrStream stream = 55;
    service->model().setSubscribeStatus(3);
    // A refused subscribe status and an error fault both surface as an I/O failure. The handle
    // stays at its earlier 55.
    EXPECT_EQ(q7_hmdSubscribeSdr(hmd, &stream), Q7_ERROR_IO_FAILURE);
    service->model().setSubscribeStatus(0);
    service->model().pushFault(stand::Fault::error(4));
    EXPECT_EQ(q7_hmdSubscribeSdr(hmd, &stream), Q7_ERROR_IO_FAILURE);
    EXPECT_EQ(stream, 55u);
    service->model().clearReceived();
    EXPECT_EQ(q7_hmdSubscribeSdr(hmd, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    // hmd + 100 was never handed out, and neither this nor the null output sends a request.
    EXPECT_EQ(q7_hmdSubscribeSdr(hmd + 100, &stream), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_TRUE(service->model().received().empty());
    simglasses_unplug(glasses.id());
    // The unplug is noticed asynchronously, so the test polls until the connection check reports
    // the device lost before subscribing.
    ASSERT_TRUE(waitFor([&] { return q7_hmdCheckConnection(hmd) == Q7_ERROR_DEVICE_LOST; }, 2s));
    EXPECT_EQ(q7_hmdSubscribeSdr(hmd, &stream), Q7_ERROR_DEVICE_LOST);
}

}  // namespace
