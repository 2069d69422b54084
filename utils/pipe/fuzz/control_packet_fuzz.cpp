// Feeds arbitrary bytes to the shared-memory pipe's control path: each 17-byte
// (or shorter, final) piece is decoded, range-checked against a region, and a
// data-consumed packet is applied to a ring allocator that a writer keeps busy.
// Nothing may read past the input or leave the allocator inconsistent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testsupport/fuzz_input.h"
#include "utils/pipe/control_packet.h"
#include "utils/pipe/ring_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t count) {
    const testsupport::FuzzInput input(bytes, count);
    const std::uint8_t* data = input.data();
    const std::size_t size = input.size();
    utils::pipe::RingAllocator ring(4096);
    std::uint32_t region = 4096;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(size - at, utils::pipe::kControlPacketSize);
        // An exact-size copy, so that any read past the piece is caught.
        std::vector<std::uint8_t> piece(data + at, data + at + length);
        at += length;
        auto packet = utils::pipe::decodeControlPacket(piece.data(), piece.size());
        if (!packet) continue;
        std::uint8_t encoded[utils::pipe::kControlPacketSize];
        if (!utils::pipe::encodeControlPacket(*packet, encoded, sizeof encoded) ||
            std::memcmp(encoded, piece.data(), sizeof encoded) != 0) {
            __builtin_trap();
        }
        switch (packet->type) {
        case utils::pipe::ControlPacketType::Setup:
            region = packet->values[0] % 8192;
            break;
        case utils::pipe::ControlPacketType::DataAvailable:
            if (utils::pipe::fitsRegion(packet->values[0], packet->values[1], region) &&
                std::uint64_t{packet->values[0]} + packet->values[1] > region) {
                __builtin_trap();
            }
            (void)ring.allocate(packet->values[1] % 5000);
            break;
        case utils::pipe::ControlPacketType::DataConsumed: {
            const auto before = ring.outstanding();
            if (!ring.deallocate(packet->values[0], packet->values[1]) && ring.outstanding() != before) {
                __builtin_trap();
            }
            break;
        }
        default:
            break;
        }
        if (ring.head() > ring.size() || ring.tail() > ring.size()) __builtin_trap();
    }
    return 0;
}
