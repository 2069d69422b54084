// Feeds a sequence of sensor-data messages through the dispatcher into two live
// readers, one expecting images, blobs and poses, one images only. The input is
// a series of messages, each behind a two-byte little-endian length; each
// message is copied to a buffer of exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "hmd/client/sdr_reader/live_sdr_reader.h"
#include "standins/sdr_records/sdr_records.h"
#include "testsupport/fuzz_input.h"

namespace {

namespace rec = hmd::sensors::recording;
namespace sdr = standins::sdr_records;

void feed(hmd::client::sdr_reader::LiveSdrReader& reader, const std::uint8_t* data, std::size_t size) {
    auto copy = std::make_unique<std::uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), data, size);
    (void)rec::dispatch(copy.get(), size, reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::FuzzInput input(data, size);
    int frames = 0;
    hmd::client::sdr_reader::LiveSdrReader everything([&] { ++frames; });
    hmd::client::sdr_reader::LiveSdrReader imagesOnly([&] { ++frames; });
    const auto all = sdr::streamConfigChange({.htImages = 1, .blobs = 1, .poses = 1});
    const auto images = sdr::streamConfigChange({.htImages = 1, .cameraMode = 2, .scaleShift = 1});
    feed(everything, all.data(), all.size());
    feed(imagesOnly, images.data(), images.size());

    const std::uint8_t* p = input.data();
    std::size_t left = input.size();
    while (left >= 2) {
        const std::size_t n = std::min<std::size_t>(p[0] | (std::size_t{p[1]} << 8), left - 2);
        feed(everything, p + 2, n);
        feed(imagesOnly, p + 2, n);
        p += 2 + n;
        left -= 2 + n;
    }
    return 0;
}
