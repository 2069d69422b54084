// The frame sender against the simulated glasses, which record every bulk OUT
// write: a CPU splitter writes the reference layout, and the tests read back what
// reached the glasses. Packet headers are read here from the byte offsets of the
// frame packet header, not with the product's codec.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "hmd/client/frame_layout.h"
#include "hmd/client/frame_sender.h"
#include "hmd/client/tests/cpu_splitter.h"
#include "hmd/client/tests/simulated_link.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/frame_images.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

namespace {

namespace fl = hmd::client::frame_layout;
using hmd::client::FrameSender;
using hmd::client::FrameSenderBase;
using hmd::client::UsbHmdInterface;
using ::hmd::client::testing::CpuSplitter;
using ::hmd::client::testing::textureHandle;
using namespace std::chrono_literals;

using CpuSender = FrameSender<CpuSplitter>;

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
float f32(const std::vector<std::uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Rect16 {
    std::uint16_t x, y, width, height;
};
struct Eye {
    float rect[4];
    float w, x, y, z;  // wire order of the rotation
    float position[3];
};

Rect16 rectAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return {u16(b, at), u16(b, at + 2), u16(b, at + 4), u16(b, at + 6)};
}
Eye eyeAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    Eye e{};
    for (int i = 0; i < 4; ++i) e.rect[i] = f32(b, at + 4 * i);
    e.w = f32(b, at + 16);
    e.x = f32(b, at + 20);
    e.y = f32(b, at + 24);
    e.z = f32(b, at + 28);
    for (int i = 0; i < 3; ++i) e.position[i] = f32(b, at + 32 + 4 * i);
    return e;
}

struct Pose {
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float position[3] = {0, 0, 0};
};

struct Frame {
    const testsupport::RgbaImage* left = nullptr;
    const testsupport::RgbaImage* right = nullptr;
    std::uint16_t width = 0, height = 0;
    bool upsideDown = false;
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Pose leftPose, rightPose;
};

class FrameSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        simglasses_setWriteRecordLimit(glasses.id(), 64);
        hmd = openHmd(glasses);
        ASSERT_TRUE(hmd);
    }

    static std::shared_ptr<UsbHmdInterface> openHmd(const standins::SimulatedGlasses& g) {
        return ::hmd::client::testing::openSimulatedHmd(g);
    }

    std::unique_ptr<FrameSenderBase> makeSender(std::shared_ptr<UsbHmdInterface> link) {
        auto made = CpuSender::create(std::move(link), splitter);
        EXPECT_TRUE(made);
        return made ? std::move(*made) : nullptr;
    }
    std::unique_ptr<FrameSenderBase> makeSender() { return makeSender(hmd); }

    static core::Result<void> send(FrameSenderBase& sender, const Frame& f) {
        return sender.sendFrame(textureHandle(*f.left), textureHandle(*f.right), f.width, f.height, 0,
                                f.upsideDown, f.rect[0], f.rect[1], f.rect[2], f.rect[3], f.leftPose.rotation,
                                f.leftPose.position, f.rightPose.rotation, f.rightPose.position);
    }

    // Waits until the glasses have completed `count` writes in all.
    bool waitForWrites(std::uint64_t count) { return ::hmd::client::testing::waitForWrites(glasses, count); }

    Frame frame(std::uint16_t width, std::uint16_t height) {
        Frame f;
        f.left = &leftImage;
        f.right = &rightImage;
        f.width = width;
        f.height = height;
        return f;
    }

    standins::SimulatedGlasses glasses;
    std::shared_ptr<UsbHmdInterface> hmd;
    CpuSplitter splitter;
    testsupport::RgbaImage leftImage = testsupport::patternImage(1216, 768, 21);
    testsupport::RgbaImage rightImage = testsupport::patternImage(1216, 768, 22);
};

