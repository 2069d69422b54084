// Frame sender tests' side of the simulated glasses: opening an HMD interface on
// them, waiting for their bulk OUT writes, and checking that one frame arrived as
// three packets whose rows are the reference packing of the eye images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "hmd/client/frame_layout.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/frame_images.h"
#include "testsupport/wait_for.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace hmd::client::testing {

inline std::shared_ptr<UsbHmdInterface> openSimulatedHmd(const standins::SimulatedGlasses& glasses) {
    auto bulk = ::usb::OsBulkInterface::open("simulated glasses", glasses.openHandle());
    if (!bulk) return nullptr;
    auto opened = UsbHmdInterface::create(std::move(*bulk));
    if (!opened) return nullptr;
    return std::shared_ptr<UsbHmdInterface>(std::move(*opened));
}

// Until the glasses have completed `count` writes in all; false on time-out.
inline bool waitForWrites(const standins::SimulatedGlasses& glasses, std::uint64_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::waitFor([&] { return glasses.stats().writes >= count; }, timeout);
}

// For tests whose glasses hold their writes: should the call under test still
// wait when the time-out has passed, the glasses take data again, so that the
// test fails rather than hangs. done() (or the destructor) ends the watch.
class HeldWritesWatchdog {
public:
    HeldWritesWatchdog(const standins::SimulatedGlasses& glasses, std::chrono::milliseconds timeout)
        : mThread([this, id = glasses.id(), timeout] {
              std::unique_lock lock(mMutex);
              if (!mChanged.wait_for(lock, timeout, [&] { return mDone; })) simglasses_holdWrites(id, 0);
          }) {}
    ~HeldWritesWatchdog() { done(); }
    HeldWritesWatchdog(const HeldWritesWatchdog&) = delete;
    HeldWritesWatchdog& operator=(const HeldWritesWatchdog&) = delete;

    void done() {
        {
            std::lock_guard lock(mMutex);
            mDone = true;
        }
        mChanged.notify_all();
        if (mThread.joinable()) mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
    std::thread mThread;
};

// Sends one frame with `send` and checks what the glasses received: three
// packets of 112 + H x 2W bytes, planes 2, 3, 4, rows equal to the reference.
inline void expectFrameArrives(const standins::SimulatedGlasses& glasses, const std::function<bool()>& send,
                               const testsupport::RgbaImage& left, const testsupport::RgbaImage& right,
                               std::uint16_t width, std::uint16_t height, bool upsideDown) {
    namespace fl = frame_layout;
    simglasses_clearWrites(glasses.id());
    const auto before = glasses.stats().writes;
    ASSERT_TRUE(send());
    ASSERT_TRUE(waitForWrites(glasses, before + 3, std::chrono::seconds(20)));
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 3u);
    auto expected = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(left.view(), right.view(), width, height, upsideDown, expected));
    for (std::uint32_t p = 0; p < 3; ++p) {
        ASSERT_EQ(writes[p].size(), fl::kPacketHeaderSize + fl::planeRowsSize(width, height));
        EXPECT_EQ(writes[p][2], 2 + p);
        EXPECT_TRUE(std::equal(writes[p].begin() + fl::kPacketHeaderSize, writes[p].end(),
                               expected.begin() + fl::planeOffset(p) + fl::kPacketHeaderSize))
            << "plane " << p << " differs from the reference";
    }
}

}  // namespace hmd::client::testing
