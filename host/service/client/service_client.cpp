/*
 * Implements ServiceClient: request/reply transactions over the on-demand unicast pipe, a listener
 * thread that keeps the broadcast pipe connected and dispatches broadcasts, and transports that
 * carry a handle back with a reply. Each pipe lives in a PipeSlot, a shared_ptr swapped with
 * atomic_load and atomic_store, so interrupt, the destructor and run can reach or drop a pipe
 * while another thread holds its own reference. run holds mRequestMutex for a whole exchange and
 * uses mTransferBuffer for both the request and the reply, which is why the transports reach that
 * buffer through the client. The listener stores mBroadcastSlot only after the connection callback
 * has run, and clears it when the pipe fails; run refuses requests while it is empty.
 */
#include "host/service/client/service_client.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "logg/log.h"

namespace host::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A budget of 0 stands for "no deadline" in this client; the pipes take that as
// no time-out rather than as a poll.
utils::pipe::Timeout pipeTimeout(milliseconds budget) {
    if (budget.count() == 0) return std::nullopt;
    return budget;
}

// An error_code compares both value and category, so an error from another category never matches,
// even when it has the same number.
bool isPipeError(const std::error_code& code, utils::pipe::Error which) { return code == make_error_code(which); }

}  // namespace

// ---- Transports and reply handle decoders ----------------------------------

Transport pipeTransport(ServiceClient& client) {
    // The closure keeps a reference to the client, so it must not outlive it. Request and reply
    // share mTransferBuffer, so the reply overwrites the encoded request.
    return [&client](std::unique_ptr<utils::pipe::Pipe>& pipe, std::size_t writeLength, std::size_t readCapacity,
                     milliseconds timeout) -> core::Result<std::size_t> {
        auto& buffer = client.mTransferBuffer;
        return pipe->transact(buffer.data(), writeLength, buffer.data(), readCapacity, pipeTimeout(timeout));
    };
}

Transport handleTransport(ServiceClient& client, std::size_t expectedPayloadSize, utils::pipe::HandleDecoder decoder,
                          utils::handle::UniqueHandle& handle) {
    // handle is captured by reference, so the handle that readWithHandle extracts lands in the
    // caller's UniqueHandle.
    return [&client, expectedPayloadSize, decoder = std::move(decoder), &handle](
               std::unique_ptr<utils::pipe::Pipe>& pipe, std::size_t writeLength, std::size_t readCapacity,
               milliseconds timeout) -> core::Result<std::size_t> {
        auto& buffer = client.mTransferBuffer;
        // Writing and reading are separate steps here, and each is given the same time-out.
        if (auto written = pipe->write(buffer.data(), writeLength, pipeTimeout(timeout)); !written) {
            return written.error();
        }
        // bound runs the reply-header check before the type-specific decoder. It captures locals
        // by reference, so it is valid only during this call.
        const utils::pipe::HandleDecoder bound = [&](const std::uint8_t* bytes, std::size_t size) {
            return decodeHandleReply(expectedPayloadSize, decoder, bytes, size);
        };
        return pipe->readWithHandle(buffer.data(), readCapacity, bound, handle, pipeTimeout(timeout));
    };
}

Transport hmdLockTransport(ServiceClient& client, utils::pipe::HandleDecoder decoder,
                           utils::handle::UniqueHandle& handle) {
    return handleTransport(client, host::proto::kHmdLockResult0Size, std::move(decoder), handle);
}

Transport subscribeTransport(ServiceClient& client, utils::pipe::HandleDecoder decoder,
                             utils::handle::UniqueHandle& handle) {
    return handleTransport(client, host::proto::kGenericSubscribeReply0Size, std::move(decoder), handle);
}

