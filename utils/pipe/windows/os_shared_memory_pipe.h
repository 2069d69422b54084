// utils::pipe::OsSharedMemoryPipe: the client end of a host-service stream. The
// message bytes travel through a file mapping shared with the peer; a handed-over
// control pipe carries only 17-byte control packets (setup, shutdown, data
// available, data consumed). The view holds the peer's region first (read here)
// and this client's region after it (written here, allocated as a ring).
//
// Every size and offset the peer sends is checked against the mapped view before
// a byte is touched. Deliberately left out: the server (mapping-creating) side,
// interrupting a wait, and reading a handle with a message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/pipe/control_packet.h"
#include "utils/pipe/ring_allocator.h"
#include "utils/pipe/windows/os_anonymous_pipe_interface.h"
#include "utils/pipe/windows/os_pipe_interface.h"

namespace utils::pipe {

// The largest message of a shared-memory pipe, whatever its regions.
inline constexpr std::size_t kSharedMemoryMaxMessageSize = 0x80000;

class OsSharedMemoryPipe : public OsPipeInterface {
public:
    OsSharedMemoryPipe();
    ~OsSharedMemoryPipe() override;

    // Adopts the control pipe's handle, receives the setup packet and maps the
    // view. The handle is consumed either way.
    static core::Result<std::unique_ptr<OsSharedMemoryPipe>> connectClient(
        utils::handle::UniqueHandle controlPipeHandle);

    std::size_t maxMessageSize() const override;
    core::Result<std::size_t> read(void* buffer, std::size_t capacity, Timeout timeout) override;
    core::Result<void> write(const void* data, std::size_t length, Timeout timeout) override;

    std::uint32_t readRegionSize() const noexcept { return mReadRegionSize; }
    std::uint32_t writeRegionSize() const noexcept { return mWriteRegionSize; }

private:
    core::Result<void> connect(utils::handle::UniqueHandle controlPipeHandle);
    core::Result<utils::handle::UniqueHandle> handleSetupPacket(const std::uint8_t* bytes, std::size_t length);
    core::Result<void> mapSharedMemory(utils::handle::UniqueHandle mappingHandle);
    void unmapSharedMemory() noexcept;
    // Handles control packets until mustWait() turns false, waiting for them
    // while it is true; with drainAll, also takes whatever else has arrived.
    core::Result<void> drainRead(Timeout timeout, const std::function<bool()>& mustWait, bool drainAll);
    core::Result<void> handleControlPacket(const ControlPacket& packet);
    core::Result<void> sendControlPacket(const ControlPacket& packet);

    std::unique_ptr<OsAnonymousPipeInterface> mControlPipe;
    utils::handle::UniqueHandle mMappingHandle{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    std::mutex mMutex;
    std::atomic<std::uint8_t*> mView{nullptr};
    std::uint8_t* mWriteRegion = nullptr;
    std::uint8_t* mReadRegion = nullptr;
    RingAllocator mRing;
    std::uint32_t mWriteRegionSize = 0;
    std::uint32_t mReadRegionSize = 0;
    std::deque<ControlPacket> mPendingPackets;
    // The peer has shut the stream down, or its end of the control pipe has
    // closed: nothing more comes or goes, and the end, reported when it was
    // found, is not reported again by every later read or write.
    bool mPeerGone = false;
    // Why a message already returned could not be acknowledged; every read after
    // it fails with this, since the peer's ring no longer matches what was read.
    std::error_code mAcknowledgementFailure;
    std::uint8_t mSendBuffer[kControlPacketSize] = {};
    std::uint8_t mReceiveBuffer[kControlPacketSize] = {};
};

}  // namespace utils::pipe
