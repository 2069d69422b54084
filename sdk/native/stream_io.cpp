/*
 * Opens a stream by sending the glasses id and this process's id with the subscription request. It
 * reads one pipe message into a reusable buffer and maps the pipe's errors to API results.
 */
#include "sdk/native/stream_io.h"

#include <windows.h>

#include <chrono>

#include "host/proto/proto.h"
#include "host/service/client/service_client.h"

namespace vantrel::details {

core::Result<std::unique_ptr<utils::pipe::Pipe>> openStream(ApiState& state, const std::string& glassesId,
                                                            std::uint16_t requestId) {
    host::proto::GenericSubscribe0Packet request{};
    host::proto::setTextField(request.glassesId, glassesId);
    request.processId = GetCurrentProcessId();
    return host::service::subscribeStream(state.serviceClient, requestId, request);
}

Q7_Result readStreamMessage(utils::pipe::Pipe& pipe, std::vector<std::uint8_t>& buffer, std::uint32_t timeoutMs,
                            std::size_t& length) {
    // Resizing only on a mismatch keeps the buffer's allocation across reads of the same pipe.
    if (buffer.size() != pipe.maxMessageSize()) buffer.resize(pipe.maxMessageSize());
    auto read = pipe.read(buffer.data(), buffer.size(), std::chrono::milliseconds(timeoutMs));
    if (!read) {
        // Only the pipe's time-out counts as a timeout; any other error is an I/O failure.
        return read.error() == make_error_code(utils::pipe::Error::Timeout) ? Q7_ERROR_TIMEOUT : Q7_ERROR_IO_FAILURE;
    }
    length = *read;
    return Q7_SUCCESS;
}

}  // namespace vantrel::details
