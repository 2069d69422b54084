/*
 * Plays the service side of a shared-memory stream. create builds a mapping and a private control
 * pipe, whose client end is duplicated into the client process. sendSetup then hands the mapping
 * over, and send and receive move messages through the two regions. Control traffic is 17-byte
 * packets: 1 setup, 2 shutdown, 3 data available (offset, size) and 4 consumed (offset, size).
 * pump reads one client packet and updates three pieces of state: mAvailable for the client's
 * messages, mSent for this peer's unacknowledged ones, and the shutdown flag. findRoom treats the
 * peer region at offset 0 as a ring freed in send order. The client's region follows it at
 * mPeerRegion.
 */
#include "standins/pipes/stream_peer.h"

#include <atomic>
#include <cstring>
#include <string>

namespace standins::pipes {

std::array<std::uint8_t, 17> packetBytes(std::uint8_t type, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2,
                                         std::uint32_t v3) {
    std::array<std::uint8_t, 17> out{};
    out[0] = type;
    const std::uint32_t values[4] = {v0, v1, v2, v3};
    for (int i = 0; i < 4; ++i) {
        // Value i fills bytes 1+4i to 4+4i, lowest byte first. For example, packetBytes(3, 0x100,
        // 16) gives 03, then 00 01 00 00, then 10 00 00 00, then eight zeros.
        for (int b = 0; b < 4; ++b) out[1 + 4 * i + b] = static_cast<std::uint8_t>((values[i] >> (8 * b)) & 0xFF);
    }
    return out;
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    // Starting from p[3] leaves p[0] as the least significant byte. The bytes 10 00 00 00 give 16.
    for (int b = 3; b >= 0; --b) v = (v << 8) | p[b];
    return v;
}

// Atomic, so peers created on different threads still draw distinct counter values for their pipe
// names.
std::atomic<unsigned> gPipeCounter{0};

}  // namespace

core::Result<std::unique_ptr<StreamPeer>> StreamPeer::create(DWORD clientProcessId, std::uint32_t peerRegion,
                                                             std::uint32_t clientRegion, std::uint32_t mappingSize,
                                                             DWORD controlInBuffer) {
    std::unique_ptr<StreamPeer> peer(new StreamPeer());
    peer->mClientProcessId = clientProcessId;
    peer->mPeerRegion = peerRegion;
    peer->mClientRegion = clientRegion;
    // By default the mapping exactly covers both regions, peer region first.
    if (mappingSize == 0) mappingSize = peerRegion + clientRegion;

    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, mappingSize, nullptr);
    if (mapping == nullptr) return lastWindowsError();
    peer->mMapping = utils::handle::UniqueHandle(mapping, utils::handle::UniqueHandle::NullIsInvalid);
    // A length of 0 maps the whole mapping, so mView spans both regions.
    peer->mView = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (peer->mView == nullptr) return lastWindowsError();

    // A control pipe of its own per stream, unique by process, counter and time.
    const std::string name = "vantrel-stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(gPipeCounter++) + "-" + std::to_string(GetTickCount64());
    // One instance, created as the first: no other creator can open a second instance under this
    // name.
    auto server = createServerInstance(name, 1, true, controlInBuffer);
    if (!server) return server.error();
    peer->mControl = std::make_unique<PipeEnd>(std::move(*server));
    // The client end is opened here in this process. The connect below therefore finds it already
    // connected and returns at once.
    utils::handle::UniqueHandle clientEnd(
        CreateFileW(widePipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED, nullptr),
        utils::handle::UniqueHandle::InvalidValueIsInvalid);
    if (!clientEnd.valid()) return lastWindowsError();
    if (auto connected = peer->mControl->connect(1000); !connected) return connected.error();
    // The duplicate in the client process then holds the pipe's client end. The local clientEnd is
    // closed when create returns.
    auto remote = duplicateIntoProcess(clientEnd.get(), clientProcessId);
    if (!remote) return remote.error();
    peer->mClientControlHandle = *remote;
    return peer;
}

StreamPeer::~StreamPeer() {
    // The control pipe is closed first, ending any pending I/O. mMapping's handle is closed
    // afterwards by its member destructor.
    mControl.reset();
    if (mView != nullptr) UnmapViewOfFile(mView);
}

core::Result<void> StreamPeer::sendRaw(const void* bytes, std::size_t size) { return mControl->write(bytes, size, 5000); }

core::Result<void> StreamPeer::sendSetup() { return sendSetup(mPeerRegion, mClientRegion); }

core::Result<void> StreamPeer::sendSetup(std::uint32_t announcedPeerRegion, std::uint32_t announcedClientRegion) {
    // Each call makes a new duplicate in the client. The packet carries both region sizes, then
    // the handle's low and high 32 bits.
    auto remote = duplicateIntoProcess(mMapping.get(), mClientProcessId);
    if (!remote) return remote.error();
    const auto bytes = packetBytes(1, announcedPeerRegion, announcedClientRegion,
                                   static_cast<std::uint32_t>(*remote & 0xFFFFFFFFu),
                                   static_cast<std::uint32_t>(*remote >> 32));
    return sendRaw(bytes.data(), bytes.size());
}

