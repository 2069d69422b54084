/*
 * Implements the client end of a pipe whose message bytes live in a file mapping, while a
 * handed-over control pipe carries only small control packets. connect adopts the control pipe,
 * reads one Setup packet giving the two region sizes and the mapping handle, and then maps the
 * view. read and write both run drainRead, which handles incoming control packets until the
 * caller's condition holds. A write copies into a ring-allocated slot of the write region and
 * announces it with DataAvailable. A read takes the oldest queued DataAvailable, copies from the
 * read region and answers with DataConsumed, the same packet that makes this side free its own
 * ring slots. mMutex guards the view and region pointers against unmapSharedMemory; mPeerGone and
 * mAcknowledgementFailure carry the end of the stream from one call to the next.
 */
#include "utils/pipe/windows/os_shared_memory_pipe.h"

#include <cstring>

#include "logg/log.h"

namespace utils::pipe {

namespace {

// Setup waits longest because the peer must first create the mapping; each control packet write
// gets kSendTimeout, and kNoWait polls the control pipe without blocking.
constexpr std::chrono::milliseconds kSetupTimeout{5000};
constexpr std::chrono::milliseconds kSendTimeout{1000};
constexpr std::chrono::milliseconds kNoWait{0};

// Wraps the thread's last Win32 error, so it must be called straight after the failing API, before
// anything else can overwrite it.
std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

// The pipe has no name of its own and is always built in client mode, which connect requires.
OsSharedMemoryPipe::OsSharedMemoryPipe() : OsPipeInterface("", kClientMode) {}

OsSharedMemoryPipe::~OsSharedMemoryPipe() {
    // Shutdown is only announced when a control pipe was adopted, so a pipe whose connect failed
    // early sends nothing. A Disconnected result is not logged, because then there is nobody left
    // to tell.
    if (mControlPipe) {
        const ControlPacket shutdown{ControlPacketType::Shutdown, {}};
        auto sent = sendControlPacket(shutdown);
        if (!sent && sent.error() != make_error_code(Error::Disconnected)) {
            logg::logError(LOGG_HERE, sent.error(), "Failed to write shutdown packet on anon");
            logg::logError(LOGG_HERE, sent.error(), "Failed to write shm/anon shutdown packet");
        }
    }
    // The view goes first, so that nothing copies against a released mapping.
    unmapSharedMemory();
    // The mapping handle is closed only after the view is unmapped. The control pipe goes last,
    // after the shutdown packet has used it.
    mMappingHandle.reset();
    mPendingPackets.clear();
    mControlPipe.reset();
}

core::Result<std::unique_ptr<OsSharedMemoryPipe>> OsSharedMemoryPipe::connectClient(
    utils::handle::UniqueHandle controlPipeHandle) {
    auto pipe = std::make_unique<OsSharedMemoryPipe>();
    // On failure the half-built pipe is destroyed here, and its destructor sends Shutdown if the
    // control pipe was already adopted.
    if (auto connected = pipe->connect(std::move(controlPipeHandle)); !connected) return connected.error();
    return pipe;
}

// The limit is fixed; write also refuses anything longer than the write region, so the smaller of
// the two is what actually fits.
std::size_t OsSharedMemoryPipe::maxMessageSize() const { return kSharedMemoryMaxMessageSize; }

core::Result<void> OsSharedMemoryPipe::connect(utils::handle::UniqueHandle controlPipeHandle) {
    // The mode is fixed by the constructor, so this only fails for an object built some other way.
    if (mode() != kClientMode) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation),
                              "Can't init non-client pipe as client pipe");
    }
    auto control = OsAnonymousPipeInterface::createClient(std::move(controlPipeHandle));
    if (!control) return logg::logError(LOGG_HERE, control.error(), "Failed to connect anonymous OS pipe");
    mControlPipe = std::move(*control);

    // The mapping starts out null, so a setup that yields no handle leaves mapSharedMemory with an
    // invalid handle, which it refuses.
    utils::handle::UniqueHandle mapping(nullptr, utils::handle::UniqueHandle::NullIsInvalid);
    // The receive buffer holds exactly one control packet, so anything longer arrives as an
    // overflow instead of being misread. handleSetupPacket both checks the packet and decodes the
    // handle that readWithHandle stores into mapping.
    auto setup = mControlPipe->readWithHandle(
        mReceiveBuffer, sizeof mReceiveBuffer,
        [this](const std::uint8_t* bytes, std::size_t length) { return handleSetupPacket(bytes, length); }, mapping,
        kSetupTimeout);
    if (!setup) return logg::logError(LOGG_HERE, setup.error(), "Failed to read during connect");

    if (auto mapped = mapSharedMemory(std::move(mapping)); !mapped) {
        return logg::logError(LOGG_HERE, mapped.error(), "Failed to connect shared memory");
    }
    return {};
}

