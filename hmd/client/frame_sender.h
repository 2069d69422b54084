// hmd::client::FrameSender<Splitter>: moves rendered stereo frames from the
// application to the glasses. The application's thread calls sendFrame, which
// checks the frame, packs its two eye textures through the splitter into one of
// three frame slots and returns; the sender's own thread takes the ready slots in
// turn, writes a frame packet header into each colour plane's gap of the slot's
// mapped buffer and bulk-writes the three packets (red, green, blue; the eye
// poses ride in the blue one) through the HMD interface, cycling through five
// transfer tokens.
//
// What a splitter must offer is named by FrameSplitterTraits<Splitter>, one
// specialisation per splitter: the per-slot buffer, packing, unmapping, mapping
// on the sender thread, and the hooks at the sender thread's start and end and
// after each slot. One producer thread at a time; the producer index is not
// guarded against two. The sender does not pace frames or drop old ones for new:
// a fourth frame waits until a slot is free. Stopping (and destruction, which
// stops) returns promptly: it abandons the frame being sent and aborts a write
// the glasses do not take, and a producer waiting for a slot gives up. Once the
// glasses are lost (a write they leave untaken for a second marks them so) the
// frames in the slots are dropped unsent, and a producer waiting for a slot, or
// coming later, is refused with no_such_device. Creation returns once the sender
// thread has started, and fails when its start hook does.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"
#include "hmd/client/frame_layout.h"
#include "hmd/client/usb_hmd_interface.h"
#include "hmd/usb/proto/hmdproto/proto.h"
#include "logg/log.h"
#include "utils/sync/windows/slim_lock.h"
#include "utils/usb/usb.h"

namespace hmd::client {

class FrameSenderBase {
public:
    virtual ~FrameSenderBase() = default;
    // Rotations are quaternions x, y, z, w; positions x, y, z. Textures are the
    // splitter's handles. Fails with invalid_argument, sending nothing, for a
    // frame the glasses would refuse.
    virtual core::Result<void> sendFrame(std::uint64_t leftTexture, std::uint64_t rightTexture, std::uint16_t width,
                                         std::uint16_t height, std::uint8_t flag0, std::uint8_t isUpsideDown,
                                         float rectX, float rectY, float rectWidth, float rectHeight,
                                         const float* leftRotation, const float* leftPosition,
                                         const float* rightRotation, const float* rightPosition) = 0;
    virtual core::Result<void> setHmdInterface(std::shared_ptr<UsbHmdInterface> hmd) = 0;
    // Ends the sender thread for good, from any thread, while a producer may be
    // inside sendFrame: the write under way is aborted, and sendFrame, waiting
    // for a slot now or called later, fails with operation_canceled. Whoever
    // holds the sender can thus free a producer that glasses no longer taking
    // data would keep waiting for ever; the sender itself stays valid until
    // destroyed.
    virtual void stop() = 0;
};

// Specialised for each splitter; see the file header. Members:
//   using Buffer;                                   one per frame slot
//   createBuffer(Splitter&, Buffer&)                at creation
//   unmap(Splitter&, Buffer&)                       producer, before packing again
//   pack(Splitter&, left, right, W, H, flag0, isUpsideDown, Buffer&)   producer
//   threadStart(Splitter&), threadEnd(Splitter&)    sender thread
//   releaseBuffer(Splitter&, Buffer&)               sender thread, at its end, each slot
//                                                   under its mutex (no producer uses
//                                                   the buffer any more)
//   map(Splitter&, Buffer&) -> Result<uint8_t*>     sender thread
//   finishSend(Splitter&, Buffer&)                  sender thread, after each slot
template <typename Splitter>
struct FrameSplitterTraits;

namespace frame_sender_detail {

using Quaternion = hmd::usb::proto::hmdproto::Quaternion;
using EyeBlock = hmd::usb::proto::hmdproto::EyeBlock;

// The glasses take eye rotations turned half way about the x axis: c * q with
// c = (1, 0, 0, 0), applied on the left.
constexpr Quaternion toGlassesRotation(const Quaternion& q) noexcept { return {q.w, -q.z, q.y, -q.x}; }

inline constexpr std::uint32_t kTokenCount = 5;
inline constexpr std::uint32_t kSlotCount = 3;
inline constexpr std::uint8_t kFirstPlaneType = 2;  // red; green 3, blue 4
inline constexpr std::uint8_t kPosesFlag = 0x01;

// What a slot keeps of its frame for the headers: the size, and the eye blocks
// of the blue packet (the application's rectangle in both, each eye's
// transformed rotation and its position).
struct FrameFields {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    EyeBlock leftEye;
    EyeBlock rightEye;
};

FrameFields makeFrameFields(std::uint16_t width, std::uint16_t height, float rectX, float rectY, float rectWidth,
                            float rectHeight, const float* leftRotation, const float* leftPosition,
                            const float* rightRotation, const float* rightPosition) noexcept;

// The header of one packet: plane type 2, 3 or 4; only the blue one carries the
// rectangle and the poses.
hmd::usb::proto::hmdproto::SetFramebufferData0 packetHeader(const FrameFields& frame, std::uint8_t planeType,
                                                      std::uint16_t rows) noexcept;

// The checks a frame passes before anything is packed or sent: its size (with
// pixels in it: the glasses take no empty frame), the
// rectangle and both (transformed) rotations as the glasses' header check sees
// them, and no NaN or infinity where that check would let one through.
core::Result<void> checkFrame(const FrameFields& frame);

}  // namespace frame_sender_detail

template <typename Splitter>
class FrameSender final : public FrameSenderBase {
    using Traits = FrameSplitterTraits<Splitter>;
    using Buffer = typename Traits::Buffer;
    using FrameFields = frame_sender_detail::FrameFields;

public:
    static core::Result<std::unique_ptr<FrameSenderBase>> create(std::shared_ptr<UsbHmdInterface> hmd,
                                                                 Splitter splitter) {
        std::unique_ptr<FrameSender> sender(new FrameSender(std::move(hmd), std::move(splitter)));
        for (auto& slot : sender->mSlots) {
            if (auto made = Traits::createBuffer(sender->mSplitter, slot.buffer); !made) {
                return logg::logError(LOGG_HERE, made.error(), "error initializing packet buffer");
            }
        }
        // The caller waits for the thread's start: a sender whose thread cannot
        // start (the OpenGL one cannot make its hidden context current) would
        // take frames that are never sent.
        std::promise<std::error_code> started;
        auto start = started.get_future();
        sender->mThread = std::thread([s = sender.get(), p = std::move(started)]() mutable { s->run(p); });
        if (const std::error_code failed = start.get()) return failed;
        return std::unique_ptr<FrameSenderBase>(std::move(sender));
    }

