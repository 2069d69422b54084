// Feeds arbitrary bytes to the reply checks the service client runs on every
// reply.
#include <cstdint>

#include "host/service/client/payload_codec.h"
#include "host/service/client/reply_header.h"
#include "testsupport/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::FuzzInput input(data, size);
    (void)host::service::checkReplyHeader(input.data(), input.size());
    std::uint16_t status = 0;
    (void)host::service::decodeStatusReply({input.data(), input.size32()}, status);
    (void)host::service::mapHandleReplyStatus(status);
    return 0;
}
