// The sensor-data stream functions of the viewer's build: subscribing to the
// glasses' sensor-data stream, reading its messages (FlatBuffers records, handed
// out unparsed from the stream's own buffer), choosing what it carries, and
// unsubscribing. They live in their own library, which only the viewer links,
// and are never exported.
//
// A stream outlives the release of its glasses and q7_shutdown; callers
// unsubscribe it themselves. Each stream is read by one thread at a time.
#pragma once

#include <cstdint>

#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

// One sensor-data stream; the first of a process is 0.
typedef uint64_t SdrStream;

extern "C" {

// Subscribes to the stream of connected glasses. Q7_ERROR_IO_FAILURE when the
// service refuses or the stream cannot be opened.
Q7_Result q7_hmdSubscribeSdr(Q7_Hmd hmd, SdrStream* stream);

// Reads one message: `data` points into the stream's buffer and stays valid until
// the next read of the stream or its unsubscribe. Q7_ERROR_TIMEOUT when nothing
// came within the time-out; Q7_ERROR_IO_FAILURE when the read failed (the
// service shut the stream down, among others); Q7_ERROR_TARGET_NOT_FOUND for a
// stream not subscribed, also when it was unsubscribed while the read was under
// way (its buffer goes as the read returns, so no data is handed out).
Q7_Result q7_sdrReadStream(SdrStream stream, const uint8_t** data, uint32_t* length, uint32_t timeoutMs);

// Asks the service to carry what `enables` chooses. Q7_ERROR_TARGET_NOT_FOUND
// when the stream or its glasses are gone, Q7_ERROR_UNEXPECTED_REMOTE when the
// service refuses.
Q7_Result q7_sdrSetStreamEnables(SdrStream stream, const host::proto::SdrStreamEnables* enables);

// Closes the stream (now, or when a read of it under way returns). Always
// Q7_SUCCESS, also for a stream that is not open.
Q7_Result q7_sdrUnsubscribe(SdrStream stream);

}  // extern "C"
