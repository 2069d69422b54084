// The sensor-data stream-enables request: a FlatBuffers table of twelve scalar
// fields, without file identifier or size prefix. Only the viewer sends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "host/proto/proto.h"

namespace host::proto {

core::Result<std::size_t> encodeSdrStreamEnables(std::uint8_t* data, std::uint32_t capacity,
                                                 const SdrStreamEnables& in);

}  // namespace host::proto
