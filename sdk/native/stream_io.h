// What the wand and the sensor-data streams of the flat API share: subscribing
// connected glasses to a stream and keeping its record in the state's table of
// that kind, and reading one message of a stream into the stream's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"
#include "sdk/native/reserved_glasses.h"
#include "sdk/native/stream_table.h"
#include "utils/pipe/pipe.h"

namespace vantrel::details {

// Subscribes this process to the glasses' stream (request 0x2200 for wands,
// 0x2120 for sensor data) and connects its shared-memory pipe. The state must
// hold a service client. Failures are logged where they are found.
core::Result<std::unique_ptr<utils::pipe::Pipe>> openStream(ApiState& state, const std::string& glassesId,
                                                            std::uint16_t requestId);

// Reads one message into `buffer`, sized first to the pipe's largest message.
// Q7_SUCCESS with the message's length, Q7_ERROR_TIMEOUT when none came within
// the time-out, Q7_ERROR_IO_FAILURE for any other failure (a stream the service
// shut down among them).
Q7_Result readStreamMessage(utils::pipe::Pipe& pipe, std::vector<std::uint8_t>& buffer, std::uint32_t timeoutMs,
                            std::size_t& length);

// Subscribes connected glasses to the stream of `requestId` and stores `record`,
// given its pipe and a buffer of the pipe's largest message, in the state's
// table of its kind. The glasses' errors come first, then a missing `stream` (4);
// every failure of the subscription itself is Q7_ERROR_IO_FAILURE.
template <typename Record>
Q7_Result subscribeStream(StreamTable<Record> ApiState::*table, Q7_Hmd hmd, std::uint16_t requestId,
                          std::shared_ptr<Record> record, std::uint64_t* stream) {
    auto found = getConnectedGlasses(hmd);
    if (!found) return toResult(found.error());
    if (!stream) return Q7_ERROR_INVALID_ARGUMENT;
    ApiState& state = apiState();
    auto pipe = openStream(state, (*found)->id, requestId);
    if (!pipe) return Q7_ERROR_IO_FAILURE;
    record->pipe = std::move(*pipe);
    record->buffer.assign(record->pipe->maxMessageSize(), 0);
    *stream = (state.*table).add(std::move(record));
    return Q7_SUCCESS;
}

// Reads the stream's next message into its buffer: Q7_SUCCESS with `record`
// holding the stream (so that it outlives an unsubscribe meanwhile) and `length`
// the message's. Before reading: the closed library (21), a stream not subscribed
// (6), then no place for the result (`resultWanted` false: 4).
template <typename Record>
Q7_Result readStream(StreamTable<Record> ApiState::*table, std::uint64_t stream, bool resultWanted,
                     std::uint32_t timeoutMs, std::shared_ptr<Record>& record, std::size_t& length) {
    if (libraryClosed()) return Q7_ERROR_UNAVAILABLE;
    record = (apiState().*table).find(stream);
    if (!record) return Q7_ERROR_TARGET_NOT_FOUND;
    if (!resultWanted) return Q7_ERROR_INVALID_ARGUMENT;
    return readStreamMessage(*record->pipe, record->buffer, timeoutMs, length);
}

}  // namespace vantrel::details
