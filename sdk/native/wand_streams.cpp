// The exported wand functions: listing the wands of a pair of glasses, and their
// wand stream: subscribing, reading it one event at a time, unsubscribing.
//
// A stream's record (pipe, buffer, expected sequence) lives in the state's wand
// stream table; a read holds its own reference to it, so another thread may
// subscribe, read another stream or unsubscribe this one meanwhile. The
// functions log nothing themselves: the service client and the pipes report
// what fails where it fails.
#include "sdk/native/VantrelNative.h"

#include "host/proto/proto.h"
#include "host/service/client/service_client.h"
#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/guarded.h"
#include "sdk/native/reserved_glasses.h"
#include "sdk/native/stream_io.h"
#include "sdk/native/wand_events.h"

namespace details = vantrel::details;
using details::ApiState;
using details::apiState;
using details::guarded;
using details::libraryClosed;

namespace {

constexpr auto kListWandsId = static_cast<std::uint16_t>(host::proto::RequestId::WandDescriptions);
constexpr auto kSubscribeWandsId = static_cast<std::uint16_t>(host::proto::RequestId::SubscribeWandStream);

}  // namespace

extern "C" {

Q7_EXPORT Q7_Result q7_hmdListWands(Q7_Hmd hmd, Q7_WandHandle* ids, uint8_t capacity, uint8_t* count) {
    return guarded([&]() -> Q7_Result {
        auto found = details::getConnectedGlasses(hmd);
        if (!found) return details::toResult(found.error());
        if (!count || (!ids && capacity != 0)) return Q7_ERROR_INVALID_ARGUMENT;

        host::proto::GenericSerial0Packet request{};
        host::proto::setTextField(request.glassesId, (*found)->id);
        host::proto::WandDescriptions1Packet reply{};
        ApiState& state = apiState();
        auto result = state.serviceClient->transact(kListWandsId, request, reply,
                                                    host::service::pipeTransport(*state.serviceClient),
                                                    host::service::kRequestTimeout);
        if (!result) return details::glassesRequestFailure(result.error());
        return details::takeWandIds(reply, ids, capacity, *count);
    });
}

Q7_EXPORT Q7_Result q7_hmdSubscribeWands(Q7_Hmd hmd, Q7_WandStream* stream) {
    return guarded([&]() -> Q7_Result {
        return details::subscribeStream(&ApiState::wandStreams, hmd, kSubscribeWandsId,
                                        std::make_shared<details::WandStreamRecord>(), stream);
    });
}

Q7_EXPORT Q7_Result q7_wndReadStream(Q7_WandStream stream, Q7_WandStreamEvent* event, uint32_t timeoutMs) {
    return guarded([&]() -> Q7_Result {
        std::shared_ptr<details::WandStreamRecord> record;
        std::size_t length = 0;
        const Q7_Result read = details::readStream(&ApiState::wandStreams, stream, event != nullptr, timeoutMs,
                                                   record, length);
        if (read != Q7_SUCCESS) return read;
        return details::wandEventFromMessage(record->buffer.data(), length, record->expectedSequence, *event);
    });
}

Q7_EXPORT Q7_Result q7_wndUnsubscribe(Q7_WandStream stream) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        // The pipe closes now, or when a read of it that is under way returns.
        apiState().wandStreams.erase(stream);
        return Q7_SUCCESS;
    });
}

}  // extern "C"
