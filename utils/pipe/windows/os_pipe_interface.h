// utils::pipe::OsPipeInterface: the client end of a Windows message-mode named
// pipe, and the base of the other pipe implementations.
//
// Every read and write is overlapped and waits on the operation's event and the
// pipe's interrupt event, with an optional time-out. No operation outlives the
// call that started it: a read or write that times out or is interrupted is
// cancelled and collected before the call returns, so the caller's buffer is
// never touched afterwards and the next read starts afresh. Conditions that
// callers treat as normal flow (disconnection, time-out, interruption,
// overflow, a missing pipe) are returned without a log line.
//
// Deliberately left out: the server side, reconnecting, and more than one read
// or one write in flight at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/pipe/pipe.h"

namespace utils::pipe {

// The only mode this system creates pipes in.
inline constexpr std::uint8_t kClientMode = 2;

// The largest message of a message-mode pipe.
inline constexpr std::size_t kOsPipeMaxMessageSize = 0x4000;

enum class WaitOutcome : std::uint8_t { Unknown = 0, Interrupted = 1, Completed = 2, TimedOut = 3 };

class OsPipeInterface {
public:
    OsPipeInterface(std::string name, std::uint8_t mode);
    virtual ~OsPipeInterface();
    OsPipeInterface(const OsPipeInterface&) = delete;
    OsPipeInterface& operator=(const OsPipeInterface&) = delete;

    virtual std::size_t maxMessageSize() const;
    virtual core::Result<std::size_t> read(void* buffer, std::size_t capacity, Timeout timeout);
    virtual core::Result<void> write(const void* buffer, std::size_t length, Timeout timeout);

    // Connects to the named pipe given by name (a full pipe path).
    core::Result<void> initClient(Timeout timeout);

    core::Result<std::size_t> readWithHandle(void* buffer, std::size_t capacity, const HandleDecoder& decoder,
                                             utils::handle::UniqueHandle& handle, Timeout timeout);

    // Signals the auto-reset interrupt event: the wait in progress, or else the
    // next one, ends with Error::Interrupted.
    core::Result<void> interrupt();

    const std::string& name() const noexcept { return mName; }
    std::uint8_t mode() const noexcept { return mMode; }

protected:
    // Creates the two OVERLAPPED blocks and the interrupt event.
    core::Result<void> createEvents();
    // Takes an already connected pipe handle and switches it to message reads.
    core::Result<void> adoptHandle(utils::handle::UniqueHandle handle);

private:
    struct Overlapped;
    struct OverlappedDeleter {
        void operator()(Overlapped* block) const noexcept;
    };
    using OverlappedPtr = std::unique_ptr<Overlapped, OverlappedDeleter>;

    static core::Result<OverlappedPtr> makeOverlapped();
    core::Result<WaitOutcome> waitForIo(Overlapped& block, Timeout timeout);
    // Cancels the block's operation and waits until it has finished; true when
    // it finished on its own (successfully or with an error) rather than by being
    // cancelled, so that its result is still to be collected.
    bool cancelAndCollect(Overlapped& block);
    core::Result<std::size_t> collectRead(Overlapped& block);
    core::Result<void> collectWrite(Overlapped& block);
    void finishOutstanding() noexcept;

    std::string mName;
    std::uint8_t mMode;
    utils::handle::UniqueHandle mPipe{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    utils::handle::UniqueHandle mInterruptEvent{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    OverlappedPtr mReadBlock;
    OverlappedPtr mWriteBlock;
    // An operation was started on the block and has not been collected yet.
    std::atomic<bool> mReadPending{false};
    std::atomic<bool> mWritePending{false};
};

}  // namespace utils::pipe
