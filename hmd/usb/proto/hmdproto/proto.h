// Codec of the glasses' own USB protocol: the device-time reply of the class
// control request, the type byte of every bulk IN packet, the glasses pose packet
// and the 112-byte header in front of every run of frame rows sent to the
// glasses. All fields are little-endian; floats are IEEE 754 single precision;
// times are device nanoseconds.
//
// Decoders take the bytes really received and fail cleanly when they are too
// short or the values make no sense. Nothing here does I/O, and nothing
// interprets the bulk IN packets of types 1 to 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"

namespace hmd::usb::proto::hmdproto {

inline constexpr std::uint8_t kGetDeviceTime0Request = 1;
inline constexpr std::size_t kGetDeviceTime0Size = 8;
inline constexpr std::uint8_t kGlassesPose0Type = 4;
inline constexpr std::size_t kGlassesPose0Size = 38;
inline constexpr std::uint8_t kSetFramebufferData0Type = 1;
inline constexpr std::size_t kSetFramebufferData0HeaderSize = 112;
inline constexpr std::uint16_t kMaxStereoWidth = 2432;
inline constexpr std::uint16_t kMaxRowsPerPacket = 768;
inline constexpr std::uint8_t kFlagEyePoses = 0x01;

struct Quaternion {  // stored x, y, z, w; the wire order is w, x, y, z
    float x = 0, y = 0, z = 0, w = 1;
};
struct Vector3 {
    float x = 0, y = 0, z = 0;
};

struct GlassesPose0 {
    std::uint64_t deviceTime = 0;  // 0: the glasses have no pose
    Quaternion rotation;
    Vector3 position;
    std::uint8_t gameboardType = 1;
};

struct Rectangle16 {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
};

struct EyeBlock {
    float rectX = 0, rectY = 0, rectWidth = 0, rectHeight = 0;
    Quaternion rotation;
    Vector3 position;
};

struct SetFramebufferData0 {
    std::uint8_t flags = 0;
    std::uint8_t plane = 0;  // 2, 3 or 4
    std::uint8_t reserved = 0;
    std::uint16_t width = 0;  // stereo row length in pixels
    std::uint16_t rows = 0;
    Rectangle16 left, right;
    EyeBlock leftEye, rightEye;
};

// Fails with invalid_argument for fewer than 8 bytes; later bytes are ignored.
core::Result<void> decodeGetDeviceTime0(const std::uint8_t* bytes, std::size_t length, std::uint64_t& deviceTime);

// The first byte, 1 to 4; anything else (or no byte) fails with invalid_argument.
core::Result<std::uint8_t> decodeBulkInPacketType(const std::uint8_t* bytes, std::size_t length);

// Decodes into `pose` (which the caller initialises) and normalises the rotation.
// Short packets fail with invalid_argument; a pose that makes no sense fails with
// internal error 1 after one log line, and the record keeps what was decoded.
core::Result<void> decodeGlassesPose0(const std::uint8_t* bytes, std::size_t length, GlassesPose0& pose);

// Writes the 112-byte header; returns 112. A short buffer or an invalid record
// fails with invalid_argument and writes nothing.
core::Result<std::size_t> encodeSetFramebufferData0Header(std::uint8_t* out, std::size_t size,
                                                          const SetFramebufferData0& header);

bool validateGlassesPose0(const GlassesPose0& pose);
bool validateSetFramebufferData0Header(const SetFramebufferData0& header);
bool validatePose(const EyeBlock& eye);

}  // namespace hmd::usb::proto::hmdproto
