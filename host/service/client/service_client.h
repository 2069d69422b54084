// host::service::ServiceClient: the client library's one connection to the host
// service.
//
// Requests go out one at a time on the request pipe (\\.\pipe\VantrelUnicast),
// each as a 16-byte big-endian header and a little-endian payload, and one reply
// comes back; the pipe is connected on demand and reconnected within a request's
// deadline. A listener thread keeps the broadcast pipe (\\.\pipe\VantrelBroadcast)
// connected and hands each broadcast to the handler registered for its packet
// id; while that pipe is down the client refuses requests at once with
// not_connected, since the service is not there. Replies to locks and stream
// subscriptions carry a Windows handle valid in this process, which becomes an
// owned handle, or is closed when the request fails.
//
// Deliberately left out: matching replies to requests by id (order on the pipe
// is the only match), more than one request in flight, and restarting a
// destroyed client (make a new one).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/result.h"
#include "host/proto/packet_header.h"
#include "host/proto/proto.h"
#include "host/service/client/payload_codec.h"
#include "host/service/client/reply_header.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/locked_map.h"
#include "utils/pipe/pipe.h"
#include "utils/triple_buffer.h"

namespace host::service {

inline constexpr char kUnicastPipeName[] = "VantrelUnicast";
inline constexpr char kBroadcastPipeName[] = "VantrelBroadcast";

inline constexpr std::chrono::milliseconds kRequestTimeout{500};
inline constexpr std::chrono::milliseconds kHandleRequestTimeout{1000};
inline constexpr std::chrono::milliseconds kReconnectInterval{200};
inline constexpr std::chrono::milliseconds kListenerRetryAbsent{500};
inline constexpr std::chrono::milliseconds kListenerRetryFailed{5000};

class ServiceClient;

// Moves one request out of the client's transfer buffer and one reply into it:
// (pipe, bytes to write, read capacity, time-out of each step) -> reply length.
using Transport = std::function<core::Result<std::size_t>(std::unique_ptr<utils::pipe::Pipe>& pipe,
                                                          std::size_t writeLength, std::size_t readCapacity,
                                                          std::chrono::milliseconds timeout)>;

// (packet id, payload, payload size); runs on the listener thread.
using BroadcastHandler = std::function<void(std::uint16_t, std::uint8_t*, std::uint32_t)>;

using ConnectionCallback = std::function<void(bool connected)>;

// The plain transport: write, then read one message.
Transport pipeTransport(ServiceClient& client);
// Write, then read one message whose handle `decoder` extracts into `handle`.
// expectedPayloadSize is the size of the handle-carrying reply payload; a reply of
// any other size carries no handle.
Transport handleTransport(ServiceClient& client, std::size_t expectedPayloadSize, utils::pipe::HandleDecoder decoder,
                          utils::handle::UniqueHandle& handle);
Transport hmdLockTransport(ServiceClient& client, utils::pipe::HandleDecoder decoder,
                           utils::handle::UniqueHandle& handle);
Transport subscribeTransport(ServiceClient& client, utils::pipe::HandleDecoder decoder,
                             utils::handle::UniqueHandle& handle);

// A message of exactly 16 + expectedPayloadSize bytes whose header reports
// success (major version 0, no error flag) goes to decoder (without its header);
// any other message yields a handle that holds nothing, and the transaction then
// reports what is wrong with the reply.
core::Result<utils::handle::UniqueHandle> decodeHandleReply(std::size_t expectedPayloadSize,
                                                            const utils::pipe::HandleDecoder& decoder,
                                                            const std::uint8_t* bytes, std::size_t size);
// The handle field of HmdLockResult0Packet (INVALID_HANDLE_VALUE is "none").
core::Result<utils::handle::UniqueHandle> decodeHmdLockHandle(const std::uint8_t* bytes, std::size_t size);
// The handle field of GenericSubscribeReply0Packet (null is "none").
core::Result<utils::handle::UniqueHandle> decodeSubscribeHandle(const std::uint8_t* bytes, std::size_t size);

class ServiceClient {
public:
    // Builds the client and starts its listener thread; returns at once. Requests
    // fail with not_connected until the listener has connected. The listener calls
    // onConnection, when given, with true after each connection of the broadcast
    // pipe, before requests can go out on it, and with false when the pipe reports
    // that it was disconnected.
    static std::unique_ptr<ServiceClient> create(ConnectionCallback onConnection = {});
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // One request and its reply. A time-out of 0 means no deadline. On success
    // `reply` holds the decoded reply payload.
    template <typename Req, typename Rep>
    core::Result<void> transact(std::uint16_t requestId, const Req& request, Rep& reply, const Transport& transport,
                                std::chrono::milliseconds timeout) {
        Exchange exchange;
        exchange.requestId = requestId;
        exchange.replyPayloadSize = PayloadCodec<Rep>::kSize;
        exchange.request = &request;
        exchange.reply = &reply;
        exchange.encode = [](const void* in, std::uint8_t* data, std::uint32_t capacity) {
            return PayloadCodec<Req>::encode(data, capacity, *static_cast<const Req*>(in));
        };
        exchange.decode = [](const std::uint8_t* data, std::uint32_t size, void* out) {
            return PayloadCodec<Rep>::decode(data, size, *static_cast<Rep*>(out));
        };
        return run(exchange, transport, timeout);
    }

