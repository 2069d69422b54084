// The viewer's headset against the stand-in host service in this process and
// the simulated glasses: connecting, the wand thread following the service's
// wand stream, the sensor-data thread handing the service's records to the
// processor of the moment, and what destroying a headset ends and gives back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/tests/api_fixture.h"
#include "sdk/native/tests/binding_fixture.h"
#include "sdk/native/tests/wand_state.h"
#include "standins/host_service/wire.h"
#include "standins/sdr_records/sdr_records.h"
#include "testsupport/log_capture.h"

namespace {

using namespace binding_test;
namespace records = standins::sdr_records;
using Headset = ClientInternal::HeadsetInternal;
using Clock = std::chrono::steady_clock;

// Collects the text records dispatched to it, on the sensor-data thread.
class TextRecords : public hmd::sensors::recording::SensorDataProcessor {
public:
    core::Result<void> processTextRecord(const hmd::sensors::recording::TextRecord* record) override {
        std::lock_guard lock(mMutex);
        mTexts.push_back(record != nullptr && record->unread_0() != nullptr ? record->unread_0()->str() : "");
        return {};
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mMutex);
        return mTexts;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mTexts;
};

using Texts = std::vector<std::string>;

bool waitForTexts(const TextRecords& processor, const Texts& texts) {
    return waitFor([&] { return processor.texts() == texts; }, 3s);
}

class BindingHeadsetTest : public BindingClientTest {
protected:
    // Reserves and connects the test's glasses through the client.
    std::shared_ptr<Headset> connect() {
        auto reserved = client->reserveHeadset(id, "Obelin");
        EXPECT_TRUE(reserved);
        if (!reserved) return nullptr;
        auto connected = client->connectHeadset(*reserved, nullptr);
        EXPECT_TRUE(connected) << connected.error().message();
        if (!connected) return nullptr;
        return std::move(connected).value();
    }
    // Creates the client and connects the glasses, whose sensor data goes to
    // `texts` with the stream enables chosen.
    std::shared_ptr<Headset> connectReading(const std::shared_ptr<TextRecords>& texts,
                                            const host::proto::SdrStreamEnables& enables) {
        create();
        if (HasFatalFailure()) return nullptr;
        auto headset = connect();
        if (!headset) return nullptr;
        EXPECT_TRUE(headset->setSdrProcessor(texts));
        EXPECT_TRUE(headset->setStreamEnables(enables));
        return headset;
    }
};

TEST_F(BindingHeadsetTest, TheViewersRoadFromListingToDestroyingTheHeadset) {
    service->model().setSetting({"hmd.params.friendly-name.value." + id, 0x20, "Desk glasses", 0, 0});
    ASSERT_NO_FATAL_FAILURE(create());
    const int threadsBefore = testsupport::threadCount();

    const auto listed = client->listHeadsets();
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed.value(), std::vector<std::string>{id});
    auto reserved = client->reserveHeadset(listed->front(), "Obelin");
    ASSERT_TRUE(reserved) << reserved.error().message();
    const auto locks = lockRequests();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].clientByte, 128);

    auto connected = client->connectHeadset(*reserved, nullptr);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ(reserved->get(), 0u) << "the headset owns the reservation now";
    std::shared_ptr<Headset> headset = std::move(connected).value();
    const auto name = headset->getFriendlyName();
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(name.value(), "Desk glasses");

    // Wand events reach the wand thread.
    const auto wandFeed = newestStream(kSubscribeWands);
    ASSERT_NE(wandFeed, nullptr);
    stand::WandScript script;
    stand::WandState state;
    state.wandId = 1;
    state.flags = stand::kWandBatteryValid;
    state.battery = 93;
    testing::internal::CaptureStdout();
    wandFeed->push(script.connect(1));
    wandFeed->push(script.connect(2));
    wandFeed->push(script.message(state));
    wandFeed->push(script.disconnect(2));
    const bool applied = waitFor(
        [&] {
            const auto report = WandState::report(*headset, 1);
            return WandState::wandIds(*headset) == std::vector<int>{1} && report && report->battery == 93;
        },
        3s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Wand connected    : 1:\nWand connected    : 2:\nWand disconnected : 2\n");
    EXPECT_TRUE(applied);

    // Sensor data reaches the processor of the moment; a message that is no
    // record is reported and the next one still arrives.
    testsupport::LogCapture log;
    const auto first = std::make_shared<TextRecords>();
    ASSERT_TRUE(headset->setSdrProcessor(first));
    ASSERT_TRUE(headset->sdrStream().has_value());
    const auto sdrFeed = newestStream(kSubscribeSdr);
    ASSERT_NE(sdrFeed, nullptr);
    sdrFeed->push(records::textRecord("one"));
    sdrFeed->push({1, 2, 3, 4, 5, 6, 7, 8});
    sdrFeed->push(records::textRecord("two"));
    EXPECT_TRUE(waitForTexts(*first, {"one", "two"}));
    // After the dispatcher's own report, the binding's two.
    std::vector<std::string> reports;
    for (const auto& line : log.lines()) {
        if (line.level == 3 && line.text.find(":sdk/native/internal.cpp:") != std::string::npos) {
            reports.push_back(line.text);
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("] error dispatching sensor data packet: an internal error occurred"), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[1].find("] Failed to handle SDR data: an internal error occurred"), std::string::npos)
        << reports[1];

    ASSERT_TRUE(headset->setSdrProcessor(nullptr));
    EXPECT_FALSE(headset->sdrStream().has_value());
    EXPECT_TRUE(sdrFeed->waitClientShutdown(2s));

    const auto second = std::make_shared<TextRecords>();
    ASSERT_TRUE(headset->setSdrProcessor(second));
    const auto secondFeed = newestStream(kSubscribeSdr);
    ASSERT_NE(secondFeed, sdrFeed);
    secondFeed->push(records::textRecord("three"));
    EXPECT_TRUE(waitForTexts(*second, {"three"}));
    EXPECT_EQ(first->texts(), (Texts{"one", "two"}));
    EXPECT_EQ(received(kRelease), 0u);

    const auto start = Clock::now();
    headset.reset();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 700ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(wandFeed->clientShutDown() || wandFeed->waitClientShutdown(2s));
    EXPECT_TRUE(secondFeed->waitClientShutdown(2s));
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty());
    EXPECT_TRUE(waitFor([&] { return testsupport::threadCount() == threadsBefore; }, 1s))
        << testsupport::threadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(BindingHeadsetTest, AFailedConnectLeavesTheReservationWithTheCaller) {
    ASSERT_NO_FATAL_FAILURE(create());

    // The service reserves the glasses without their device, then refuses them.
    service->model().setLockStatus(13);
    auto reserved = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(reserved);
    vantrel::GlassesHandle glasses = std::move(reserved).value();
    const Q7_Hmd hmd = glasses.get();
    service->model().setLockStatus(3);
    auto refused = client->connectHeadset(glasses, nullptr);
    EXPECT_EQ(refused.error(), makeErrorCode(Q7_ERROR_UNAVAILABLE));
    EXPECT_EQ(glasses.get(), hmd);

    // Connected, but the wand stream refused.
    service->model().setLockStatus(0);
    service->model().setSubscribeStatus(3);
    auto noWands = client->connectHeadset(glasses, nullptr);
    EXPECT_EQ(noWands.error(), makeErrorCode(Q7_ERROR_IO_FAILURE));
    EXPECT_EQ(glasses.get(), hmd);
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_SUCCESS);
    EXPECT_EQ(received(kRelease), 0u);

    // The flat API now answers that they are connected already, which is no failure.
    service->model().setSubscribeStatus(0);
    auto headset = client->connectHeadset(glasses, nullptr);
    ASSERT_TRUE(headset) << headset.error().message();
    EXPECT_EQ(glasses.get(), 0u);
    EXPECT_NE(newestStream(kSubscribeWands), nullptr);
}