// The stored rotation is the Hamilton product c * q with c the half turn about x.
TEST(EyeRotation, IsTheHalfTurnAboutXAppliedOnTheLeft) {
    using Q = hmd::usb::proto::hmdproto::Quaternion;
    auto hamilton = [](Q a, Q b) {
        return Q{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    };
    const Q c{1, 0, 0, 0};
    for (const Q q : {Q{0, 0, 0, 1}, Q{0, 0, 0.7071f, 0.7071f}, Q{0.5f, -0.5f, 0.5f, 0.5f}, Q{0.1f, 0.7f, -0.7f, 0.1f},
                      Q{-0.36f, 0.48f, 0.64f, 0.48f}}) {
        const Q got = hmd::client::frame_sender_detail::toGlassesRotation(q);
        const Q want = hamilton(c, q);
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.z, want.z);
        EXPECT_FLOAT_EQ(got.w, want.w);
    }
}

// A whole frame, header field by header field and byte by byte.
TEST_F(FrameSenderTest, FullFrameIsThreePlanePacketsWithTheReferencePixels) {
    auto sender = makeSender();
    Frame f = frame(1216, 768);
    f.rect[0] = 0.25f;
    f.rect[1] = -0.5f;
    f.rect[2] = 1.5f;
    f.rect[3] = 0.75f;
    f.leftPose = {{0, 0, 0.7071f, 0.7071f}, {-0.032f, 0.01f, 0.02f}};
    f.rightPose = {{0, 0, 0, 1}, {0.032f, 0.01f, 0.02f}};
    ASSERT_TRUE(send(*sender, f));
    ASSERT_TRUE(waitForWrites(3));
    std::this_thread::sleep_for(50ms);  // nothing more follows
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 3u);

    auto expected = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(leftImage.view(), rightImage.view(), 1216, 768, false, expected));

    for (std::uint8_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const auto& w = writes[p];
        ASSERT_EQ(w.size(), 1'867'888u);
        EXPECT_EQ(w[0], 1);                   // packet type
        EXPECT_EQ(w[1], p == 2 ? 1 : 0);      // poses only with the blue plane
        EXPECT_EQ(w[2], 2 + p);               // plane
        EXPECT_EQ(w[3], 0);
        EXPECT_EQ(u16(w, 4), 2432);
        EXPECT_EQ(u16(w, 6), 768);
        const Rect16 l = rectAt(w, 8), r = rectAt(w, 16);
        EXPECT_EQ(std::vector<int>({l.x, l.y, l.width, l.height}), std::vector<int>({0, 0, 1216, 768}));
        EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}), std::vector<int>({1216, 0, 1216, 768}));

        const Eye le = eyeAt(w, 24), re = eyeAt(w, 68);
        if (p < 2) {
            for (const Eye& e : {le, re}) {
                EXPECT_EQ(std::vector<float>(e.rect, e.rect + 4), std::vector<float>(4, 0.0f));
                EXPECT_EQ(std::vector<float>({e.w, e.x, e.y, e.z}), std::vector<float>({1, 0, 0, 0}));
                EXPECT_EQ(std::vector<float>(e.position, e.position + 3), std::vector<float>(3, 0.0f));
            }
        } else {
            for (const Eye& e : {le, re}) {
                EXPECT_EQ(std::vector<float>(e.rect, e.rect + 4), std::vector<float>({0.25f, -0.5f, 1.5f, 0.75f}));
            }
            // (0, 0, 0.7071, 0.7071) goes out as x 0.7071, y -0.7071, z 0, w 0.
            EXPECT_FLOAT_EQ(le.x, 0.7071f);
            EXPECT_FLOAT_EQ(le.y, -0.7071f);
            EXPECT_FLOAT_EQ(le.z, 0.0f);
            EXPECT_FLOAT_EQ(le.w, 0.0f);
            // The identity goes out as (1, 0, 0, 0).
            EXPECT_EQ(std::vector<float>({re.x, re.y, re.z, re.w}), std::vector<float>({1, 0, 0, 0}));
            EXPECT_EQ(std::vector<float>(le.position, le.position + 3), std::vector<float>({-0.032f, 0.01f, 0.02f}));
            EXPECT_EQ(std::vector<float>(re.position, re.position + 3), std::vector<float>({0.032f, 0.01f, 0.02f}));
        }
        const auto rows = std::span<const std::uint8_t>(w).subspan(112);
        const auto want = std::span<const std::uint8_t>(expected).subspan(fl::planeOffset(p) + 112, rows.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), want.begin())) << "plane " << int(p) << " pixels differ";
    }
}