core::Result<utils::handle::UniqueHandle> OsSharedMemoryPipe::handleSetupPacket(const std::uint8_t* bytes,
                                                                                std::size_t length) {
    auto packet = decodeControlPacket(bytes, length);
    if (!packet) return logg::logError(LOGG_HERE, packet.error(), "Failed to decode packet");
    if (packet->type != ControlPacketType::Setup) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Incorrect packet type during setup");
    }
    // Both sizes come from the peer unchecked here; mapSharedMemory checks them against the real
    // view before any pointer is built from them.
    mReadRegionSize = packet->values[0];
    mWriteRegionSize = packet->values[1];
    // The handle value arrives as two 32-bit halves, low half first: for example values[2] =
    // 0x1234 and values[3] = 0 give 0x1234, while values[3] = 1 would add 0x100000000.
    const std::uint64_t value = std::uint64_t{packet->values[2]} | std::uint64_t{packet->values[3]} << 32;
    return utils::handle::UniqueHandle::fromPeer(value, utils::handle::UniqueHandle::NullIsInvalid);
}

core::Result<void> OsSharedMemoryPipe::mapSharedMemory(utils::handle::UniqueHandle mappingHandle) {
    std::lock_guard lock(mMutex);
    mMappingHandle = std::move(mappingHandle);
    // No handle (null, or a pseudo-handle the setup carried) never reaches the
    // mapping call.
    if (!mMappingHandle.valid()) {
        return logg::logError(LOGG_HERE, std::error_code(ERROR_INVALID_HANDLE, std::system_category()),
                              "Failed to map shared memory");
    }
    // Offset 0 and length 0 map the whole mapping object, so the view's real size is only known
    // from VirtualQuery afterwards.
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mMappingHandle.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view == nullptr) return logg::logError(LOGG_HERE, lastError(), "Failed to map shared memory");

    // The regions come from the peer: they must lie inside what was really mapped.
    MEMORY_BASIC_INFORMATION info{};
    // If the query fails, the view size is taken as 0, and the region check then sees no room at
    // all.
    const std::uint64_t viewSize = VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
    if (!regionsFitView(mReadRegionSize, mWriteRegionSize, viewSize)) {
        UnmapViewOfFile(view);
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation),
                                 "Shared memory regions ({:#x} + {:#x}) exceed the mapped view ({:#x})",
                                 mReadRegionSize, mWriteRegionSize, viewSize);
    }
    // Example: with a read region of 0x1000 bytes, the write region starts at view + 0x1000. The
    // ring hands out offsets within the write region only.
    mReadRegion = view;
    mWriteRegion = view + mReadRegionSize;
    mRing.reset(mWriteRegionSize);
    // mView is published last, after the region pointers and the ring are ready. read and write
    // test it under the same mutex before copying.
    mView.store(view);
    return {};
}

void OsSharedMemoryPipe::unmapSharedMemory() noexcept {
    std::lock_guard lock(mMutex);
    // exchange makes a second call, for example from the destructor after a failed connect, find
    // null and unmap nothing.
    std::uint8_t* view = mView.exchange(nullptr);
    mReadRegion = mWriteRegion = nullptr;
    if (view != nullptr && !UnmapViewOfFile(view)) logg::logError(LOGG_HERE, lastError(), "Failed to unmap shared memory");
}

// The packet is encoded into the member buffer, so two sends on different threads would share it.
// An encoding failure returns without touching the control pipe.
core::Result<void> OsSharedMemoryPipe::sendControlPacket(const ControlPacket& packet) {
    auto encoded = encodeControlPacket(packet, mSendBuffer, sizeof mSendBuffer);
    if (!encoded) return encoded.error();
    return mControlPipe->write(mSendBuffer, *encoded, kSendTimeout);
}

