// Feeds one input to every decoder of data that comes from the host service.
#include <cstdint>

#include "host/proto/packet_header.h"
#include "host/proto/proto.h"
#include "testsupport/fuzz_input.h"

// Gives the same bytes to each decoder and ignores every result, so a run fails only on a crash or
// a sanitizer report. Decoded text fields are read after a successful decode to reach the bytes a
// caller would read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::FuzzInput input(data, size);
    const auto* p = input.data();
    const auto n = input.size32();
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
    // The header decoder takes the full size_t size, while the payload decoders take the 32-bit
    // size from the fuzz input.
    host::service::PacketHeader h;
    (void)host::service::decodePacketHeader(p, size, h);
    return 0;
}
