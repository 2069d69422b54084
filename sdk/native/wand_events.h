// The flat API's wand records, apart from any pipe: a wand-stream message turned
// into the caller's event (with the stream's sequence check), and the ids of a
// wand list reply handed to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

// Turns the message just read (`size` bytes; the first 83 are decoded, a shorter
// message is Q7_ERROR_DECODE with the event and the sequence left as they were)
// into `event`. `expectedSequence` is the stream's: empty before its first
// message, then the sequence the next message should carry. A message that
// breaks the sequence gives the desync event (the message's wand id, an all-zero
// report) and puts the stream back in step with it; nothing else of that message
// is looked at. An event in sequence is a connect (flags bit 0), else a
// disconnect (bit 1), both with an all-zero report, else a report whose groups
// are filled as their validity bits say. Every byte of the event is written,
// padding included.
Q7_Result wandEventFromMessage(const std::uint8_t* message, std::size_t size,
                               std::optional<std::uint64_t>& expectedSequence, Q7_WandStreamEvent& event);

// Hands the reply's wand ids to the caller: the count always; when it exceeds the
// capacity Q7_ERROR_BUFFER_OVERFLOW and no id, else the ids in entry order.
Q7_Result takeWandIds(const host::proto::WandDescriptions1Packet& reply, Q7_WandHandle* ids, std::uint8_t capacity,
                      std::uint8_t& count);

}  // namespace vantrel::details
