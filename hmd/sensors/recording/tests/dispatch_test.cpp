/*
 * Checks dispatch with messages built by the sdr helpers. RecordingProcessor notes each handler
 * call in order, whether it got a table and the bytes of each IMU sample, and fails the handlers
 * and sample indexes a test names. The tests cover routing for every kind, null tables, the two
 * IMU sample forms, how failures are returned and logged, and buffers that must fail verification
 * before any handler runs.
 */
#include "hmd/sensors/recording/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "logg/log.h"
#include "standins/sdr_records/sdr_records.h"
#include "testsupport/log_capture.h"

namespace {

namespace rec = hmd::sensors::recording;
namespace sdr = standins::sdr_records;
using sdr::Bytes;

// One handler call; the defaulted == compares name, table flag and sample bytes, so comparing
// vectors of calls also checks their order.
struct Call {
    Call(std::string h, bool t, std::vector<std::uint8_t> s = {})
        : handler(std::move(h)), table(t), sample(std::move(s)) {}

    std::string handler;
    bool table = false;                // a member table was passed
    std::vector<std::uint8_t> sample;  // processImuSample only

    bool operator==(const Call&) const = default;
};

// Records every handler call in order; fails the handlers named in mFail (and
// the IMU samples whose index is in mFailSamples) with their own code.
class RecordingProcessor : public rec::SensorDataProcessor {
public:
    // Every handler call, in the order dispatch made it.
    std::vector<Call> calls;
    // Maps a handler name to the error that handler returns.
    std::map<std::string, std::error_code> fail;
    // Sample indexes, counted from 0 across the message, whose processImuSample fails with
    // io_error.
    std::vector<int> failSamples;
    // Set by processSensorData to what dispatch passed, for the pointer checks.
    const rec::SensorData* root = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    core::Result<void> setGlassesTrackerCalibration(const rec::GlassesTrackerCalibration* t) override {
        return note("setGlassesTrackerCalibration", t);
    }
    core::Result<void> processDeviceInfo(const rec::DeviceInfo* t) override { return note("processDeviceInfo", t); }
    core::Result<void> processCameraBlobFrame(const rec::CameraBlobFrame* t) override {
        return note("processCameraBlobFrame", t);
    }
    core::Result<void> processProjectedBlobFrame(const rec::ProjectedBlobFrame* t) override {
        return note("processProjectedBlobFrame", t);
    }
    core::Result<void> processCameraImageRegion(const rec::CameraImageRegion* t) override {
        return note("processCameraImageRegion", t);
    }
    core::Result<void> processImuSample(const rec::ImuSample& s) override {
        // Records all sizeof s bytes, so a zero-extended older sample shows its padding.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&s);
        calls.push_back({"processImuSample", true, {p, p + sizeof s}});
        // Counts every sample, failing or not, so the indexes match the order of calls.
        const int index = mSamples++;
        for (int f : failSamples) {
            if (f == index) return std::errc::io_error;
        }
        return {};
    }
    core::Result<void> processVisualPoseUpdate(const rec::VisualPoseUpdate* t) override {
        return note("processVisualPoseUpdate", t);
    }
    core::Result<void> processStreamConfigChange(const rec::StreamConfigChange* t) override {
        return note("processStreamConfigChange", t);
    }
    core::Result<void> processWandDebugUpdate(const rec::WandDebugUpdate* t) override {
        return note("processWandDebugUpdate", t);
    }
    core::Result<void> processTextRecord(const rec::TextRecord* t) override { return note("processTextRecord", t); }
    core::Result<void> processSensorData(const rec::SensorData* r, const std::uint8_t* d, std::size_t n) override {
        root = r;
        data = d;
        size = n;
        return note("processSensorData", r);
    }

private:
    core::Result<void> note(const std::string& handler, const void* table) {
        // table is true for any non-null pointer and false when dispatch passed null.
        calls.push_back({handler, table != nullptr, {}});
        // A handler named in fail returns its mapped code after being recorded.
        if (auto it = fail.find(handler); it != fail.end()) return it->second;
        return {};
    }
    int mSamples = 0;
};

// Every verified message begins with this call, with the root as its table.
const Call kRoot{"processSensorData", true, {}};

// Samples whose every byte tells which sample and byte it is.
template <std::size_t N>
std::array<std::uint8_t, N> sampleBytes(std::uint8_t tag) {
    std::array<std::uint8_t, N> s{};
    // Byte i is tag + i wrapped to 8 bits: tag 0xB0 with N = 40 gives 0xB0 through 0xD7.
    for (std::size_t i = 0; i < N; ++i) s[i] = static_cast<std::uint8_t>(tag + i);
    return s;
}
template <std::size_t N>
std::vector<std::uint8_t> widened(const std::array<std::uint8_t, N>& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    // Pads to the 40-byte sample size with zeros, as dispatch zero-extends a 32-byte older sample;
    // a 40-byte sample is unchanged.
    v.resize(40, 0);
    return v;
}
Call imuCall(std::vector<std::uint8_t> bytes) { return {"processImuSample", true, std::move(bytes)}; }

// Each message must succeed, log nothing, and give kRoot followed by exactly its listed calls.
// Kinds 0, 11 and 255 reach no handler beyond kRoot, and a frame with both sample forms hands over
// only the 40-byte samples.
TEST(SensorDataDispatch, EachRecordReachesItsHandler) {
    const auto old1 = sampleBytes<32>(0x10), old2 = sampleBytes<32>(0x30);
    const auto new1 = sampleBytes<40>(0x50), new2 = sampleBytes<40>(0x80), new3 = sampleBytes<40>(0xB0);
    struct Case {
        const char* name;
        Bytes message;
        std::vector<Call> calls;  // after processSensorData
    } cases[] = {
        {"tracker calibration", sdr::trackerCalibration({.cameraPose = {{1, 0, 0, 0, 1, 2, 3}},
                                                         .htCamera = sdr::LensCalibration{.distortionScale = 2.0f},
                                                         .unreadFields = true}),
         {{"setGlassesTrackerCalibration", true}}},
        {"tracker calibration without a camera lens", sdr::trackerCalibration({.cameraPose = {{1, 0, 0, 0, 0, 0, 0}}}),
         {{"setGlassesTrackerCalibration", true}}},
        {"camera blob frame", sdr::cameraBlobFrame(5, {{1, 2}, {3, 4}}), {{"processCameraBlobFrame", true}}},
        {"camera image region",
         sdr::cameraImageRegion({.timestamp = 7, .first = true, .last = true, .format = 1,
                                 .tile = sdr::ImageTile{.imageWidth = 2, .imageHeight = 1, .pixelFormat = 1,
                                                        .width = 2, .height = 1, .pixels = Bytes{1, 2}}}),
         {{"processCameraImageRegion", true}}},
        {"stream config change", sdr::streamConfigChange({.timestamp = 9, .htImages = 1}),
         {{"processStreamConfigChange", true}}},
        {"visual pose update", sdr::visualPoseUpdate({.timestamp = 3, .firstPosition = {{1, 2, 3}}}),
         {{"processVisualPoseUpdate", true}}},
        {"projected blob frame", sdr::projectedBlobFrame(), {{"processProjectedBlobFrame", true}}},
        {"device info", sdr::deviceInfo(), {{"processDeviceInfo", true}}},
        {"text record", sdr::textRecord("hello"), {{"processTextRecord", true}}},
        {"wand debug update", sdr::wandDebugUpdate(), {{"processWandDebugUpdate", true}}},
        {"kind 0", sdr::recordWithoutTable(0), {}},
        {"kind 0 with a table", sdr::recordWithEmptyTable(0), {}},
        {"kind 11", sdr::recordWithEmptyTable(11), {}},
        {"kind 255", sdr::recordWithEmptyTable(255), {}},
        {"IMU frame with both forms: the 40-byte samples only",
         sdr::imuFrame(std::vector{old1, old2}, std::vector{new1, new2}),
         {imuCall(widened(new1)), imuCall(widened(new2))}},
        {"IMU frame with older samples: zero-extended", sdr::imuFrame(std::vector{old1, old2}, std::nullopt),
         {imuCall(widened(old1)), imuCall(widened(old2))}},
        {"IMU frame with no 40-byte samples", sdr::imuFrame(std::vector{old1}, std::vector<sdr::ImuSample>{}), {}},
        {"IMU frame of three", sdr::imuFrame(std::nullopt, std::vector{new1, new2, new3}),
         {imuCall(widened(new1)), imuCall(widened(new2)), imuCall(widened(new3))}},
    };
    // Each case gets a fresh log capture and processor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        RecordingProcessor p;
        EXPECT_TRUE(rec::dispatch(c.message.data(), c.message.size(), p));
        std::vector<Call> expected{kRoot};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(p.calls, expected);
        // dispatch passes the caller's own buffer and size, not a copy.
        EXPECT_EQ(p.data, c.message.data());
        EXPECT_EQ(p.size, c.message.size());
        // The root sits at the buffer start plus the unsigned offset stored in its first 4 bytes.
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(p.root),
                  c.message.data() + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(c.message.data()));
        EXPECT_TRUE(log.lines().empty());
    }
}