TEST_F(FrameSenderTest, SmallFramesSendOnlyTheirRows) {
    auto sender = makeSender();
    Frame f = frame(64, 16);
    f.upsideDown = true;
    ASSERT_TRUE(send(*sender, f));
    ASSERT_TRUE(waitForWrites(3));
    auto expected = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(leftImage.view(), rightImage.view(), 64, 16, true, expected));
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 3u);
    for (std::uint32_t p = 0; p < 3; ++p) {
        ASSERT_EQ(writes[p].size(), 112u + 16 * 128);
        EXPECT_EQ(u16(writes[p], 4), 128);
        EXPECT_EQ(u16(writes[p], 6), 16);
        EXPECT_TRUE(std::equal(writes[p].begin() + 112, writes[p].end(),
                               expected.begin() + fl::planeOffset(p) + 112));
    }
}

TEST_F(FrameSenderTest, TokensRotateAcrossFrames) {
    auto made = CpuSender::create(hmd, splitter);
    ASSERT_TRUE(made);
    auto& sender = static_cast<CpuSender&>(**made);
    using Counts = std::array<std::uint32_t, 5>;
    ASSERT_TRUE(send(sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(3));
    EXPECT_EQ(sender.tokenUseCounts(), (Counts{1, 1, 1, 0, 0}));
    ASSERT_TRUE(send(sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(6));
    EXPECT_EQ(sender.tokenUseCounts(), (Counts{2, 1, 1, 1, 1}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(15));
    EXPECT_EQ(sender.tokenUseCounts(), (Counts{3, 3, 3, 3, 3}));
}

// Many frames as fast as the producer can go: every frame arrives once, in
// order, as red, green, blue. The frame's number rides in the rectangle's x.
TEST_F(FrameSenderTest, FramesArriveOnceAndInOrderUnderLoad) {
    constexpr int kFrames = 300;
    simglasses_setWriteRecordLimit(glasses.id(), 3 * kFrames);
    auto sender = makeSender();
    for (int i = 0; i < kFrames; ++i) {
        Frame f = frame(8, 2);
        f.rect[0] = static_cast<float>(i);
        ASSERT_TRUE(send(*sender, f));
    }
    ASSERT_TRUE(waitForWrites(3 * kFrames));
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 3u * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        for (int p = 0; p < 3; ++p) ASSERT_EQ(writes[3 * i + p][2], 2 + p) << "frame " << i;
        ASSERT_EQ(f32(writes[3 * i + 2], 24), static_cast<float>(i)) << "frame " << i;
    }
}

TEST_F(FrameSenderTest, FourthFrameWaitsUntilTheLinkHasTakenTheFirst) {
    // 128 bytes a packet at 320 bytes a second: 0.4 s a packet, 1.2 s a frame.
    simglasses_setLinkSpeed(glasses.id(), 320.0);
    auto sender = makeSender();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*sender, frame(8, 1)));
    const auto accepted = std::chrono::steady_clock::now() - start;
    EXPECT_LT(accepted, 500ms) << "three frames fit in the slots";
    ASSERT_TRUE(send(*sender, frame(8, 1)));
    const auto fourth = std::chrono::steady_clock::now() - start;
    EXPECT_GE(glasses.stats().writes, 3u) << "the fourth frame took the first one's slot";
    EXPECT_GT(fourth, 800ms);
    simglasses_setLinkSpeed(glasses.id(), 0);
    ASSERT_TRUE(waitForWrites(12));
}

TEST_F(FrameSenderTest, FailingBulkWriteDropsTheFrameAndFreesTheSlot) {
    testsupport::LogCapture log;
    auto sender = makeSender();
    simglasses_failNext(glasses.id(), "WinUsb_WritePipe", ERROR_IO_DEVICE, 1);
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    // The failed frame's slot comes round again after three more frames.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(12));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(glasses.stats().writes, 12u);
    EXPECT_TRUE(log.contains("error sending bulk packet"));
    EXPECT_TRUE(log.contains("error sending frame data"));
}

