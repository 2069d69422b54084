// utils::pipe::Pipe: one open message pipe, as the service client and the client
// API hold it. Behind it sits either a named-pipe client (16 KiB messages) or a
// shared-memory stream pipe (512 KiB messages); each operation goes to whichever
// is set. One write is one message, one read returns one message.
//
// The front end is Windows-only: a message may carry a Windows handle, which a
// caller-supplied HandleDecoder turns into an owned handle. It does no retrying,
// no reconnecting and no framing beyond the pipe's own messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"

namespace utils::pipe {

class OsPipeInterface;
class OsSharedMemoryPipe;

// Optional time-out of one pipe operation; empty waits without limit.
using Timeout = std::optional<std::chrono::milliseconds>;

// Turns a received message into the handle it carries (the service sends handle
// values inside the message bytes). A failing decoder reports its own failure.
using HandleDecoder =
    std::function<core::Result<utils::handle::UniqueHandle>(const std::uint8_t* bytes, std::size_t size)>;

class Pipe {
public:
    explicit Pipe(std::unique_ptr<OsPipeInterface> osPipe);
    explicit Pipe(std::unique_ptr<OsSharedMemoryPipe> sharedMemoryPipe);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The largest message this pipe carries: 16,384 for a named pipe, 524,288 for
    // a shared-memory pipe.
    std::size_t maxMessageSize() const;

    // One message into buffer; its length. A message longer than capacity fails
    // with Error::OverflowOnRead.
    core::Result<std::size_t> read(void* buffer, std::size_t capacity, Timeout timeout);
    core::Result<void> write(const void* buffer, std::size_t length, Timeout timeout);

    // Writes the request and, unless readCapacity is 0, reads one reply. The
    // time-out applies to each step; it is no deadline for both.
    core::Result<std::size_t> transact(const void* writeBuffer, std::size_t writeLength, void* readBuffer,
                                       std::size_t readCapacity, Timeout timeout);

    // Reads one message and lets decoder extract the handle it carries; on
    // success the handle is moved into `handle`, otherwise `handle` is left as it
    // was. Refused with Error::InvalidOperation on a shared-memory pipe.
    core::Result<std::size_t> readWithHandle(void* buffer, std::size_t capacity, const HandleDecoder& decoder,
                                             utils::handle::UniqueHandle& handle, Timeout timeout);

    // Wakes the pending (or the next) wait of this pipe's read or write with
    // Error::Interrupted. Callable from any thread. Refused with
    // Error::InvalidOperation on a shared-memory pipe.
    core::Result<void> interrupt();

private:
    OsPipeInterface* active() const;

    std::unique_ptr<OsPipeInterface> mOsPipe;
    std::unique_ptr<OsSharedMemoryPipe> mSharedMemoryPipe;
};

// "\\.\pipe\" followed by name.
std::string makePipePath(const std::string& name);

// Connects to the named pipe \\.\pipe\<name> as a message-mode client. With a
// time-out, waits that long for a free instance. A pipe that does not exist
// gives Error::AddressNotFound, without a log line.
core::Result<std::unique_ptr<Pipe>> createOsPipe(const std::string& name, Timeout timeout);

// Connects a shared-memory stream pipe over the control-pipe handle that a
// stream subscription's reply carries. The handle is consumed either way.
core::Result<std::unique_ptr<Pipe>> connectSharedMemoryPipe(utils::handle::UniqueHandle controlPipeHandle);

}  // namespace utils::pipe
