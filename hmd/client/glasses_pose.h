// hmd::client::GlassesPose: the newest pose of the glasses, in host time, as the
// HMD interface hands it to the API layer.
#pragma once

#include <cstdint>

#include "hmd/usb/proto/hmdproto/proto.h"

namespace hmd::client {

struct GlassesPose {
    std::uint64_t time = 0;  // host nanoseconds
    hmd::usb::proto::hmdproto::Vector3 position;
    hmd::usb::proto::hmdproto::Quaternion rotation;  // normalised
    int gameboardKind = 1;                            // 2 when the glasses say 2, else 1
};

}  // namespace hmd::client