// Each kind except IMU frames, when named without a table, reaches its handler with null; IMU
// frames fail instead, as the next test shows.
TEST(SensorDataDispatch, KindWithoutTableGetsNull) {
    const struct {
        sdr::RecordType type;
        const char* handler;
    } kinds[] = {
        {sdr::kTrackerCalibration, "setGlassesTrackerCalibration"},
        {sdr::kCameraBlobFrame, "processCameraBlobFrame"},
        {sdr::kCameraImageRegion, "processCameraImageRegion"},
        {sdr::kStreamConfigChange, "processStreamConfigChange"},
        {sdr::kVisualPoseUpdate, "processVisualPoseUpdate"},
        {sdr::kProjectedBlobFrame, "processProjectedBlobFrame"},
        {sdr::kDeviceInfo, "processDeviceInfo"},
        {sdr::kTextRecord, "processTextRecord"},
        {sdr::kWandDebugUpdate, "processWandDebugUpdate"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.handler);
        const auto message = sdr::recordWithoutTable(k.type);
        RecordingProcessor p;
        EXPECT_TRUE(rec::dispatch(message.data(), message.size(), p));
        EXPECT_EQ(p.calls, (std::vector<Call>{kRoot, {k.handler, false}}));
    }
}

TEST(SensorDataDispatch, ImuFrameWithoutSamplesFails) {
    // No table, an empty table, and a frame with neither sample vector all fail with the internal
    // error, after kRoot only and with one log line.
    const Bytes messages[] = {sdr::recordWithoutTable(sdr::kImuFrame), sdr::recordWithEmptyTable(sdr::kImuFrame),
                              sdr::imuFrame(std::nullopt, std::nullopt)};
    for (const auto& m : messages) {
        testsupport::LogCapture log;
        RecordingProcessor p;
        const auto r = rec::dispatch(m.data(), m.size(), p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), logg::internalError());
        EXPECT_EQ(p.calls, std::vector<Call>{kRoot});
        // That one log line holds the text of the missing-samples error.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.texts()[0].find("IMU frame is missing 'imu_samples' field"), std::string::npos);
    }
}