core::Result<void> OsSharedMemoryPipe::drainRead(Timeout timeout, const std::function<bool()>& mustWait,
                                                  bool drainAll) {
    for (;;) {
        // mustWait is asked again after every packet, since each handled packet can change the
        // answer: a DataAvailable fills the queue, and a DataConsumed frees ring space.
        const bool wait = mustWait();
        if (!wait && !drainAll) return {};
        // Once the peer has gone, nothing more is read or written.
        if (mPeerGone) return Error::Disconnected;
        // While the condition is still unmet, each read waits for the full timeout. Once it is met
        // and drainAll is set, reads only poll, to take whatever has already arrived.
        auto received = mControlPipe->read(mReceiveBuffer, sizeof mReceiveBuffer, wait ? timeout : Timeout(kNoWait));
        if (received) {
            auto packet = decodeControlPacket(mReceiveBuffer, *received);
            if (!packet) return logg::logError(LOGG_HERE, packet.error(), "Failed to decode packet");
            if (auto handled = handleControlPacket(*packet); !handled) {
                return logg::logError(LOGG_HERE, handled.error(), "Failed to handle packet");
            }
            // A handled packet loops back to ask the condition again, rather than returning.
            continue;
        }
        if (received.error() == make_error_code(Error::Timeout)) {
            // A timeout while waiting is the caller's timeout. A timeout while only polling just
            // means nothing more has arrived, which is success.
            if (wait) return Error::Timeout;
            return {};
        }
        // Setting mPeerGone makes every later drainRead fail at once with Disconnected, without
        // touching the control pipe again.
        if (received.error() == make_error_code(Error::Disconnected)) mPeerGone = true;
        if (received.error() == make_error_code(Error::OverflowOnRead)) {
            // Drop the rest of the oversized message, so that its tail is never
            // taken for a packet of its own.
            for (;;) {
                auto rest = mControlPipe->read(mReceiveBuffer, sizeof mReceiveBuffer, Timeout(kNoWait));
                if (rest || rest.error() != make_error_code(Error::OverflowOnRead)) break;
            }
        }
        // Shutdown reaches this point too: handleControlPacket returns Disconnected, and it is
        // logged and returned like any other failure.
        return logg::logError(LOGG_HERE, received.error(), "Error during drainRead");
    }
}

core::Result<void> OsSharedMemoryPipe::handleControlPacket(const ControlPacket& packet) {
    switch (packet.type) {
    case ControlPacketType::Shutdown:
        // Setting mPeerGone here stops later calls from reading the control pipe at all.
        mPeerGone = true;
        return Error::Disconnected;
    case ControlPacketType::DataAvailable:
        // Offset and size are checked against the read region before the packet is queued. read
        // checks them again before copying, under the mutex.
        if (!fitsRegion(packet.values[0], packet.values[1], mReadRegionSize)) {
            return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation),
                                     "Data available outside the read region ({:#x} + {:#x} > {:#x})",
                                     packet.values[0], packet.values[1], mReadRegionSize);
        }
        mPendingPackets.push_back(packet);
        return {};
    case ControlPacketType::DataConsumed:
        // DataConsumed returns a slot of this side's write ring; an offset and size that do not
        // match an allocation fail according to RingAllocator.
        return mRing.deallocate(packet.values[0], packet.values[1]);
    default:
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::InvalidOperation), "Invalid packet type : {:#x}",
                                 static_cast<unsigned>(packet.type));
    }
}