TEST_F(FrameSenderTest, BadFramesAreRefusedWholeBeforeAnythingIsSent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint16_t width, height;
        float rectWidth, rectHeight;
        Pose left;
    } cases[] = {
        {"wider than an eye", 1224, 16, 1, 1, {}},
        {"width the header cannot carry", 60, 16, 1, 1, {}},
        {"taller than a packet", 64, 769, 1, 1, {}},
        {"0 x 0", 0, 0, 1, 1, {}},
        {"no rows", 64, 0, 1, 1, {}},
        {"no columns", 0, 16, 1, 1, {}},
        {"zero rectangle width", 64, 16, 0, 1, {}},
        {"negative rectangle height", 64, 16, 1, -1, {}},
        {"NaN rectangle width", 64, 16, nan, 1, {}},
        {"rotation too long", 64, 16, 1, 1, {{0, 0, 0, 1.001f}, {}}},
        {"zero rotation", 64, 16, 1, 1, {{0, 0, 0, 0}, {}}},
        {"NaN rotation", 64, 16, 1, 1, {{nan, 0, 0, 1}, {}}},
    };
    auto sender = makeSender();
    splitter.state->takeCalls();
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        Frame f = frame(c.width, c.height);
        f.rect[2] = c.rectWidth;
        f.rect[3] = c.rectHeight;
        f.leftPose = c.left;
        EXPECT_EQ(send(*sender, f).error(), std::errc::invalid_argument) << c.what;
        EXPECT_TRUE(log.contains("frame refused")) << c.what;
    }
    // Also a missing pose.
    testsupport::LogCapture log;
    const float q[4] = {0, 0, 0, 1}, p[3] = {};
    EXPECT_EQ(sender->sendFrame(textureHandle(leftImage), textureHandle(rightImage), 64, 16, 0, 0, 0, 0, 1, 1, q, p,
                                nullptr, p)
                  .error(),
              std::errc::invalid_argument);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(glasses.stats().writes, 0u);
    for (const auto& call : splitter.state->takeCalls()) EXPECT_FALSE(call.starts_with("pack")) << "something was packed";
    // The refusals took no slot.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));
    EXPECT_TRUE(waitForWrites(9));
}

TEST_F(FrameSenderTest, FailedPackingReturnsItsCodeAndTheSlotIsUsedAgain) {
    testsupport::LogCapture log;
    auto sender = makeSender();
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(3));
    splitter.state->takeCalls();
    splitter.state->packError = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(send(*sender, frame(64, 16)).error(), std::errc::io_error);
    EXPECT_TRUE(log.contains("error executing texture splitter"));
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(6));
    std::vector<std::string> packs;
    for (const auto& c : splitter.state->takeCalls()) {
        if (c.starts_with("pack")) packs.push_back(c);
    }
    EXPECT_EQ(packs, (std::vector<std::string>{"pack 1", "pack 1"})) << "the failed frame's slot packs the next one";
}

TEST_F(FrameSenderTest, SlotIsUnmappedOnlyWhenItComesRoundAgain) {
    auto sender = makeSender();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(send(*sender, frame(64, 16)));
        ASSERT_TRUE(waitForWrites(3u * (i + 1)));
        std::this_thread::sleep_for(20ms);
    }
    const auto calls = splitter.state->takeCalls();
    std::vector<std::string> slot0;
    for (const auto& c : calls) {
        if (c.ends_with(" 0")) slot0.push_back(c);
    }
    EXPECT_EQ(slot0, (std::vector<std::string>{"pack 0", "map 0", "finish 0", "unmap 0", "pack 0", "map 0",
                                               "finish 0"}));
}

TEST_F(FrameSenderTest, FramesWithoutAnInterfaceAreDroppedUntilOneIsSet) {
    auto sender = makeSender(nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));  // none may block
    auto finished = [&] {
        int n = 0;
        for (const auto& c : splitter.state->takeCalls()) n += c.starts_with("finish");
        return n;
    };
    int done = 0;
    testsupport::waitFor(
        [&] {
            done += finished();
            return done >= 5;
        },
        5s);
    ASSERT_EQ(done, 5) << "every dropped frame ends its slot";
    ASSERT_TRUE(sender->setHmdInterface(hmd));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(glasses.stats().writes, 0u);
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    EXPECT_TRUE(waitForWrites(3));
}