TEST(SensorDataDispatch, FailingImuSampleDoesNotStopTheFrame) {
    const auto a = sampleBytes<40>(1), b = sampleBytes<40>(2), c = sampleBytes<40>(3);
    const auto message = sdr::imuFrame(std::nullopt, std::vector{a, b, c});
    testsupport::LogCapture log;
    RecordingProcessor p;
    // Sample 1 of 3 fails, yet samples 0 and 2 are still handed over and dispatch succeeds,
    // logging one level-3 line that names the source file.
    p.failSamples = {1};
    EXPECT_TRUE(rec::dispatch(message.data(), message.size(), p));
    EXPECT_EQ(p.calls, (std::vector<Call>{kRoot, imuCall(widened(a)), imuCall(widened(b)), imuCall(widened(c))}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 3);
    const std::string expected = "failed to process IMU sample for tracking: " +
                                 std::make_error_code(std::errc::io_error).message();
    EXPECT_NE(log.texts()[0].find(expected), std::string::npos) << log.texts()[0];
    EXPECT_NE(log.texts()[0].find("hmd/sensors/recording/dispatch"), std::string::npos) << log.texts()[0];
}

TEST(SensorDataDispatch, HandlerFailureIsLoggedAndReturned) {
    const struct {
        Bytes message;
        const char* handler;
        const char* text;
    } cases[] = {
        {sdr::trackerCalibration({}), "setGlassesTrackerCalibration", "failed to set glasses tracker calibration"},
        {sdr::cameraBlobFrame(1, {}), "processCameraBlobFrame", "failed to process camera blob frame"},
        {sdr::cameraImageRegion({}), "processCameraImageRegion", "failed to process camera image region"},
        {sdr::streamConfigChange({}), "processStreamConfigChange", "failed to process stream config change"},
        {sdr::visualPoseUpdate({}), "processVisualPoseUpdate", "failed to process visual pose update"},
        {sdr::projectedBlobFrame(), "processProjectedBlobFrame", "failed to process projected blob frame"},
        {sdr::deviceInfo(), "processDeviceInfo", "failed to process device info"},
        {sdr::textRecord("x"), "processTextRecord", "failed to process text record"},
        {sdr::wandDebugUpdate(), "processWandDebugUpdate", "failed to process wand debug update"},
    };
    const std::error_code code = std::make_error_code(std::errc::bad_message);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler);
        testsupport::LogCapture log;
        RecordingProcessor p;
        // Each handler failing with bad_message makes dispatch return that same code and log one
        // line: the kind's text, a colon, then the code's message.
        p.fail[c.handler] = code;
        const auto r = rec::dispatch(c.message.data(), c.message.size(), p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), code);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, 3);
        EXPECT_NE(log.texts()[0].find(std::string(c.text) + ": " + code.message()), std::string::npos)
            << log.texts()[0];
    }
}

