// A glasses pose packet (bulk IN type 4, 38 bytes) written by hand from the
// packet table, for tests that inject poses into the simulated glasses: device
// time, rotation w x y z, position x y z, game board.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

inline std::vector<std::uint8_t> posePacket(std::uint64_t deviceTime, float w, float x, float y, float z, float px,
                                            float py, float pz, std::uint8_t board = 1) {
    std::vector<std::uint8_t> p(38);
    p[0] = 4;
    for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<std::uint8_t>(deviceTime >> (8 * i));
    const float floats[] = {w, x, y, z, px, py, pz};
    for (int f = 0; f < 7; ++f) std::memcpy(&p[9 + 4 * f], &floats[f], 4);
    p[37] = board;
    return p;
}

}  // namespace testsupport
