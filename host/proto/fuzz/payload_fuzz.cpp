// Feeds one input to every decoder of data that comes from the host service.
// The input is copied into a buffer of exactly its size so that any read past
// its end is seen by the sanitizer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/proto/packet_header.h"
#include "host/proto/proto.h"
#include "logg/log.h"

namespace {
struct Silent : logg::LogHandler {
    void log(int, const char*, std::size_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto keep = logg::setLogHandler(std::make_shared<Silent>());
    (void)keep;
    auto copy = std::make_unique<std::uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), data, size);
    const auto* p = copy.get();
    const auto n = static_cast<std::uint32_t>(size);
    using namespace host::proto;
    GenericSubscribeReply0Packet a;
    GetConnectedDevices0Packet b;
    HmdLockResult0Packet c;
    Setting0Packet d;
    WandDescriptions1Packet e;
    WandStateStream0Packet f;
    (void)decodeGenericSubscribeReply0Packet(p, n, a);
    if (decodeGetConnectedDevices0Packet(p, n, b).ok()) {
        for (const auto& dev : b.devices) (void)textFieldView(dev.id).size();
    }
    if (decodeHmdLockResult0Packet(p, n, c).ok()) (void)textFieldString(c.glassesId);
    if (decodeSetting0Packet(p, n, d).ok()) (void)textFieldString(d.path);
    (void)decodeWandDescriptions1Packet(p, n, e);
    (void)decodeWandStateStream0Packet(p, n, f);
    host::service::PacketHeader h;
    (void)host::service::decodePacketHeader(p, size, h);
    return 0;
}