    ~FrameSender() override { stop(); }

    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    core::Result<void> sendFrame(std::uint64_t leftTexture, std::uint64_t rightTexture, std::uint16_t width,
                                 std::uint16_t height, std::uint8_t flag0, std::uint8_t isUpsideDown, float rectX,
                                 float rectY, float rectWidth, float rectHeight, const float* leftRotation,
                                 const float* leftPosition, const float* rightRotation,
                                 const float* rightPosition) override {
        using namespace frame_sender_detail;
        if (leftRotation == nullptr || leftPosition == nullptr || rightRotation == nullptr ||
            rightPosition == nullptr) {
            return logg::logError(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                  "frame refused: missing eye pose");
        }
        const FrameFields frame =
            makeFrameFields(width, height, rectX, rectY, rectWidth, rectHeight, leftRotation, leftPosition,
                            rightRotation, rightPosition);
        if (auto checked = checkFrame(frame); !checked) return checked;

        if (mStop.load()) return stopped();
        if (mThreadEnded.load()) return logg::logInternalError(LOGG_HERE, "frame sender thread has ended");
        if (glassesLost()) return lost();
        FrameSlot& slot = mSlots[mProducerIndex];
        std::unique_lock lock(slot.mutex);
        // Lost glasses free the slots too: the sender thread drops their frames.
        slot.condition.wait(lock, [&] { return slot.state == kFree || mStop.load() || mThreadEnded.load(); });
        if (mStop.load()) return stopped();
        if (slot.state != kFree) return logg::logInternalError(LOGG_HERE, "frame sender thread has ended");
        if (glassesLost()) return lost();

        if (::usb::TransferToken* token = std::exchange(slot.pendingToken, nullptr)) {
            auto hmd = mHmd.load();
            if (hmd && slot.pendingCounter->load() == slot.pendingUse) {
                if (auto waited = hmd->waitForToken(*token); !waited) {
                    return logg::logError(LOGG_HERE, waited.error(), "error waiting for prior frame send completion");
                }
            }
        }
        if (slot.mapped) {
            if (auto unmapped = Traits::unmap(mSplitter, slot.buffer); !unmapped) {
                return logg::logError(LOGG_HERE, unmapped.error(), "error unmapping buffer");
            }
            slot.mapped = false;
        }
        if (auto packed = Traits::pack(mSplitter, leftTexture, rightTexture, width, height, flag0, isUpsideDown,
                                       slot.buffer);
            !packed) {
            return logg::logError(LOGG_HERE, packed.error(), "error executing texture splitter");
        }
        slot.frame = frame;
        slot.state = kReady;
        lock.unlock();
        slot.condition.notify_one();
        mProducerIndex = (mProducerIndex + 1) % frame_sender_detail::kSlotCount;
        return {};
    }

