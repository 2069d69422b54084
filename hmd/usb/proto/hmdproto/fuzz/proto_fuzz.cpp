// Feeds arbitrary bytes to every decoder of the glasses' USB packets, and to the
// header encoder as a record, each from a buffer of exactly the input's size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "hmd/usb/proto/hmdproto/proto.h"
#include "testsupport/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = hmd::usb::proto::hmdproto;
    const testsupport::FuzzInput bytes(data, size);

    std::uint64_t deviceTime = 0;
    (void)p::decodeGetDeviceTime0(bytes.data(), bytes.size(), deviceTime);
    auto type = p::decodeBulkInPacketType(bytes.data(), bytes.size());
    p::GlassesPose0 pose;
    auto decoded = p::decodeGlassesPose0(bytes.data(), bytes.size(), pose);
    if (type && *type == p::kGlassesPose0Type && decoded) {
        // A pose that passed carries numbers only.
        if (!p::validateGlassesPose0(pose)) __builtin_trap();
    }

    p::SetFramebufferData0 header;
    std::memcpy(&header, data, std::min(size, sizeof header));
    std::vector<std::uint8_t> out(size % 256);
    auto written = p::encodeSetFramebufferData0Header(out.data(), out.size(), header);
    if (written && *written != p::kSetFramebufferData0HeaderSize) __builtin_trap();
    return 0;
}