core::Result<utils::handle::UniqueHandle> decodeHandleReply(std::size_t expectedPayloadSize,
                                                            const utils::pipe::HandleDecoder& decoder,
                                                            const std::uint8_t* bytes, std::size_t size) {
    // Only a reply that reports success carries a handle: the bytes of an error
    // reply, or of one in a protocol this client does not speak, are no handle of
    // ours, whatever its size, and must never be closed as one.
    PacketHeader header;
    // For example, a subscribe reply must be exactly 16 + kGenericSubscribeReply0Size bytes. A
    // byte more or less, a failed header decode, a major version of 1 or a set error flag all give
    // an empty handle, and the decoder never runs.
    if (size != kPacketHeaderSize + expectedPayloadSize || decodePacketHeader(bytes, size, header) ||
        header.major != 0 || (header.flags & kPacketFlagError) != 0) {
        return utils::handle::UniqueHandle{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    }
    return decoder(bytes + kPacketHeaderSize, size - kPacketHeaderSize);
}

core::Result<utils::handle::UniqueHandle> decodeHmdLockHandle(const std::uint8_t* bytes, std::size_t size) {
    host::proto::HmdLockResult0Packet packet{};
    if (auto decoded = host::proto::decodeHmdLockResult0Packet(bytes, static_cast<std::uint32_t>(size), packet);
        !decoded) {
        return decoded.error();
    }
    return utils::handle::UniqueHandle::fromPeer(packet.handle, utils::handle::UniqueHandle::InvalidValueIsInvalid);
}

core::Result<utils::handle::UniqueHandle> decodeSubscribeHandle(const std::uint8_t* bytes, std::size_t size) {
    host::proto::GenericSubscribeReply0Packet packet{};
    if (auto decoded =
            host::proto::decodeGenericSubscribeReply0Packet(bytes, static_cast<std::uint32_t>(size), packet);
        !decoded) {
        return decoded.error();
    }
    return utils::handle::UniqueHandle::fromPeer(packet.handle, utils::handle::UniqueHandle::NullIsInvalid);
}

// ---- Construction and destruction ------------------------------------------

std::unique_ptr<ServiceClient> ServiceClient::create(ConnectionCallback onConnection) {
    // The constructor is private, so std::make_unique cannot reach it and new is used.
    std::unique_ptr<ServiceClient> client(new ServiceClient());
    // Before the listener starts, so that it calls it for the first connection too.
    if (onConnection) client->mConnectionCallbacks.publish(std::move(onConnection));
    // mRunning is set before the thread starts, so the listener's first loop check sees true.
    client->mRunning.store(true);
    // The thread gets a raw pointer; the destructor stops and joins it before the members are
    // destroyed.
    client->mListener = std::thread([raw = client.get()] { raw->broadcastThread(); });
    return client;
}

ServiceClient::~ServiceClient() {
    // exchange makes the shutdown steps run once; if mRunning is already false, the wake-up and
    // join are skipped.
    if (mRunning.exchange(false)) {
        {
            // Under the back-off mutex, so a listener about to sleep sees the flag.
            std::lock_guard lock(mBackOffMutex);
        }
        // This wakes a listener sleeping in backOff, whose predicate now sees mRunning false and
        // returns early.
        mBackOffWake.notify_all();
        (void)interrupt();
        // Joining from the listener thread itself would throw resource_deadlock_would_occur, so
        // that case is skipped.
        if (mListener.joinable() && mListener.get_id() != std::this_thread::get_id()) mListener.join();
    }
    if (mListener.joinable()) mListener.detach();  // only when destroyed from its own thread
    mTransferBuffer.clear();
    // Clearing a slot destroys its Pipe only when the last shared reference is released, which may
    // be one still held by a running transaction.
    std::atomic_store(&mUnicastSlot, PipeSlot());
    std::atomic_store(&mBroadcastSlot, PipeSlot());
}

core::Result<void> ServiceClient::interrupt() {
    // A local copy of each slot keeps the pipe alive while it is interrupted, even if another
    // thread clears the slot meanwhile. Failures are only logged.
    if (auto slot = std::atomic_load(&mUnicastSlot); slot && *slot) {
        if (auto r = (*slot)->interrupt(); !r) logg::warning("Failed to interrupt unicast pipe : {}", r.error());
    }
    if (auto slot = std::atomic_load(&mBroadcastSlot); slot && *slot) {
        if (auto r = (*slot)->interrupt(); !r) logg::warning("Failed to interrupt broadcast pipe : {}", r.error());
    }
    return {};
}

// True once the listener has stored a connected pipe; readBroadcasts clears it when the pipe
// fails.
bool ServiceClient::broadcastConnected() const { return static_cast<bool>(std::atomic_load(&mBroadcastSlot)); }

// ---- Request transactions --------------------------------------------------

core::Result<void> ServiceClient::run(const Exchange& exchange, const Transport& transport, milliseconds timeout) {
    // No broadcast pipe means no service: refuse without touching the request pipe.
    if (!std::atomic_load(&mBroadcastSlot)) return std::errc::not_connected;

    // The mutex is held for the whole exchange, reconnect waits included, so requests never
    // interleave on the pipe and mTransferBuffer has a single user.
    std::lock_guard lock(mRequestMutex);
    const auto start = Clock::now();
    const bool hasDeadline = timeout.count() != 0;
    const auto elapsed = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); };
    const auto deadlinePassed = [&] { return hasDeadline && Clock::now() - start > timeout; };
    // What is left of the caller's time-out, at least 1 ms once it has run out.
    const auto budget = [&]() -> milliseconds {
        if (!hasDeadline) return milliseconds(0);
        if (deadlinePassed()) return milliseconds(1);
        // With a 500 ms time-out and 480 ms elapsed, the budget is 20 ms. At 500 ms or more it
        // stays 1 ms rather than 0, because pipeTimeout would read 0 as no time-out.
        return std::max(milliseconds(1), timeout - elapsed());
    };
    const std::size_t smallestMessage = kPacketHeaderSize + exchange.replyPayloadSize;
    // The 8 extra bytes let an error reply (header plus 8-byte code) fit even when the expected
    // payload is smaller. A 2-byte status reply gives 18, and a capacity of 26.
    const std::size_t readCapacity = smallestMessage + 8;

    for (;;) {
        PipeSlot slot = std::atomic_load(&mUnicastSlot);
        while (!slot) {
            // Each attempt waits at most the remaining budget, or without a time-out when there is
            // no deadline.
            auto created = utils::pipe::createOsPipe(kUnicastPipeName, pipeTimeout(budget()));
            if (created) {
                slot = std::make_shared<std::unique_ptr<utils::pipe::Pipe>>(std::move(*created));
                std::atomic_store(&mUnicastSlot, slot);
                // The buffer is resized to each new pipe's largest message before it is used.
                mTransferBuffer.resize((*slot)->maxMessageSize());
                logg::debug("Connected unicast pipe");
                break;
            }
            const std::error_code error = created.error();
            // Only a missing pipe or a time-out is retried; any other creation error ends the
            // request.
            if (!isPipeError(error, utils::pipe::Error::AddressNotFound) &&
                !isPipeError(error, utils::pipe::Error::Timeout)) {
                return logg::logError(LOGG_HERE, error, "Failed to create client pipe");
            }
            if (deadlinePassed()) return utils::pipe::Error::Timeout;
            // The wait between attempts is kReconnectInterval, or less when the remaining budget
            // is shorter, so the deadline check above comes on time.
            std::this_thread::sleep_for(hasDeadline ? std::min(kReconnectInterval, budget()) : kReconnectInterval);
        }
        auto& pipe = *slot;

        // Each pass checks the current pipe, which may be a newly created one.
        if (pipe->maxMessageSize() < smallestMessage) {
            return logg::logErrorFmt(LOGG_HERE, utils::pipe::Error::OverflowOnWrite,
                                     "Pipe cannot accommodate message ({} > {})", smallestMessage,
                                     pipe->maxMessageSize());
        }
        // The budget is computed once, before encoding, and the transport gets it for each of its
        // steps.
        const milliseconds sendBudget = budget();

        // The request is encoded again on every pass, because a previous attempt's reply may have
        // overwritten the buffer.
        writeRequestHeader(mTransferBuffer.data(), exchange.requestId);
        auto encoded = exchange.encode(exchange.request, mTransferBuffer.data() + kPacketHeaderSize,
                                       static_cast<std::uint32_t>(mTransferBuffer.size() - kPacketHeaderSize));
        if (!encoded) return logg::logError(LOGG_HERE, encoded.error(), "Failed to encode packet");

        // Read capacity is capped at the buffer size so a reply cannot overrun mTransferBuffer.
        auto transferred = transport(pipe, kPacketHeaderSize + *encoded,
                                     std::min(readCapacity, mTransferBuffer.size()), sendBudget);
        if (!transferred) {
            const std::error_code error = transferred.error();
            if (isPipeError(error, utils::pipe::Error::AddressNotFound) ||
                isPipeError(error, utils::pipe::Error::Timeout) ||
                isPipeError(error, utils::pipe::Error::Disconnected)) {
                // Reconnect and send the whole request again, within the deadline.
                std::atomic_store(&mUnicastSlot, PipeSlot());
                // With no deadline this never fires, so a request without a time-out keeps
                // resending until it gets a reply or another error occurs.
                if (deadlinePassed()) return utils::pipe::Error::Timeout;
                continue;
            }
            // Every other failure leaves the connection in an unknown state: after
            // an overflow the rest of the long reply would still be queued and be
            // read as the next request's reply.
            std::atomic_store(&mUnicastSlot, PipeSlot());
            if (isPipeError(error, utils::pipe::Error::OverflowOnRead)) {
                return logg::logError(LOGG_HERE, error, "Read overflow");
            }
            return logg::logError(LOGG_HERE, error, "Failed to transact pipe");
        }

        const std::size_t length = *transferred;
        // An error-flagged reply becomes its error before decode sees the payload. length is at
        // least 16 past this check, so the subtraction below cannot wrap.
        auto header = checkReplyHeader(mTransferBuffer.data(), length);
        if (!header) return header.error();
        // The decoder gets the payload length as received, not replyPayloadSize.
        auto decoded = exchange.decode(mTransferBuffer.data() + kPacketHeaderSize,
                                       static_cast<std::uint32_t>(length - kPacketHeaderSize), exchange.reply);
        if (!decoded) {
            return logg::logErrorFmt(LOGG_HERE, decoded.error(), "Failed to decode packet [Request ID: {:#x}]",
                                     header->requestId);
        }
        return {};
    }
}