TEST_F(BindingHeadsetTest, SensorDataFailuresAndProcessorChanges) {
    ASSERT_NO_FATAL_FAILURE(create());
    auto headset = connect();
    ASSERT_NE(headset, nullptr);

    // Clearing with nothing subscribed asks nothing.
    service->model().clearReceived();
    EXPECT_TRUE(headset->setSdrProcessor(nullptr));
    EXPECT_TRUE(headset->stopSdrThread());
    EXPECT_TRUE(service->model().received().empty());

    service->model().setSubscribeStatus(3);
    const auto first = std::make_shared<TextRecords>();
    EXPECT_EQ(headset->setSdrProcessor(first).error(), makeErrorCode(Q7_ERROR_IO_FAILURE));
    EXPECT_FALSE(headset->sdrStream().has_value());
    service->model().setSubscribeStatus(0);

    ASSERT_TRUE(headset->setSdrProcessor(first));
    auto feed = newestStream(kSubscribeSdr);
    ASSERT_NE(feed, nullptr);
    feed->push(records::textRecord("for the first"));
    ASSERT_TRUE(waitForTexts(*first, {"for the first"}));

    // Another processor takes over the running stream.
    const auto second = std::make_shared<TextRecords>();
    ASSERT_TRUE(headset->setSdrProcessor(second));
    EXPECT_EQ(newestStream(kSubscribeSdr), feed) << "no second subscription";
    feed->push(records::textRecord("for the second"));
    EXPECT_TRUE(waitForTexts(*second, {"for the second"}));
    EXPECT_EQ(first->texts(), Texts{"for the first"});

    // The service shuts the stream down: reported once, and the thread
    // subscribes again and goes on with the processor of the moment.
    testsupport::LogCapture log;
    const auto readErrors = [&] {
        std::size_t n = 0;
        for (const auto& line : log.lines()) {
            if (line.text == "SDR Read Error : 0x2") {
                ++n;
                EXPECT_EQ(line.level, 1);
            }
        }
        return n;
    };
    feed->pushShutdown();
    EXPECT_TRUE(waitFor([&] { return readErrors() == 1; }, 2s));
    ASSERT_TRUE(waitFor([&] { return newestStream(kSubscribeSdr) != feed; }, 3s)) << "not subscribed again";
    newestStream(kSubscribeSdr)->push(records::textRecord("on the new stream"));
    EXPECT_TRUE(waitForTexts(*second, {"for the second", "on the new stream"}));
    EXPECT_EQ(readErrors(), 1u);

    // The service goes: the end is reported once, the threads try to subscribe
    // again once a second, and the headset still ends promptly.
    feed.reset();
    log.clear();
    service.reset();
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(readErrors(), 1u);
    const auto start = Clock::now();
    headset.reset();
    EXPECT_LT(Clock::now() - start, 1500ms);
}

