// Test support: the server side of the pipes that the client library opens.
//
// standins::pipes::PipeEnd is one end of a message-mode pipe opened for
// overlapped I/O, as a peer of the client library sees it: connect (server
// instances), whole-message reads of any length, writes, all with time-outs in
// milliseconds. It is written apart from the product's pipe classes on purpose,
// so that a fault there is not mirrored here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins::pipes {

std::error_code lastWindowsError();

// "\\.\pipe\" + name as a wide string.
std::wstring widePipePath(const std::string& name);

class PipeEnd {
public:
    explicit PipeEnd(utils::handle::UniqueHandle handle);
    ~PipeEnd();
    PipeEnd(PipeEnd&&) = delete;

    HANDLE handle() const { return mHandle.get(); }

    // Server instances: waits for a client to connect.
    core::Result<void> connect(DWORD timeoutMs);
    // Server instances: drops the client, so that the instance can connect again.
    void disconnect();
    // Closes this end; the other end sees a broken pipe.
    void close();

    // One whole message, whatever its length; std::errc::timed_out, or
    // std::errc::broken_pipe when the other end has gone.
    core::Result<std::vector<std::uint8_t>> readMessage(DWORD timeoutMs);
    core::Result<void> write(const void* data, std::size_t size, DWORD timeoutMs);

private:
    core::Result<DWORD> finish(OVERLAPPED& block, bool& pending, BOOL started, DWORD timeoutMs,
                               bool moreDataIsSuccess);

    utils::handle::UniqueHandle mHandle;
    OVERLAPPED mRead{};
    OVERLAPPED mWrite{};
    OVERLAPPED mConnect{};
    // Operations started and not yet collected, to be finished before closing.
    bool mReadPending = false, mWritePending = false, mConnectPending = false;
};

// Creates one instance of the message-mode pipe \\.\pipe\<name> (overlapped,
// duplex); every instance of one name must give the same maxInstances. With an
// inBufferSize of 0 the instance buffers nothing its client writes: a write
// waits until the server reads it.
core::Result<utils::handle::UniqueHandle> createServerInstance(const std::string& name, DWORD maxInstances,
                                                               bool firstInstance, DWORD inBufferSize = 0x10000);

// Duplicates a handle of this process into the process with the given id and
// returns its value there (OpenProcess with PROCESS_DUP_HANDLE).
core::Result<std::uint64_t> duplicateIntoProcess(HANDLE source, DWORD processId);

}  // namespace standins::pipes
