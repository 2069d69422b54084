// One server instance of a message-mode named pipe, as the stand-in host service
// drives it: wait for a client, read whole requests, write replies, drop the
// client. Every wait has a time-out, and an operation that timed out is
// cancelled and collected before the call returns, so the instance can always
// be closed without waiting on the client.
//
// It waits on the completion of an operation only when the operation really
// went pending: an immediate success or failure leaves nothing to collect.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins::host_service {

class ServerPipe {
public:
    explicit ServerPipe(utils::handle::UniqueHandle instance);
    ~ServerPipe();
    ServerPipe(const ServerPipe&) = delete;
    ServerPipe& operator=(const ServerPipe&) = delete;

    // Waits for a client; std::errc::timed_out when none came.
    core::Result<void> connect(DWORD timeoutMs);
    // Drops the client, so that the instance can take the next one.
    void disconnect();
    // One whole message; std::errc::timed_out, or std::errc::broken_pipe when
    // the client has gone.
    core::Result<std::vector<std::uint8_t>> readMessage(DWORD timeoutMs);
    core::Result<void> write(const void* data, std::size_t size, DWORD timeoutMs);

private:
    // The outcome of an operation that the call to `started` began.
    core::Result<DWORD> complete(OVERLAPPED& block, BOOL started, DWORD timeoutMs);

    utils::handle::UniqueHandle mPipe;
    OVERLAPPED mBlock{};
};

}  // namespace standins::host_service