// The service restarts while a wand holds its trigger: the ended wand stream
// takes the wand with it (disconnected, nothing held), the headset subscribes
// both streams again once the new service answers, sending the sensor-data
// stream the enables it was last given, and what the new streams carry
// arrives. The outage leaves a few lines in the log, not one a read.
TEST_F(BindingHeadsetTest, StreamsEndedByARestartOfTheServiceComeBackOnTheSameHeadset) {
    const auto texts = std::make_shared<TextRecords>();
    host::proto::SdrStreamEnables enables{};
    enables.htImages = 1;
    enables.byte3 = 1;
    auto headset = connectReading(texts, enables);
    ASSERT_NE(headset, nullptr);
    ASSERT_FALSE(HasFailure());

    stand::WandScript script;
    stand::WandState trigger;
    trigger.wandId = 1;
    trigger.flags = stand::kWandButtonsValid;
    trigger.buttons = 0x80;
    auto wandFeed = newestStream(kSubscribeWands);
    ASSERT_NE(wandFeed, nullptr);
    wandFeed->push(script.connect(1));
    wandFeed->push(script.message(trigger));
    wandFeed.reset();  // the stream goes with the service
    ASSERT_TRUE(waitFor(
        [&] {
            const auto report = WandState::report(*headset, 1);
            return WandState::wandIds(*headset) == std::vector<int>{1} && report && report->buttons[0] == 1;
        },
        3s))
        << "the trigger is not held";

    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    service.reset();
    const bool wandGone = waitFor(
        [&] { return WandState::wandIds(*headset).empty() && headset->wandReport(1).buttons[0] == 0; }, 3s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wand disconnected : 1\n");
    EXPECT_TRUE(wandGone) << "the wand still reads as connected, its trigger held";
    EXPECT_FALSE(headset->holdsWand(1));
    EXPECT_TRUE(waitFor([&] { return headset->sdrStreamEnded(); }, 3s));
    // Some tries to subscribe again, while no service answers.
    std::this_thread::sleep_for(2500ms);

    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(waitFor(
        [&] { return newestStream(kSubscribeWands) != nullptr && newestStream(kSubscribeSdr) != nullptr; }, 5s))
        << "the streams were not subscribed again";
    EXPECT_TRUE(waitFor([&] { return !headset->sdrStreamEnded(); }, 3s));
    const auto sent = service->model().enables();
    ASSERT_EQ(sent.size(), 1u) << "the enables were not sent again";
    EXPECT_EQ(sent[0].bytes[1], 1);
    EXPECT_EQ(sent[0].bytes[3], 1);

    stand::WandScript newScript;
    stand::WandState battery;
    battery.wandId = 2;
    battery.flags = stand::kWandBatteryValid;
    battery.battery = 71;
    newestStream(kSubscribeWands)->push(newScript.connect(2));
    newestStream(kSubscribeWands)->push(newScript.message(battery));
    newestStream(kSubscribeSdr)->push(records::textRecord("after the restart"));
    EXPECT_TRUE(waitFor([&] { return WandState::wandIds(*headset) == std::vector<int>{2}; }, 3s));
    EXPECT_TRUE(waitFor([&] { return headset->wandReport(2).battery == 71; }, 3s));
    EXPECT_TRUE(waitForTexts(*texts, {"after the restart"}));
    EXPECT_EQ(received(kSubscribeWands), 1u) << "the wand stream was subscribed more than once";
    EXPECT_EQ(received(kSubscribeSdr), 1u) << "the sensor-data stream was subscribed more than once";

    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : log.texts()) n += line.find(text) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("Wand stream ended; subscribing again"), 1u);
    EXPECT_EQ(count("SDR Read Error : 0x2"), 1u);
    EXPECT_LE(count("Failed to drain read"), 2u);
    EXPECT_EQ(count("Wand stream subscribed again"), 1u);
    EXPECT_EQ(count("SDR stream subscribed again"), 1u);
    EXPECT_LE(log.lines().size(), 16u) << [&] {
        std::string all;
        for (const auto& line : log.texts()) all += line + "\n";
        return all;
    }();
}

