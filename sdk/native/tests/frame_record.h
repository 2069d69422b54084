// A frame record the glasses take: two eye textures of the glasses' full size,
// each shown whole, with identity eye rotations.
#pragma once

#include <cstdint>

#include "sdk/native/VantrelNative.h"

namespace vantrel::tests {

inline Q7_FrameInfo wholeFrame(std::uint64_t leftTexture, std::uint64_t rightTexture) {
    Q7_FrameInfo frame{};
    frame.leftTexture = leftTexture;
    frame.rightTexture = rightTexture;
    frame.width = 1216;
    frame.height = 768;
    frame.rectWidth = 1;
    frame.rectHeight = 1;
    frame.leftRotation[0] = 1;
    frame.rightRotation[0] = 1;
    return frame;
}

}  // namespace vantrel::tests