// ---- Broadcast listener ----------------------------------------------------

void ServiceClient::addBroadcastHandler(std::uint16_t packetId, BroadcastHandler handler) {
    mHandlers.insertOrAssign(packetId, std::make_shared<BroadcastHandler>(std::move(handler)));
}

template <>
void decodeAndDispatch<host::proto::Setting0Packet>(
    const std::function<void(std::uint16_t, const host::proto::Setting0Packet&)>& callback, std::uint16_t packetId,
    const std::uint8_t* payload, std::uint32_t size) {
    host::proto::Setting0Packet packet{};
    if (auto decoded = host::proto::decodeSetting0Packet(payload, size, packet); !decoded) {
        logg::logErrorFmt(LOGG_HERE, decoded.error(), "Failed to decode packet [RequestID:{:#04x}]", packetId);
        return;
    }
    // A payload that fails to decode never reaches the callback. With an empty callback the packet
    // is decoded and then dropped.
    if (callback) callback(packetId, packet);
}

bool ServiceClient::takeConnectionCallback() { return !mConnectionCallbacks.update(); }

void ServiceClient::callConnectionCallback(bool connected) {
    (void)takeConnectionCallback();
    if (auto* callback = mConnectionCallbacks.current(); callback && *callback) (*callback)(connected);
}