    // A transaction whose reply carries a handle; a failed transaction closes
    // whatever handle came with it.
    template <typename Req, typename Rep>
    core::Result<utils::handle::UniqueHandle> requestWithHandle(std::uint16_t requestId, const Req& request,
                                                                Rep& reply, const utils::pipe::HandleDecoder& decoder,
                                                                std::chrono::milliseconds timeout) {
        utils::handle::UniqueHandle handle{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
        const Transport transport = handleTransport(*this, PayloadCodec<Rep>::kSize, decoder, handle);
        if (auto result = transact(requestId, request, reply, transport, timeout); !result) {
            handle.reset();
            return result.error();
        }
        return handle;
    }

    // Registers or replaces the handler of a packet id. A handler that is running
    // at that moment finishes on its own copy.
    template <typename Packet>
    void setBroadcastHandler(std::uint16_t packetId, std::function<void(std::uint16_t, const Packet&)> callback);

    // Wakes any blocked read or write on both pipes; always succeeds.
    core::Result<void> interrupt();

    // Whether the broadcast pipe is connected (requests are possible).
    bool broadcastConnected() const;

private:
    friend Transport pipeTransport(ServiceClient& client);
    friend Transport handleTransport(ServiceClient& client, std::size_t expectedPayloadSize,
                                     utils::pipe::HandleDecoder decoder, utils::handle::UniqueHandle& handle);

    using PipeSlot = std::shared_ptr<std::unique_ptr<utils::pipe::Pipe>>;

    // One request/reply exchange with the payload types erased.
    struct Exchange {
        std::uint16_t requestId = 0;
        std::size_t replyPayloadSize = 0;
        const void* request = nullptr;
        void* reply = nullptr;
        core::Result<std::size_t> (*encode)(const void* request, std::uint8_t* data, std::uint32_t capacity) = nullptr;
        core::Result<void> (*decode)(const std::uint8_t* data, std::uint32_t size, void* reply) = nullptr;
    };

    ServiceClient() = default;
    core::Result<void> run(const Exchange& exchange, const Transport& transport, std::chrono::milliseconds timeout);
    void addBroadcastHandler(std::uint16_t packetId, BroadcastHandler handler);
    void broadcastThread();
    void readBroadcasts(const std::shared_ptr<std::unique_ptr<utils::pipe::Pipe>>& slot,
                        std::vector<std::uint8_t>& buffer);
    void dispatch(std::uint16_t packetId, std::uint8_t* payload, std::uint32_t size);
    // Sleeps for the back-off, or less when the client is being destroyed.
    void backOff(std::chrono::milliseconds delay);
    // The reader side of the connection-callback exchange; true when nothing new
    // had been published.
    bool takeConnectionCallback();
    void callConnectionCallback(bool connected);

    utils::LockedMap<std::uint16_t, BroadcastHandler> mHandlers;
    utils::TripleBuffer<ConnectionCallback> mConnectionCallbacks;
    std::thread mListener;
    std::atomic<bool> mRunning{false};
    std::mutex mBackOffMutex;
    std::condition_variable mBackOffWake;
    PipeSlot mBroadcastSlot;
    PipeSlot mUnicastSlot;
    std::mutex mRequestMutex;
    std::vector<std::uint8_t> mTransferBuffer;
};

// Decodes a broadcast payload and calls the typed callback; a payload that does
// not decode is logged and dropped.
template <typename Packet>
void decodeAndDispatch(const std::function<void(std::uint16_t, const Packet&)>& callback, std::uint16_t packetId,
                       const std::uint8_t* payload, std::uint32_t size);

template <>
void decodeAndDispatch<host::proto::Setting0Packet>(
    const std::function<void(std::uint16_t, const host::proto::Setting0Packet&)>& callback, std::uint16_t packetId,
    const std::uint8_t* payload, std::uint32_t size);

template <typename Packet>
void ServiceClient::setBroadcastHandler(std::uint16_t packetId,
                                        std::function<void(std::uint16_t, const Packet&)> callback) {
    addBroadcastHandler(packetId, [callback = std::move(callback)](std::uint16_t id, std::uint8_t* payload,
                                                                   std::uint32_t size) {
        decodeAndDispatch<Packet>(callback, id, payload, size);
    });
}

// requestWithHandle, then the reply's status: 0 gives the handle; 13, 3 and any
// other status close it and fail (ClientError 1, 2, 3).
template <typename Req, typename Rep>
core::Result<utils::handle::UniqueHandle> requestHandle(std::unique_ptr<ServiceClient>& client,
                                                        std::uint16_t requestId, const Req& request, Rep& reply,
                                                        utils::pipe::HandleDecoder decoder,
                                                        std::chrono::milliseconds timeout) {
    auto handle = client->requestWithHandle(requestId, request, reply, decoder, timeout);
    if (!handle) return handle;
    if (auto status = mapHandleReplyStatus(reply.status); !status) {
        handle->reset();
        return status.error();
    }
    return handle;
}

// Asks the service for a stream (0x2200 wands, 0x2120 sensor data) and opens the
// shared-memory pipe on the handle of the reply; the caller owns the pipe.
core::Result<std::unique_ptr<utils::pipe::Pipe>> subscribeStream(std::unique_ptr<ServiceClient>& client,
                                                                 std::uint16_t requestId,
                                                                 const host::proto::GenericSubscribe0Packet& request);

}  // namespace host::service