TEST_F(FrameSenderTest, ReplacedInterfaceTakesTheNextFrames) {
    standins::SimulatedGlasses other;
    auto otherHmd = openHmd(other);
    ASSERT_TRUE(otherHmd);
    auto sender = makeSender();
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(3));
    ASSERT_TRUE(sender->setHmdInterface(otherHmd));
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    EXPECT_TRUE(testsupport::waitFor([&] { return other.stats().writes >= 3; }, 10s));
    EXPECT_EQ(other.stats().writes, 3u);
    EXPECT_EQ(glasses.stats().writes, 3u);
}

TEST_F(FrameSenderTest, MappingFailureDropsTheFrame) {
    testsupport::LogCapture log;
    auto sender = makeSender();
    splitter.state->mapError = std::make_error_code(std::errc::timed_out);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(waitForWrites(9));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(glasses.stats().writes, 9u);
    EXPECT_TRUE(log.contains("error mapping split buffer"));
}

TEST_F(FrameSenderTest, CreateFailsWhenASlotBufferCannotBeMade) {
    testsupport::LogCapture log;
    splitter.state->createError = std::make_error_code(std::errc::not_enough_memory);
    auto made = CpuSender::create(hmd, splitter);
    EXPECT_EQ(made.error(), std::errc::not_enough_memory);
    EXPECT_TRUE(log.contains("error initializing packet buffer"));
    EXPECT_EQ(hmd.use_count(), 1) << "the sender let go of the interface";
}

// A sender whose thread could not start would take frames and never send them.
TEST_F(FrameSenderTest, ASenderWhoseThreadCannotStartIsNotMade) {
    testsupport::LogCapture log;
    const auto code = std::make_error_code(std::errc::resource_unavailable_try_again);
    splitter.state->startError = code;
    auto made = CpuSender::create(hmd, splitter);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), code);
    EXPECT_TRUE(log.contains("error making frame sender context current"));
    EXPECT_EQ(glasses.stats().writes, 0u);
}

// Creation waits for the start, so that a start that fails (the OpenGL sender
// cannot make its hidden context current) fails the creation.
TEST_F(FrameSenderTest, CreationReturnsOnceTheSenderThreadHasStarted) {
    std::promise<void> created;
    std::shared_future<void> createdFuture = created.get_future().share();
    std::atomic<bool> startedBeforeCreated{false};
    // Long enough for a creation that does not wait to return first.
    splitter.state->onStart = [&] {
        startedBeforeCreated = createdFuture.wait_for(200ms) == std::future_status::timeout;
    };
    auto sender = makeSender();
    created.set_value();
    ASSERT_TRUE(sender);
    EXPECT_TRUE(startedBeforeCreated) << "creation returned before the sender thread had started";
}

TEST_F(FrameSenderTest, DestroyingMidSendAbandonsTheRestOfTheFrame) {
    simglasses_setLinkSpeed(glasses.id(), 320.0);  // 0.4 s a packet, 1.2 s a frame
    auto sender = makeSender();
    ASSERT_TRUE(send(*sender, frame(8, 1)));
    std::this_thread::sleep_for(50ms);  // the red packet is on its way
    const auto start = std::chrono::steady_clock::now();
    sender.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    EXPECT_LT(glasses.stats().writes, 3u);
}

// Glasses that stop taking data hold the sender thread inside a write for ever;
// destroying the sender must end that write, not wait for it.
TEST_F(FrameSenderTest, DestroyingWhileTheGlassesHoldAWriteReturnsPromptly) {
    testsupport::LogCapture log;
    simglasses_holdWrites(glasses.id(), 1);
    auto sender = makeSender();
    ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    auto destroyed = std::async(std::launch::async, [&] { sender.reset(); });
    const bool prompt = destroyed.wait_for(2s) == std::future_status::ready;
    simglasses_holdWrites(glasses.id(), 0);  // lets a hanging destructor finish
    destroyed.wait();
    EXPECT_TRUE(prompt) << "destruction waited for a write the glasses never took";
    EXPECT_EQ(glasses.stats().writes, 0u);
    EXPECT_EQ(glasses.stats().pendingWrites, 0u);
    EXPECT_TRUE(log.lines().empty()) << log.texts().front();
    // The interface itself is untouched: its next write goes through.
    ::usb::TransferToken token;
    const std::uint8_t byte = 0;
    EXPECT_TRUE(hmd->bulkWrite(token, &byte, 1));
}