void ServiceClient::backOff(milliseconds delay) {
    std::unique_lock lock(mBackOffMutex);
    // The predicate sends a spurious wake-up back to sleep and lets the destructor's notify end
    // the wait early.
    mBackOffWake.wait_for(lock, delay, [this] { return !mRunning.load(); });
}

void ServiceClient::broadcastThread() {
    std::vector<std::uint8_t> buffer;
    while (mRunning.load()) {
        auto created = utils::pipe::createOsPipe(kBroadcastPipeName, std::nullopt);
        if (!created) {
            // If the pipe is not found, the listener retries after kListenerRetryAbsent (500 ms);
            // other failures are logged and retried after kListenerRetryFailed (5 s).
            if (isPipeError(created.error(), utils::pipe::Error::AddressNotFound)) {
                backOff(kListenerRetryAbsent);
            } else {
                logg::logError(LOGG_HERE, created.error(), "Failed to create client pipe");
                backOff(kListenerRetryFailed);
            }
            continue;
        }
        auto slot = std::make_shared<std::unique_ptr<utils::pipe::Pipe>>(std::move(*created));
        buffer.resize((*slot)->maxMessageSize());
        // Before the slot opens the client to requests: what the callback makes
        // of the new connection (forgetting what was learnt over the old one)
        // holds for every request that goes out on it.
        callConnectionCallback(true);
        std::atomic_store(&mBroadcastSlot, slot);
        logg::debug("Connected broadcast pipe");
        // readBroadcasts returns when the pipe fails, when a broadcast has too high a major
        // version, or when mRunning turns false. The loop then reconnects or ends.
        readBroadcasts(slot, buffer);
    }
    buffer.clear();
    buffer.shrink_to_fit();
}