// A processor set while the sensor-data thread waits to subscribe its ended
// stream again (the service restarted and refused the first try) is the one the
// thread dispatches to once it has subscribed: the swap subscribes nothing of
// its own, nor starts a second thread over the running one.
TEST_F(BindingHeadsetTest, AProcessorSetWhileTheStreamIsSubscribedAgainTakesOverTheNewStream) {
    ASSERT_NO_FATAL_FAILURE(create());
    auto headset = connect();
    ASSERT_NE(headset, nullptr);
    const auto first = std::make_shared<TextRecords>();
    ASSERT_TRUE(headset->setSdrProcessor(first));

    service.reset();
    ASSERT_TRUE(waitFor([&] { return headset->sdrStreamEnded(); }, 3s));
    ASSERT_NO_FATAL_FAILURE(startService());
    // Set before the client can reach the new service: its broadcast link
    // connects again only after a pause.
    service->model().setSubscribeStatus(3);
    ASSERT_TRUE(waitFor([&] { return received(kSubscribeSdr) != 0; }, 5s)) << "no try at the new service";
    service->model().setSubscribeStatus(0);
    service->model().clearReceived();

    // The thread's next try is a second after the refused one.
    const auto second = std::make_shared<TextRecords>();
    ASSERT_TRUE(headset->setSdrProcessor(second));
    ASSERT_TRUE(waitFor([&] { return !headset->sdrStreamEnded(); }, 3s)) << "not subscribed again";
    const auto feed = newestStream(kSubscribeSdr);
    ASSERT_NE(feed, nullptr);
    feed->push(records::textRecord("after the swap"));
    EXPECT_TRUE(waitForTexts(*second, {"after the swap"}));
    EXPECT_TRUE(first->texts().empty());
    // Long enough for a second subscription to show.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(received(kSubscribeSdr), 1u);
}