    core::Result<void> setHmdInterface(std::shared_ptr<UsbHmdInterface> hmd) override {
        if (auto old = mHmd.exchange(nullptr)) waitForPendingTokens(*old);
        mHmd.store(std::move(hmd));
        return {};
    }

    void stop() override {
        // A release and a shut-down may stop the same sender at once.
        std::lock_guard stopping(mStopMutex);
        mStop.exchange(true);
        if (!mThread.joinable()) return;
        try {
            stopThread();
            mThread.join();
        } catch (const std::system_error& e) {
            logg::logError(LOGG_HERE, e.code(), "error joining frame sender thread");
            if (mThread.joinable()) mThread.detach();
        }
    }

    // How many packets each of the five transfer tokens has carried so far.
    std::array<std::uint32_t, frame_sender_detail::kTokenCount> tokenUseCounts() const {
        std::array<std::uint32_t, frame_sender_detail::kTokenCount> counts{};
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = mTokenUses[i].load();
        return counts;
    }

private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kReady = 1;

    struct FrameSlot {
        Buffer buffer{};
        bool mapped = false;
        FrameFields frame;
        // The sender thread frees a slot, waking a producer that waits for it,
        // between the last write of one frame and the first of the next: the
        // link idles for as long as that takes.
        utils::sync::SlimCondition condition;
        utils::sync::SlimMutex mutex;
        std::uint32_t state = kFree;
        // The last packet sent from this slot, and its token's use count right
        // after that packet took it: a different count means the token has since
        // carried a later packet and need not be waited for on this slot's behalf.
        ::usb::TransferToken* pendingToken = nullptr;
        std::atomic<std::uint32_t>* pendingCounter = nullptr;
        std::uint32_t pendingUse = 0;
    };

    FrameSender(std::shared_ptr<UsbHmdInterface> hmd, Splitter splitter)
        : mSplitter(std::move(splitter)), mHmd(std::move(hmd)) {}

    // The owner has stopped the sender: the frame is not taken, which is no
    // fault of the sender's to report.
    static core::Result<void> stopped() { return std::make_error_code(std::errc::operation_canceled); }
    // The glasses' loss has been reported where it was found.
    static core::Result<void> lost() { return std::make_error_code(std::errc::no_such_device); }
    bool glassesLost() const {
        const auto hmd = mHmd.load();
        return hmd && !hmd->connected();
    }

    void run(std::promise<std::error_code>& started) {
        if (auto start = Traits::threadStart(mSplitter); !start) {
            logg::logError(LOGG_HERE, start.error(), "error making frame sender context current");
            markThreadEnded();
            started.set_value(start.error());
            return;
        }
        started.set_value({});
        while (!mStop.load()) {
            FrameSlot& slot = mSlots[mConsumerIndex];
            std::unique_lock lock(slot.mutex);
            slot.condition.wait(lock, [&] { return mStop.load() || slot.state == kReady; });
            if (mStop.load()) break;
            auto hmd = mHmd.load();
            // Nothing written to lost glasses arrives: their frames are dropped unsent
            // rather than each waiting out a write of its own.
            if (hmd && hmd->connected()) {
                auto data = Traits::map(mSplitter, slot.buffer);
                if (!data) {
                    logg::logError(LOGG_HERE, data.error(), "error mapping split buffer");
                } else {
                    slot.mapped = true;
                    auto sent = sendSlot(*hmd, slot, *data);
                    if (mStop.load()) break;
                    if (!sent) logg::logError(LOGG_HERE, sent.error(), "error sending frame data");
                }
            }
            Traits::finishSend(mSplitter, slot.buffer);
            slot.state = kFree;
            hmd.reset();
            lock.unlock();
            slot.condition.notify_one();
            mConsumerIndex = (mConsumerIndex + 1) % frame_sender_detail::kSlotCount;
        }
        if (auto hmd = mHmd.load()) waitForPendingTokens(*hmd);
        // The stop flag is set: a producer that takes a slot's mutex now gives up,
        // so once each has been taken in turn no producer uses a buffer again.
        for (auto& slot : mSlots) {
            std::lock_guard lock(slot.mutex);
            Traits::releaseBuffer(mSplitter, slot.buffer);
        }
        if (auto ended = Traits::threadEnd(mSplitter); !ended) {
            logg::logError(LOGG_HERE, ended.error(), "error making frame sender context uncurrent");
        }
        markThreadEnded();
    }

    // Wakes a producer that waits for a slot the thread will never free again,
    // and the destructor.
    void markThreadEnded() {
        {
            std::lock_guard lock(mEndMutex);
            mThreadEnded.store(true);
        }
        mEndCondition.notify_all();
        for (auto& slot : mSlots) {
            { std::lock_guard lock(slot.mutex); }
            slot.condition.notify_all();
        }
    }