core::Result<void> StreamPeer::sendShutdown() {
    const auto bytes = packetBytes(2);
    return sendRaw(bytes.data(), bytes.size());
}

core::Result<void> StreamPeer::pump(DWORD timeoutMs) {
    auto message = mControl->readMessage(timeoutMs);
    if (!message) {
        // A broken pipe counts as the client having shut down, which lets waitShutdown accept a
        // closed end as shutdown.
        if (message.error() == std::errc::broken_pipe) mClientShutDown = true;
        return message.error();
    }
    if (message->size() != 17) return std::errc::bad_message;
    const std::uint8_t* p = message->data();
    const std::uint32_t offset = le32(p + 1), size = le32(p + 5);
    switch (p[0]) {
    case 2:
        mClientShutDown = true;
        return std::errc::connection_aborted;
    case 3:
        // The sum is taken in 64 bits so it cannot wrap. For example, offset 0xFFFFFFF0 plus size
        // 0x20 would give 0x10 in 32 bits.
        if (std::uint64_t{offset} + size > mClientRegion) return std::errc::bad_message;
        mAvailable.emplace_back(offset, size);
        return {};
    case 4:
        // Acknowledgements must arrive in send order, each matching the oldest outstanding message
        // exactly.
        if (mSent.empty() || mSent.front() != std::make_pair(offset, size)) return std::errc::bad_message;
        mSent.pop_front();
        // Once nothing is outstanding, the ring restarts at offset 0.
        if (mSent.empty()) mWritePos = 0;
        return {};
    default:
        return std::errc::bad_message;
    }
}

// Example: a 100-byte region with messages at (20,30) and (50,40), so writePos is 90 and oldest is
// 20. Size 10 fits at 90, size 15 fits at 0, and size 25 finds no room. When writePos equals
// oldest after wrapping, the ring is full.
bool StreamPeer::findRoom(std::uint32_t size, std::uint32_t& offset) const {
    if (size > mPeerRegion) return false;
    if (mSent.empty()) {
        offset = 0;
        return true;
    }
    const std::uint32_t oldest = mSent.front().first;
    if (mWritePos > oldest) {
        // In use: oldest .. writePos; free: writePos .. end, then 0 .. oldest.
        if (size <= mPeerRegion - mWritePos) {
            offset = mWritePos;
            return true;
        }
        if (size <= oldest) {
            offset = 0;
            return true;
        }
        return false;
    }
    // Wrapped: free only between writePos and oldest.
    if (mWritePos < oldest && size <= oldest - mWritePos) {
        offset = mWritePos;
        return true;
    }
    return false;
}

core::Result<void> StreamPeer::send(const void* data, std::uint32_t size, DWORD timeoutMs) {
    std::uint32_t offset = 0;
    while (!findRoom(size, offset)) {
        // Each pump handles whatever packet comes next. The client's data packets are queued
        // meanwhile, and a time-out or error returns at once.
        if (auto pumped = pump(timeoutMs); !pumped) return pumped;
    }
    // The data is copied before the announcement, so the client finds it in place when the packet
    // arrives.
    std::memcpy(mView + offset, data, size);
    mSent.emplace_back(offset, size);
    mWritePos = offset + size;
    const auto bytes = packetBytes(3, offset, size);
    return sendRaw(bytes.data(), bytes.size());
}

core::Result<std::vector<std::uint8_t>> StreamPeer::receive(DWORD timeoutMs) {
    while (mAvailable.empty()) {
        if (auto pumped = pump(timeoutMs); !pumped) return pumped.error();
    }
    const auto [offset, size] = mAvailable.front();
    mAvailable.pop_front();
    // The client's region starts at mPeerRegion in the view. pump has already checked offset and
    // size against mClientRegion.
    const std::uint8_t* from = mView + mPeerRegion + offset;
    std::vector<std::uint8_t> message(from, from + size);
    const auto bytes = packetBytes(4, offset, size);
    // The acknowledgement goes out only after the copy, so the client may reuse that space once it
    // reads it.
    if (auto sent = sendRaw(bytes.data(), bytes.size()); !sent) return sent.error();
    return message;
}

core::Result<void> StreamPeer::waitAllConsumed(DWORD timeoutMs) {
    while (!mSent.empty()) {
        if (auto pumped = pump(timeoutMs); !pumped) return pumped;
    }
    return {};
}

core::Result<void> StreamPeer::waitShutdown(DWORD timeoutMs) {
    while (!mClientShutDown) {
        auto pumped = pump(timeoutMs);
        // A failure after the shutdown flag is set counts as reaching shutdown. That covers the
        // client's type-2 packet and a broken pipe.
        if (!pumped && !mClientShutDown) return pumped;
    }
    return {};
}

}  // namespace standins::pipes
