// The viewer's sensor-data stream functions over the state's sensor-data stream
// table. Like the wand functions they log nothing themselves.
#include "sdk/native/sdr_streams.h"

#include "host/proto/sdr_stream_enables.h"
#include "host/service/client/payload_codec.h"
#include "host/service/client/service_client.h"
#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/guarded.h"
#include "sdk/native/reserved_glasses.h"
#include "sdk/native/stream_io.h"

// The stream-enables request is the viewer's alone, and so is its codec entry.
namespace host::service {
template <>
struct PayloadCodec<host::proto::SdrStreamEnables> {
    static constexpr auto encode = &host::proto::encodeSdrStreamEnables;
};
}  // namespace host::service

namespace details = vantrel::details;
using details::ApiState;
using details::apiState;
using details::guarded;
using details::libraryClosed;

namespace {

constexpr auto kSubscribeSdrId = static_cast<std::uint16_t>(host::proto::RequestId::SubscribeSensorData);
constexpr auto kEnablesId = static_cast<std::uint16_t>(host::proto::RequestId::SensorDataStreamEnables);

}  // namespace

extern "C" {

Q7_Result q7_hmdSubscribeSdr(Q7_Hmd hmd, SdrStream* stream) {
    return guarded([&]() -> Q7_Result {
        auto record = std::make_shared<details::SdrStreamRecord>();
        record->glasses = hmd;
        return details::subscribeStream(&ApiState::sdrStreams, hmd, kSubscribeSdrId, std::move(record), stream);
    });
}

Q7_Result q7_sdrReadStream(SdrStream stream, const uint8_t** data, uint32_t* length, uint32_t timeoutMs) {
    return guarded([&]() -> Q7_Result {
        std::shared_ptr<details::SdrStreamRecord> record;
        std::size_t read = 0;
        const Q7_Result result = details::readStream(&ApiState::sdrStreams, stream, data != nullptr && length != nullptr,
                                                     timeoutMs, record, read);
        if (result != Q7_SUCCESS) return result;
        // Unsubscribed while the read was under way: the record goes with this
        // call, and its buffer with it.
        if (apiState().sdrStreams.find(stream) != record) return Q7_ERROR_TARGET_NOT_FOUND;
        *data = record->buffer.data();
        *length = static_cast<uint32_t>(read);
        return Q7_SUCCESS;
    });
}

Q7_Result q7_sdrSetStreamEnables(SdrStream stream, const host::proto::SdrStreamEnables* enables) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
        ApiState& state = apiState();
        auto record = state.sdrStreams.find(stream);
        if (!record) return Q7_ERROR_TARGET_NOT_FOUND;
        // The stream outlives its glasses, but what it carries is theirs to set.
        if (!state.glassesTable.find(record->glasses)) return Q7_ERROR_TARGET_NOT_FOUND;
        if (!state.serviceClient) return Q7_ERROR_SERVICE_UNAVAILABLE;
        if (!enables) return Q7_ERROR_INVALID_ARGUMENT;

        std::uint16_t status = 0;
        auto result = state.serviceClient->transact(kEnablesId, *enables, status,
                                                    host::service::pipeTransport(*state.serviceClient),
                                                    host::service::kRequestTimeout);
        if (!result) return details::glassesRequestFailure(result.error());
        return status == 0 ? Q7_SUCCESS : Q7_ERROR_UNEXPECTED_REMOTE;
    });
}

Q7_Result q7_sdrUnsubscribe(SdrStream stream) {
    return guarded([&]() -> Q7_Result {
        if (libraryClosed()) return Q7_SUCCESS;
        apiState().sdrStreams.erase(stream);
        return Q7_SUCCESS;
    });
}

}  // extern "C"
