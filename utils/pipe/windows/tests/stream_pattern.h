// What the stream tests and their peer program agree on: the sizes and the bytes
// of the n-th message, so that either side can check the other's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pipetest {

// Regions just larger than one largest message, so that the ring wraps often.
inline constexpr std::uint32_t kPeerRegion = 0x90000;
inline constexpr std::uint32_t kClientRegion = 0x90000;
inline constexpr std::uint32_t kLargest = 0x80000;

// 1 byte, 512 KiB, and a spread of sizes between them.
inline std::uint32_t messageSize(std::uint32_t n) {
    switch (n % 8) {
    case 0: return 1;
    case 1: return kLargest;
    case 2: return 4096;
    case 3: return 0x10000;
    default: return 1 + (n * 2654435761u) % kLargest;
    }
}

inline std::uint8_t messageByte(std::uint32_t n, std::size_t at) {
    return static_cast<std::uint8_t>(n * 131 + at * 7 + (at >> 8));
}

inline std::vector<std::uint8_t> message(std::uint32_t n) {
    std::vector<std::uint8_t> bytes(messageSize(n));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = messageByte(n, i);
    return bytes;
}

}  // namespace pipetest
