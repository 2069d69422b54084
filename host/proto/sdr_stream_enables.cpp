/*
 * Serialises SdrStreamEnables as a bare FlatBuffers root table, with timestamp as field 0 and the
 * eleven byte flags as fields 11 down to 1. It then copies the finished buffer into the caller's
 * span only if it fits.
 */
#include "host/proto/sdr_stream_enables.h"

#include <cstring>

#include <flatbuffers/flatbuffers.h>

#include "logg/log.h"

namespace host::proto {

core::Result<std::size_t> encodeSdrStreamEnables(std::uint8_t* data, std::uint32_t capacity,
                                                 const SdrStreamEnables& in) {
    // Vtable offsets of the table's fields: field id i sits at 4 + 2 i.
    auto slot = [](int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); };
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto start = builder.StartTable();
    // Every AddElement passes 0 as its default, so a zero-valued field is left out of the table
    // and a reader gets the default instead.
    builder.AddElement<std::uint64_t>(slot(0), in.timestamp, 0);
    const std::uint8_t bytes[11] = {in.byte11,    in.ttImages, in.byte9, in.byte8, in.poses, in.byte6,
                                    in.scaleShift, in.cameraMode, in.byte3, in.blobs, in.htImages};
    // bytes[i] goes to field 11 - i, so byte11 becomes field 11 (vtable slot 26) and htImages
    // becomes field 1 (slot 6).
    for (int i = 0; i < 11; ++i) builder.AddElement<std::uint8_t>(slot(11 - i), bytes[i], 0);
    const flatbuffers::Offset<flatbuffers::Table> table(builder.EndTable(start));
    builder.Finish(table);

    const std::size_t size = builder.GetSize();
    if (size > capacity) {
        return logg::logError(LOGG_HERE, std::make_error_code(std::errc::not_enough_memory), "error encoding payload");
    }
    std::memcpy(data, builder.GetBufferPointer(), size);
    return size;
}

}  // namespace host::proto