core::Result<std::size_t> OsSharedMemoryPipe::read(void* buffer, std::size_t capacity, Timeout timeout) {
    // A read region of size 0 means the setup gave this client nothing to read.
    if (mReadRegionSize == 0) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't read from non-reader pipe");
    }
    if (!mMappingHandle.valid() || !mControlPipe) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't read from closed pipe");
    }
    // Once an acknowledgement has failed, every later read returns that error without looking at
    // the pipe.
    if (mAcknowledgementFailure) return mAcknowledgementFailure;
    // A message already announced is returned before anything that follows it
    // is read: the peer's shutdown or its end closing right after its last
    // message must not take that message with it.
    const bool endReported = mPeerGone;
    // The condition keeps the wait going only while no DataAvailable is queued, and drainAll is
    // false, so a read returns as soon as one message is known.
    if (auto drained = drainRead(timeout, [this] { return mPendingPackets.empty(); }, false); !drained) {
        // Timeouts, and errors that follow a disconnection already known before this call, are
        // returned without a new log line.
        if (drained.error() == make_error_code(Error::Timeout) || endReported) return drained.error();
        return logg::logError(LOGG_HERE, drained.error(), "Failed to drain read");
    }
    // Messages are taken in the order their DataAvailable packets arrived.
    const ControlPacket packet = mPendingPackets.front();
    mPendingPackets.pop_front();
    const std::uint32_t offset = packet.values[0];
    const std::uint32_t size = packet.values[1];

    // A message larger than capacity is not copied, but it is still acknowledged below and so
    // dropped; the caller gets OverflowOnRead and never sees it again.
    if (size <= capacity) {
        std::lock_guard lock(mMutex);
        // This re-check runs under the mutex that unmapSharedMemory takes, so the copy never runs
        // once the view has been released.
        if (mView.load() == nullptr || !fitsRegion(offset, size, mReadRegionSize)) {
            return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't read from closed pipe");
        }
        std::memcpy(buffer, mReadRegion + offset, size);
    }

    // A peer that has gone needs no acknowledgement: its last message is still
    // returned, and the next read reports the disconnection. A message whose
    // acknowledgement fails otherwise is returned all the same (it has been taken
    // out); the failure ends the stream from the next read on. A peer that takes
    // no control packet within the send time-out counts as gone: reported as a
    // time-out, the stream would pass for one where nothing came.
    const ControlPacket consumed{ControlPacketType::DataConsumed, {offset, size, 0, 0}};
    // Disconnected is ignored because the message was already taken out; the next read reports the
    // end through mPeerGone.
    if (auto sent = sendControlPacket(consumed); !sent && sent.error() != make_error_code(Error::Disconnected)) {
        logg::logError(LOGG_HERE, sent.error(), "Failed to write data consumed packet on anon");
        logg::logError(LOGG_HERE, sent.error(), "Failed to write data consumed packet");
        mAcknowledgementFailure =
            sent.error() == make_error_code(Error::Timeout) ? make_error_code(Error::Disconnected) : sent.error();
    }
    // The size check comes after the acknowledgement, so an oversized message still frees the
    // peer's slot.
    if (size > capacity) {
        return logg::logError(LOGG_HERE, make_error_code(Error::OverflowOnRead), "Overflow on read");
    }
    return std::size_t{size};
}

core::Result<void> OsSharedMemoryPipe::write(const void* data, std::size_t length, Timeout timeout) {
    if (mWriteRegionSize == 0) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't write to non-writer pipe");
    }
    if (!mMappingHandle.valid() || !mControlPipe) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't write to closed pipe");
    }
    // A message that can never fit would otherwise wait for room until the
    // time-out, or for ever without one.
    if (length > kSharedMemoryMaxMessageSize || length > mWriteRegionSize) {
        return logg::logErrorFmt(LOGG_HERE, make_error_code(Error::OverflowOnWrite),
                                 "Message of {} bytes exceeds the write region ({} bytes)", length, mWriteRegionSize);
    }
    const auto size = static_cast<std::uint32_t>(length);
    // Captured before draining, so a disconnection already reported earlier is returned again
    // without a new log line.
    const bool endReported = mPeerGone;
    // drainAll also takes every DataConsumed that has already arrived, so freed slots return to
    // the ring even when there is room already. The wait lasts only as long as findSpace finds no
    // room for size bytes.
    if (auto drained = drainRead(timeout, [this, size] { return !mRing.findSpace(size); }, true); !drained) {
        if (drained.error() == make_error_code(Error::Timeout) || endReported) return drained.error();
        return logg::logError(LOGG_HERE, drained.error(), "Failed to drain read");
    }
    // Allocation can still fail after findSpace succeeded; the error is passed on with the
    // requested length.
    auto offset = mRing.allocate(size);
    if (!offset) {
        return logg::logErrorFmt(LOGG_HERE, offset.error(), "Failed to allocate shared memory ({} bytes)", length);
    }
    {
        std::lock_guard lock(mMutex);
        if (mView.load() == nullptr) {
            return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation), "Can't write to closed pipe");
        }
        // The copy happens under the mutex, so it cannot overlap unmapSharedMemory. The offset is
        // relative to the write region, not to the view.
        std::memcpy(mWriteRegion + *offset, data, size);
    }
    // The slot stays allocated until the peer returns it with DataConsumed. If this send fails,
    // the slot is not freed here.
    const ControlPacket available{ControlPacketType::DataAvailable, {*offset, size, 0, 0}};
    if (auto sent = sendControlPacket(available); !sent) {
        logg::logError(LOGG_HERE, sent.error(), "Failed to write data available packet on anon");
        return logg::logError(LOGG_HERE, sent.error(), "Failed to write data avail packet");
    }
    return {};
}

}  // namespace utils::pipe
