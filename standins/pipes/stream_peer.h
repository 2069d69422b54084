// Test support: the service's side of a shared-memory stream pipe.
//
// A StreamPeer creates the file mapping (its own region first, the client's
// after it) and a uniquely named message-mode overlapped control pipe, and
// duplicates the control pipe's client end into the client's process. It then
// speaks the 17-byte control packets: setup, data available / consumed in both
// directions, shutdown. Its packet bytes and its ring are written apart from the
// product's codec and allocator, so a fault in one is not mirrored here; it can
// also send raw bytes, to feed the client malformed packets.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/result.h"
#include "standins/pipes/pipe_end.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins::pipes {

// Packet bytes as the wire carries them: type, then four little-endian uint32.
std::array<std::uint8_t, 17> packetBytes(std::uint8_t type, std::uint32_t v0 = 0, std::uint32_t v1 = 0,
                                         std::uint32_t v2 = 0, std::uint32_t v3 = 0);

class StreamPeer {
public:
    // peerRegion: bytes the peer writes (the client's read region); clientRegion:
    // bytes the client writes. The mapping is created mappingSize bytes long
    // (at least both regions when 0). With a controlInBuffer of 0 the control
    // pipe buffers nothing the client sends: its packets wait until this peer
    // reads them.
    static core::Result<std::unique_ptr<StreamPeer>> create(DWORD clientProcessId, std::uint32_t peerRegion,
                                                            std::uint32_t clientRegion, std::uint32_t mappingSize = 0,
                                                            DWORD controlInBuffer = 0x10000);
    ~StreamPeer();

    // The control pipe's handle value in the client's process.
    std::uint64_t clientControlHandle() const { return mClientControlHandle; }

    // Duplicates the mapping into the client and sends the setup packet
    // announcing the two region sizes (the real ones unless overridden).
    core::Result<void> sendSetup();
    core::Result<void> sendSetup(std::uint32_t announcedPeerRegion, std::uint32_t announcedClientRegion);
    core::Result<void> sendRaw(const void* bytes, std::size_t size);

    // Copies a message into the peer region and announces it; waits (processing
    // the client's packets) while the region has no room.
    core::Result<void> send(const void* data, std::uint32_t size, DWORD timeoutMs);
    // Waits for the client's next message, copies it out and acknowledges it.
    core::Result<std::vector<std::uint8_t>> receive(DWORD timeoutMs);
    // Waits until the client has consumed everything sent.
    core::Result<void> waitAllConsumed(DWORD timeoutMs);
    // Waits for the client's shutdown packet (or its end of the pipe closing).
    core::Result<void> waitShutdown(DWORD timeoutMs);
    core::Result<void> sendShutdown();

    bool clientShutDown() const { return mClientShutDown; }
    std::uint8_t* view() const { return mView; }
    std::size_t outstanding() const { return mSent.size(); }

private:
    StreamPeer() = default;
    // Reads and handles one control packet from the client.
    core::Result<void> pump(DWORD timeoutMs);
    bool findRoom(std::uint32_t size, std::uint32_t& offset) const;

    DWORD mClientProcessId = 0;
    utils::handle::UniqueHandle mMapping{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    std::uint8_t* mView = nullptr;
    std::uint32_t mPeerRegion = 0;
    std::uint32_t mClientRegion = 0;
    std::unique_ptr<PipeEnd> mControl;
    std::uint64_t mClientControlHandle = 0;
    std::uint32_t mWritePos = 0;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> mSent;      // offset, size, oldest first
    std::deque<std::pair<std::uint32_t, std::uint32_t>> mAvailable;  // the client's messages
    bool mClientShutDown = false;
};

}  // namespace standins::pipes