TEST(SensorDataDispatch, FailingSensorDataHandlerStopsTheMessage) {
    const auto message = sdr::visualPoseUpdate({.timestamp = 1});
    testsupport::LogCapture log;
    RecordingProcessor p;
    // A failing processSensorData ends the message: no record handler runs, and its code is
    // returned.
    p.fail["processSensorData"] = std::make_error_code(std::errc::no_buffer_space);
    const auto r = rec::dispatch(message.data(), message.size(), p);
    EXPECT_EQ(r.error(), std::errc::no_buffer_space);
    EXPECT_EQ(p.calls, std::vector<Call>{kRoot});
    EXPECT_TRUE(log.contains("failed to process sensor data"));
}

TEST(SensorDataDispatch, DefaultHandlersSucceed) {
    // The base class, with no overrides, succeeds for a table, IMU samples, a string and a missing
    // table.
    rec::SensorDataProcessor plain;
    for (const auto& m : {sdr::trackerCalibration({}), sdr::imuFrame(std::nullopt, std::vector{sampleBytes<40>(0)}),
                          sdr::textRecord("t"), sdr::recordWithoutTable(sdr::kCameraImageRegion)}) {
        EXPECT_TRUE(rec::dispatch(m.data(), m.size(), plain));
    }
}

// Little-endian store into a message under test.
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
// Gives the byte offset of p into b; p must point into b's data.
std::size_t offsetOf(const Bytes& b, const void* p) {
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - b.data());
}
// Where the vtable of the table at tableAt holds the field with the given id.
std::size_t vtableEntry(const Bytes& b, std::size_t tableAt, int id) {
    // A table's first 4 bytes hold a signed offset back to its vtable, whose two 16-bit header
    // fields come before one entry per field: a table at 100 with back 12 has field 1's entry at
    // 88 + 4 + 2 = 94.
    std::int32_t back = 0;
    std::memcpy(&back, b.data() + tableAt, 4);
    return tableAt - static_cast<std::size_t>(back) + 4 + 2 * static_cast<std::size_t>(id);
}