    // Wakes the thread until it has ended, the stop flag being set. A slot is
    // woken with its mutex taken and released first, so that a thread about to
    // wait sees the flag or is already waiting; a slot whose mutex is held is
    // being sent, and a write that glasses no longer taking data never complete
    // ends only when aborted. The thread may also be just about to start a write
    // or to wait, so both are repeated until it has gone.
    void stopThread() {
        constexpr auto kRetry = std::chrono::milliseconds(5);
        bool reported = false;
        std::unique_lock lock(mEndMutex);
        while (!mThreadEnded.load()) {
            lock.unlock();
            for (auto& slot : mSlots) {
                if (slot.mutex.try_lock()) {
                    slot.mutex.unlock();
                    slot.condition.notify_all();
                }
            }
            if (auto hmd = mHmd.load()) {
                auto aborted = hmd->abortBulkWrites();
                if (!aborted && !reported && aborted.error() != std::errc::no_such_device) {
                    logg::logError(LOGG_HERE, aborted.error(), "error canceling USB operation");
                    reported = true;
                }
            }
            lock.lock();
            mEndCondition.wait_for(lock, kRetry, [&] { return mThreadEnded.load(); });
        }
    }

    // The three packets of one frame, straight from the mapped buffer. Returns
    // success without finishing when the sender is being stopped.
    core::Result<void> sendSlot(UsbHmdInterface& hmd, FrameSlot& slot, std::uint8_t* data) {
        namespace fl = frame_layout;
        const FrameFields& frame = slot.frame;
        const std::uint32_t stride = 2u * frame.width;
        for (std::uint32_t plane = 0; plane < fl::kPlaneCount; ++plane) {
            const auto planeType = static_cast<std::uint8_t>(frame_sender_detail::kFirstPlaneType + plane);
            std::uint32_t rowsSent = 0;
            while (rowsSent < frame.height) {
                const std::uint32_t rows = std::min<std::uint32_t>(frame.height - rowsSent, fl::kMaxRowsPerPacket);
                std::uint8_t* packet = data + fl::packetOffset(plane, rowsSent, frame.width);
                const auto header =
                    frame_sender_detail::packetHeader(frame, planeType, static_cast<std::uint16_t>(rows));
                if (auto encoded =
                        hmd::usb::proto::hmdproto::encodeSetFramebufferData0Header(packet, fl::kPacketHeaderSize, header);
                    !encoded) {
                    return logg::logError(LOGG_HERE, encoded.error(), "error encoding framebuffer data packet header");
                }
                const std::uint32_t index = mNextToken;
                ::usb::TransferToken& token = mTokens[index];
                if (token.state != 0) {
                    auto waited = hmd.waitForToken(token);
                    if (mStop.load()) return {};
                    if (!waited) {
                        return logg::logError(LOGG_HERE, waited.error(),
                                              "error waiting for frame data send completion");
                    }
                }
                // A stop abandons the rest of the frame rather than making the
                // destructor wait for it.
                if (mStop.load()) return {};
                if (auto written = hmd.bulkWrite(token, packet, fl::kPacketHeaderSize + rows * stride); !written) {
                    if (mStop.load()) return {};  // aborted by the destructor
                    return logg::logError(LOGG_HERE, written.error(), "error sending bulk packet");
                }
                slot.pendingToken = &token;
                slot.pendingCounter = &mTokenUses[index];
                slot.pendingUse = mTokenUses[index].fetch_add(1) + 1;
                rowsSent += rows;
                mNextToken = (index + 1) % frame_sender_detail::kTokenCount;
            }
        }
        return {};
    }

    void waitForPendingTokens(UsbHmdInterface& hmd) {
        for (auto& slot : mSlots) {
            std::lock_guard lock(slot.mutex);
            if (slot.pendingToken != nullptr && slot.pendingToken->state != 0) {
                if (auto waited = hmd.waitForToken(*slot.pendingToken); !waited) {
                    logg::logError(LOGG_HERE, waited.error(), "error waiting for usb operation to complete");
                }
            }
        }
    }

    std::thread mThread;
    std::mutex mStopMutex;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mThreadEnded{false};
    std::mutex mEndMutex;
    std::condition_variable mEndCondition;
    std::uint32_t mProducerIndex = 0;
    Splitter mSplitter;
    std::uint32_t mConsumerIndex = 0;
    std::uint32_t mNextToken = 0;
    std::array<::usb::TransferToken, frame_sender_detail::kTokenCount> mTokens{};
    std::array<std::atomic<std::uint32_t>, frame_sender_detail::kTokenCount> mTokenUses{};
    std::atomic<std::shared_ptr<UsbHmdInterface>> mHmd;
    std::array<FrameSlot, frame_sender_detail::kSlotCount> mSlots;
};

}  // namespace hmd::client
