// Feeds arbitrary bytes to the reply checks the service client runs on every
// reply, through a buffer of exactly the input's size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/service/client/payload_codec.h"
#include "host/service/client/reply_header.h"
#include "logg/log.h"

namespace {
struct Silent : logg::LogHandler {
    void log(int, const char*, std::size_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto installed = logg::setLogHandler(std::make_shared<Silent>());
    (void)installed;
    auto copy = std::make_unique<std::uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), data, size);
    (void)host::service::checkReplyHeader(copy.get(), size);
    std::uint16_t status = 0;
    (void)host::service::decodeStatusReply({copy.get(), static_cast<std::uint32_t>(size)}, status);
    (void)host::service::mapHandleReplyStatus(status);
    return 0;
}