// More table entries than the verifier allows: one small table referred to
// from a vector a million and one times.
Bytes tooManyTables() {
    // Starts with a 4 MiB buffer, room for more than a million 4-byte offsets.
    flatbuffers::FlatBufferBuilder b(1 << 22);
    const auto entry = b.StartTable();
    b.AddElement<std::uint32_t>(4, 1);
    const flatbuffers::uoffset_t table = b.EndTable(entry);
    // One past the 1,000,000 limit; the verifier counts every table reference it follows, so one
    // shared table is enough.
    constexpr std::size_t kCount = 1000001;
    b.StartVector(kCount, sizeof(flatbuffers::uoffset_t));
    for (std::size_t i = 0; i < kCount; ++i) b.PushElement(flatbuffers::Offset<void>(table));
    const auto vector = b.EndVector(kCount);
    const auto update = b.StartTable();
    b.AddOffset(4, flatbuffers::Offset<void>(vector));
    const auto record = b.EndTable(update);
    const auto root = b.StartTable();
    // Root field 1 holds the record and field 0 holds its kind; the voffsets 6 and 4 name those
    // fields.
    b.AddOffset(6, flatbuffers::Offset<void>(record));
    b.AddElement<std::uint8_t>(4, sdr::kWandDebugUpdate);
    b.Finish(flatbuffers::Offset<flatbuffers::Table>(b.EndTable(root)));
    // Copies the finished bytes out, because the builder owns its buffer.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

TEST(SensorDataDispatch, BuffersThatFailVerificationReachNoHandler) {
    std::vector<std::pair<std::string, Bytes>> cases;
    // Buffers of 0 to 4 bytes, each byte 0x08.
    for (std::size_t n = 0; n <= 4; ++n) cases.emplace_back(fmt::format("{} bytes", n), Bytes(n, 0x08));
    {
        auto m = sdr::textRecord("abc");
        // A root offset of 0 points the root at the offset itself.
        put32(m, 0, 0);
        cases.emplace_back("root offset 0", m);
    }
    {
        auto m = sdr::textRecord("abc");
        // A root offset equal to the size points just past the end.
        put32(m, 0, static_cast<std::uint32_t>(m.size()));
        cases.emplace_back("root offset past the end", m);
    }
    {
        auto m = sdr::textRecord("abc");
        // With the high bit set, the offset reaches far past the buffer.
        put32(m, 0, 0x80000004u);
        cases.emplace_back("negative root offset", m);
    }
    {
        auto m = sdr::cameraBlobFrame(1, {{1, 2}, {3, 4}});
        const auto* blobs = rec::GetSensorData(m.data())->record_as_CameraBlobFrame()->blobs();
        // The blob vector's length field claims 200 elements where there are two.
        put32(m, offsetOf(m, blobs), 200);
        cases.emplace_back("vector longer than the buffer", m);
    }
    {
        auto m = sdr::cameraBlobFrame(1, {{1, 2}, {3, 4}});
        // Dropping the last 8 bytes cuts off data that the offsets still point to.
        m.resize(m.size() - 8);
        cases.emplace_back("truncated buffer", m);
    }
    {
        auto m = sdr::textRecord("abc");
        const auto* text = rec::GetSensorData(m.data())->record_as_TextRecord()->unread_0();
        // Byte 3 after the length is the NUL that ends "abc"; writing 'd' there leaves the string
        // unterminated.
        m[offsetOf(m, text) + 4 + 3] = 'd';
        cases.emplace_back("string without terminator", m);
    }
    {
        auto m = sdr::visualPoseUpdate({.timestamp = 1, .firstPosition = {{1, 2, 3}}});
        const auto* update = rec::GetSensorData(m.data())->record_as_VisualPoseUpdate();
        // Finds the vtable entry of the update's field 1.
        const std::size_t entry = vtableEntry(m, offsetOf(m, update), 1);
        std::uint16_t at = 0;
        std::memcpy(&at, m.data() + entry, 2);
        // Moves field 1 two bytes on, so its struct no longer sits on its alignment.
        put16(m, entry, static_cast<std::uint16_t>(at + 2));
        cases.emplace_back("misaligned struct", m);
    }
    {
        auto m = sdr::trackerCalibration({.htCamera = sdr::LensCalibration{.distortionScale = 1.0f}});
        const auto* lens = rec::GetSensorData(m.data())->record_as_GlassesTrackerCalibration()->ht_camera_calibration();
        // Overwrites the lens table's vtable offset with a value that points outside the buffer.
        put32(m, offsetOf(m, lens), 0x7FFFFFF0u);
        cases.emplace_back("vtable out of range", m);
    }
    cases.emplace_back("more than a million tables", tooManyTables());

    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        testsupport::LogCapture log;
        RecordingProcessor p;
        const auto r = rec::dispatch(message.data(), message.size(), p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), logg::internalError());
        // Not even processSensorData runs for a rejected buffer.
        EXPECT_TRUE(p.calls.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        // The one log line names the buffer size.
        EXPECT_NE(log.texts()[0].find(fmt::format("sensor data packet failed verification ({} bytes)", message.size())),
                  std::string::npos)
            << log.texts()[0];
    }
}

TEST(SensorDataDispatch, UnionVerifierUnderItsName) {
    const auto m = sdr::textRecord("abc");
    const auto* root = rec::GetSensorData(m.data());
    // A verifier over the whole message, with default limits.
    flatbuffers::Verifier verifier(m.data(), m.size());
    EXPECT_TRUE(rec::VerifySensorDataUnion(verifier, root->record(), root->record_type()));
    // A null record with a named kind also passes the union verifier.
    EXPECT_TRUE(rec::VerifySensorDataUnion(verifier, nullptr, rec::SensorRecord::TextRecord));
}

}  // namespace