// A service that takes every subscription and ends the new stream at once: each
// stream is subscribed again about once a second, not as fast as the threads
// go, and once the service keeps its streams again, wands and sensor data come
// back.
TEST_F(BindingHeadsetTest, StreamsTheServiceEndsAtOnceAreSubscribedAgainOnceASecond) {
    const auto texts = std::make_shared<TextRecords>();
    host::proto::SdrStreamEnables enables{};
    enables.htImages = 1;
    auto headset = connectReading(texts, enables);
    ASSERT_NE(headset, nullptr);
    ASSERT_FALSE(HasFailure());

    testsupport::LogCapture log;
    const std::size_t enablesBefore = service->model().enables().size();
    service->endNewStreams(true);
    service->model().clearReceived();
    const auto started = Clock::now();
    newestStream(kSubscribeWands)->pushShutdown();
    newestStream(kSubscribeSdr)->pushShutdown();
    std::this_thread::sleep_for(4s);
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::size_t wands = received(kSubscribeWands);
    const std::size_t sdr = received(kSubscribeSdr);
    const std::size_t sentEnables = service->model().enables().size() - enablesBefore;
    std::printf("in %.1f s: %zu wand and %zu sensor-data subscriptions, %zu enables, %zu log lines\n", seconds, wands,
                sdr, sentEnables, log.lines().size());
    // A try at most every second from the stream's last subscription on.
    const auto mostTries = static_cast<std::size_t>(seconds) + 1;
    EXPECT_GE(wands, 2u);
    EXPECT_LE(wands, mostTries);
    EXPECT_GE(sdr, 2u);
    EXPECT_LE(sdr, mostTries);
    EXPECT_LE(sentEnables, sdr);

    // The service keeps its streams again.
    service->endNewStreams(false);
    const auto kept = [&](std::uint16_t requestId) {
        const auto streams = service->streams();
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
            if (it->requestId == requestId) return !it->endedAtOnce;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return kept(kSubscribeWands) && kept(kSubscribeSdr); }, 3s))
        << "the streams were not subscribed again";
    ASSERT_TRUE(waitFor([&] { return !headset->sdrStreamEnded(); }, 3s));
    stand::WandScript script;
    testing::internal::CaptureStdout();
    newestStream(kSubscribeWands)->push(script.connect(3));
    newestStream(kSubscribeSdr)->push(records::textRecord("kept"));
    EXPECT_TRUE(waitFor([&] { return WandState::wandIds(*headset) == std::vector<int>{3}; }, 3s));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wand connected    : 3:\n");
    EXPECT_TRUE(waitForTexts(*texts, {"kept"}));
    const auto last = service->model().enables();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().bytes[1], 1) << "the enables on the kept stream";
}

// A message cut short fails its read with a decode error: the wand thread goes
// on, but only after its pause, and the connect queued behind it still counts.
TEST_F(BindingHeadsetTest, TheWandThreadPausesAfterAReadErrorAndReadsOn) {
    ASSERT_NO_FATAL_FAILURE(create());
    auto headset = connect();
    ASSERT_NE(headset, nullptr);
    const auto feed = newestStream(kSubscribeWands);
    ASSERT_NE(feed, nullptr);

    stand::WandScript script;
    testing::internal::CaptureStdout();
    const auto pushed = Clock::now();
    feed->push(script.shortMessage(1, 40));
    feed->push(script.connect(1));
    const bool applied = waitFor([&] { return WandState::wandIds(*headset) == std::vector<int>{1}; }, 3s);
    const auto took = Clock::now() - pushed;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wand connected    : 1:\n");
    ASSERT_TRUE(applied) << "the thread stopped reading after the error";
    EXPECT_GE(took, 100ms) << std::chrono::duration_cast<std::chrono::microseconds>(took).count()
                           << " us: the next read came without the pause";
}

TEST_F(BindingClientTest, FriendlyNameOfConnectedGlasses) {
    create();
    const std::string name(260, 'F');
    service->model().setSetting({"hmd.params.friendly-name.value." + id, 0x20, name, 0, 0});
    auto reserved = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(reserved);
    const Q7_Hmd hmd = reserved->get();
    const auto headset = std::make_shared<Headset>(std::move(reserved).value());

    EXPECT_EQ(headset->getFriendlyName().error(), makeErrorCode(Q7_ERROR_NOT_CONNECTED));
    ASSERT_EQ(q7_hmdConnect(hmd, nullptr), Q7_SUCCESS);
    const auto read = headset->getFriendlyName();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read.value(), name);
}

}  // namespace