void ServiceClient::readBroadcasts(const PipeSlot& slot, std::vector<std::uint8_t>& buffer) {
    auto& pipe = *slot;
    while (mRunning.load()) {
        // The read has no time-out; the destructor's interrupt is what wakes it.
        auto received = pipe->read(buffer.data(), buffer.size(), std::nullopt);
        if (!received) {
            const std::error_code error = received.error();
            if (isPipeError(error, utils::pipe::Error::Interrupted)) continue;
            // Only a disconnect reports false to the callback; other read errors are only logged.
            // Both clear the slot, so run refuses requests until the listener reconnects.
            if (isPipeError(error, utils::pipe::Error::Disconnected)) {
                callConnectionCallback(false);
            } else {
                logg::logError(LOGG_HERE, error, "Failed to read on client pipe");
            }
            std::atomic_store(&mBroadcastSlot, PipeSlot());
            return;
        }
        const std::size_t length = *received;
        PacketHeader header;
        // Too short for a header: nothing in it can be trusted, not even its id.
        if (decodePacketHeader(buffer.data(), length, header)) {
            logg::error("Broadcast too short ({:#x} < {:#x})", length, kPacketHeaderSize);
            continue;
        }
        if (header.major != 0) {
            // The old pipe stays in the slot until the new connection replaces it.
            logg::error("Broadcast unreceivable - service major protocol is too high ({:#x} > {:#x})", header.major,
                        0);
            return;
        }
        // Any set flag, the error flag included, drops the broadcast.
        if (header.flags != 0) {
            logg::error("Invalid broadcast status : {:#x}", header.flags);
            continue;
        }
        // length is at least 16 here, so the payload size cannot wrap.
        dispatch(header.requestId, buffer.data() + kPacketHeaderSize,
                 static_cast<std::uint32_t>(length - kPacketHeaderSize));
    }
}

void ServiceClient::dispatch(std::uint16_t packetId, std::uint8_t* payload, std::uint32_t size) {
    // A packet id with no handler, or with an empty one, is dropped without a log.
    if (auto handler = mHandlers.find(packetId); handler && *handler) (*handler)(packetId, payload, size);
}

// ---- Streams ---------------------------------------------------------------

core::Result<std::unique_ptr<utils::pipe::Pipe>> subscribeStream(std::unique_ptr<ServiceClient>& client,
                                                                 std::uint16_t requestId,
                                                                 const host::proto::GenericSubscribe0Packet& request) {
    host::proto::GenericSubscribeReply0Packet reply{};
    // requestHandle closes the handle and returns an error when the transaction or the reply
    // status fails. Only a good handle reaches the shared-memory pipe, which takes ownership of
    // it.
    auto handle = requestHandle(client, requestId, request, reply, decodeSubscribeHandle, kHandleRequestTimeout);
    if (!handle) return handle.error();
    return utils::pipe::connectSharedMemoryPipe(std::move(*handle));
}

}  // namespace host::service
