/*
 * Wraps one overlapped named-pipe instance whose single OVERLAPPED block and manual-reset event
 * are shared by connect, readMessage and write, so calls on one instance must not overlap. Each
 * call resets the event, starts its operation and passes the start result to complete. complete
 * takes an immediate result as is, or waits up to the time-out, cancels on expiry and then
 * collects the outcome. Broken-pipe codes map to std::errc::broken_pipe and a cancelled operation
 * to std::errc::timed_out.
 */
#include "standins/host_service/windows/server_pipe.h"

#include <stdexcept>
#include <system_error>

namespace standins::host_service {
namespace {

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool isBroken(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

ServerPipe::ServerPipe(utils::handle::UniqueHandle instance) : mPipe(std::move(instance)) {
    // Manual reset, so the event stays signalled until the ResetEvent that each operation does
    // before it starts.
    mBlock.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!mBlock.hEvent) throw std::runtime_error("CreateEventW failed");
}

ServerPipe::~ServerPipe() {
    // Nothing is left pending between calls: closing cannot wait on anything.
    mPipe.reset();
    CloseHandle(mBlock.hEvent);
}

core::Result<DWORD> ServerPipe::complete(OVERLAPPED& block, BOOL started, DWORD timeoutMs) {
    DWORD bytes = 0;
    if (started) {
        GetOverlappedResult(mPipe.get(), &block, &bytes, FALSE);
        return bytes;
    }
    // Reads the error left by the starting call, which is why readMessage sets it again just
    // before calling here.
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        if (isBroken(error)) return std::errc::broken_pipe;
        return windowsError(error);
    }
    // A timed-out or failed wait cancels the operation, and the waiting GetOverlappedResult below
    // blocks until that cancel lands, so the buffer and block are no longer in use on return.
    if (WaitForSingleObject(block.hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(mPipe.get(), &block);
    // The operation really is pending here, so its completion will come.
    if (GetOverlappedResult(mPipe.get(), &block, &bytes, TRUE)) return bytes;
    const DWORD finished = GetLastError();
    // An operation cancelled above is reported as a time-out.
    if (finished == ERROR_OPERATION_ABORTED) return std::errc::timed_out;
    if (isBroken(finished)) return std::errc::broken_pipe;
    return windowsError(finished);
}

core::Result<void> ServerPipe::connect(DWORD timeoutMs) {
    ResetEvent(mBlock.hEvent);
    const BOOL started = ConnectNamedPipe(mPipe.get(), &mBlock);
    // A client that connected before this call shows up as ERROR_PIPE_CONNECTED, with nothing
    // pending.
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return {};
    auto done = complete(mBlock, started, timeoutMs);
    if (!done) return done.error();
    return {};
}

void ServerPipe::disconnect() { DisconnectNamedPipe(mPipe.get()); }

core::Result<std::vector<std::uint8_t>> ServerPipe::readMessage(DWORD timeoutMs) {
    std::vector<std::uint8_t> message;
    // A message longer than 64 KiB comes in over several reads; a 100000-byte message arrives as
    // 65536 bytes with more data, then 34464 bytes.
    std::vector<std::uint8_t> chunk(0x10000);
    DWORD wait = timeoutMs;
    for (;;) {
        ResetEvent(mBlock.hEvent);
        const BOOL started = ReadFile(mPipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &mBlock);
        const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
        DWORD bytes = 0;
        bool more = false;
        // An immediate ERROR_MORE_DATA means the chunk was filled; the count is taken without
        // waiting.
        if (!started && startError == ERROR_MORE_DATA) {
            GetOverlappedResult(mPipe.get(), &mBlock, &bytes, FALSE);
            more = true;
        } else {
            SetLastError(startError);
            auto done = complete(mBlock, started, wait);
            if (!done) {
                // A pending read that filled the chunk ends as ERROR_MORE_DATA in the system
                // category, which complete passes through unchanged.
                if (done.error() == std::error_code(ERROR_MORE_DATA, std::system_category())) {
                    GetOverlappedResult(mPipe.get(), &mBlock, &bytes, FALSE);
                    more = true;
                } else {
                    return done.error();
                }
            } else {
                bytes = *done;
            }
        }
        message.insert(message.end(), chunk.begin(), chunk.begin() + bytes);
        if (!more) return message;
        // The rest of the message gets a fixed 1000 ms in place of the caller's time-out.
        wait = 1000;  // the rest of the message is already there
    }
}

core::Result<void> ServerPipe::write(const void* data, std::size_t size, DWORD timeoutMs) {
    ResetEvent(mBlock.hEvent);
    const BOOL started = WriteFile(mPipe.get(), data, static_cast<DWORD>(size), nullptr, &mBlock);
    auto done = complete(mBlock, started, timeoutMs);
    if (!done) return done.error();
    return {};
}

}  // namespace standins::host_service