// The same glasses keep a fourth frame waiting for the first one's slot; the
// holder of the sender stops it from another thread (a release does), which must
// abort the write and fail that frame and every later one, not leave it waiting.
TEST_F(FrameSenderTest, StopFailsAFrameWaitingForGlassesThatTakeNoData) {
    testsupport::LogCapture log;
    simglasses_holdWrites(glasses.id(), 1);
    auto sender = makeSender();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    auto fourth = std::async(std::launch::async, [&] { return send(*sender, frame(64, 16)); });
    ASSERT_EQ(fourth.wait_for(100ms), std::future_status::timeout) << "the fourth frame found a free slot";

    // Two stops at once, as a release and a shut-down may make them.
    auto otherStop = std::async(std::launch::async, [&] { sender->stop(); });
    sender->stop();
    const bool prompt = fourth.wait_for(1s) == std::future_status::ready;
    simglasses_holdWrites(glasses.id(), 0);  // lets the frame go should the stop not reach it
    otherStop.wait();
    EXPECT_TRUE(prompt) << "the waiting frame outlived the stop";
    EXPECT_EQ(fourth.get().error(), std::errc::operation_canceled);
    EXPECT_EQ(send(*sender, frame(64, 16)).error(), std::errc::operation_canceled);
    EXPECT_EQ(glasses.stats().pendingWrites, 0u);
    EXPECT_EQ(glasses.stats().writes, 0u);
    EXPECT_TRUE(log.lines().empty()) << log.texts().front();
    sender.reset();
}

// With nobody to stop the sender, the glasses' own silence ends the wait: the
// write they leave untaken for a second fails and marks them lost, the frames in
// the other slots are dropped unsent, and the waiting frame and every later one
// are refused. A link that merely runs slowly is not affected (see above: a
// packet of 0.4 s goes through).
TEST_F(FrameSenderTest, GlassesThatTakeNoDataForASecondAreLostAndTheWaitingFrameFails) {
    using Clock = std::chrono::steady_clock;
    testsupport::LogCapture log;
    simglasses_holdWrites(glasses.id(), 1);
    auto sender = makeSender();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*sender, frame(64, 16)));
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    const auto start = Clock::now();
    auto fourth = std::async(std::launch::async, [&] { return send(*sender, frame(64, 16)); });
    const bool ended = fourth.wait_for(5s) == std::future_status::ready;
    const auto took = Clock::now() - start;
    simglasses_holdWrites(glasses.id(), 0);  // lets the frame go should nothing end the wait
    ASSERT_TRUE(ended) << "the waiting frame outlived the write bound";
    EXPECT_LT(took, std::chrono::milliseconds(UsbHmdInterface::kWriteTimeoutMs) + 1500ms);
    EXPECT_EQ(fourth.get().error(), std::errc::no_such_device);
    EXPECT_FALSE(hmd->connected());
    EXPECT_EQ(send(*sender, frame(64, 16)).error(), std::errc::no_such_device);
    EXPECT_EQ(glasses.stats().writes, 0u);
    EXPECT_EQ(glasses.stats().pendingWrites, 0u);
    int lostLines = 0;
    for (const auto& text : log.texts()) lostLines += text.find("glasses took no data for 1000 ms") != std::string::npos;
    EXPECT_EQ(lostLines, 1) << "each dropped frame waited out a write of its own: " << ::testing::PrintToString(log.texts());
    sender.reset();
}

// Creating and destroying senders in every state, under a watchdog that ends the
// process if a destruction hangs.
TEST_F(FrameSenderTest, CreateDestroyLoopNeverHangs) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 60s, [&] { return done; })) {
            std::fprintf(stderr, "create/destroy loop hangs\n");
            std::fflush(stderr);
            std::_Exit(3);
        }
    });
    simglasses_setLinkSpeed(glasses.id(), 2'000'000.0);  // about 1 ms a packet
    for (int i = 0; i < 200; ++i) {
        auto sender = makeSender(i % 7 == 6 ? nullptr : hmd);
        ASSERT_TRUE(sender);
        const int frames = i % 5;  // idle, one in flight, ... three queued and one waiting
        for (int k = 0; k < frames; ++k) ASSERT_TRUE(send(*sender, frame(64, 16)));
        if (i % 3 == 0) std::this_thread::yield();
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
}

}  // namespace
