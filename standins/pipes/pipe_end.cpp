/*
 * Wraps a named-pipe handle opened for overlapped I/O, with separate OVERLAPPED blocks for reads,
 * writes and connects, each signalled by its own manual-reset event, and turns every operation
 * into a core::Result with a millisecond time-out. A read or write starts its call and passes the
 * returned BOOL to finish, which waits on that block's event, cancels on time-out and maps
 * pipe-gone errors to std::errc::broken_pipe. Pending flags mark operations still in flight, so
 * close can wait for them before the handle goes. The destructor calls close before closing the
 * events. Free helpers create message-mode server instances and duplicate handles into another
 * process.
 */
#include "standins/pipes/pipe_end.h"

#include <stdexcept>
#include <utility>

namespace standins::pipes {

// Must run straight after the failing call, before any other API call can overwrite the thread's
// last-error value.
std::error_code lastWindowsError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::wstring widePipePath(const std::string& name) {
    std::wstring out = L"\\\\.\\pipe\\";
    // Each byte becomes the wide code unit of the same value. Bytes above 0x7F therefore become
    // Latin-1 characters, not decoded UTF-8.
    for (char c : name) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

PipeEnd::PipeEnd(utils::handle::UniqueHandle handle) : mHandle(std::move(handle)) {
    for (OVERLAPPED* block : {&mRead, &mWrite, &mConnect}) {
        // Manual-reset and initially unsignalled. The event stays signalled after completion until
        // the next overlapped call on the block resets it.
        block->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (block->hEvent == nullptr) throw std::runtime_error("CreateEventW failed");
    }
}

PipeEnd::~PipeEnd() {
    close();
    // The events are closed only after close(), because close may still wait on outstanding
    // operations through these blocks.
    for (OVERLAPPED* block : {&mRead, &mWrite, &mConnect}) CloseHandle(block->hEvent);
}

void PipeEnd::close() {
    if (!mHandle.valid()) return;
    // Finish whatever is outstanding before the blocks can go away.
    CancelIoEx(mHandle.get(), nullptr);
    DWORD ignored = 0;
    const std::pair<OVERLAPPED*, bool*> blocks[] = {
        {&mRead, &mReadPending}, {&mWrite, &mWritePending}, {&mConnect, &mConnectPending}};
    for (auto [block, pending] : blocks) {
        // Waiting (TRUE) until the cancelled operation completes ensures the kernel no longer
        // writes into the block or its buffer.
        if (*pending) GetOverlappedResult(mHandle.get(), block, &ignored, TRUE);
        *pending = false;
    }
    mHandle.reset();
}

// started is the BOOL returned by ReadFile or WriteFile. If it is nonzero, the operation already
// finished and only its byte count is collected. Otherwise the error decides between immediate
// failure, waiting on the event, or a partial message.
core::Result<DWORD> PipeEnd::finish(OVERLAPPED& block, bool& pending, BOOL started, DWORD timeoutMs,
                                    bool moreDataIsSuccess) {
    DWORD bytes = 0;
    if (!started) {
        const DWORD error = GetLastError();
        // In message read mode, a message longer than the buffer fails with ERROR_MORE_DATA after
        // filling it. For example, a 5000-byte message read into 4096 bytes returns 4096 here, and
        // the caller reads the rest.
        if (error == ERROR_MORE_DATA && moreDataIsSuccess) {
            GetOverlappedResult(mHandle.get(), &block, &bytes, FALSE);
            return bytes;
        }
        // These three codes mean the other end closed or is not connected. Callers see them all as
        // one broken_pipe error.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
            return std::errc::broken_pipe;
        }
        if (error != ERROR_IO_PENDING) return std::error_code(static_cast<int>(error), std::system_category());
        pending = true;
        if (WaitForSingleObject(block.hEvent, timeoutMs) == WAIT_TIMEOUT) {
            CancelIoEx(mHandle.get(), &block);
            // The cancelled operation may still have completed between the time-out and the
            // cancel. Only an aborted one is reported as timed_out; a completed one falls through
            // and is collected below.
            const BOOL finished = GetOverlappedResult(mHandle.get(), &block, &bytes, TRUE);
            pending = false;
            if (!finished && GetLastError() == ERROR_OPERATION_ABORTED) return std::errc::timed_out;
        }
        pending = false;
    }
    // The operation has completed by this point, so a non-waiting query returns its final status
    // and byte count.
    if (GetOverlappedResult(mHandle.get(), &block, &bytes, FALSE)) return bytes;
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA && moreDataIsSuccess) return bytes;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
        return std::errc::broken_pipe;
    }
    return std::error_code(static_cast<int>(error), std::system_category());
}

core::Result<void> PipeEnd::connect(DWORD timeoutMs) {
    if (ConnectNamedPipe(mHandle.get(), &mConnect)) return {};
    const DWORD error = GetLastError();
    // A client that opened the pipe between its creation and this call gives ERROR_PIPE_CONNECTED,
    // which is counted as success.
    if (error == ERROR_PIPE_CONNECTED) return {};
    if (error != ERROR_IO_PENDING) return std::error_code(static_cast<int>(error), std::system_category());
    if (WaitForSingleObject(mConnect.hEvent, timeoutMs) == WAIT_TIMEOUT) {
        CancelIoEx(mHandle.get(), &mConnect);
        DWORD ignored = 0;
        // As in finish, a connect that completed despite the cancel counts as connected. Only a
        // failed one is a time-out.
        if (!GetOverlappedResult(mHandle.get(), &mConnect, &ignored, TRUE)) return std::errc::timed_out;
        return {};
    }
    DWORD ignored = 0;
    if (!GetOverlappedResult(mHandle.get(), &mConnect, &ignored, FALSE)) return lastWindowsError();
    return {};
}

void PipeEnd::disconnect() { DisconnectNamedPipe(mHandle.get()); }

core::Result<std::vector<std::uint8_t>> PipeEnd::readMessage(DWORD timeoutMs) {
    std::vector<std::uint8_t> message;
    std::uint8_t chunk[4096];
    DWORD wait = timeoutMs;
    // Reads 4096-byte chunks until the message ends. For example, a 10000-byte message takes three
    // reads: 4096, 4096 and 1808 bytes.
    for (;;) {
        const BOOL started = ReadFile(mHandle.get(), chunk, sizeof chunk, nullptr, &mRead);
        auto got = finish(mRead, mReadPending, started, wait, true);
        if (!got) return got.error();
        message.insert(message.end(), chunk, chunk + *got);
        // The rest of a long message is already there: no time-out applies to it.
        DWORD error = ERROR_SUCCESS;
        DWORD bytes = 0;
        // Queries the last read's block again to learn whether it ended with ERROR_MORE_DATA,
        // meaning more of the same message remains.
        if (!GetOverlappedResult(mHandle.get(), &mRead, &bytes, FALSE)) error = GetLastError();
        if (error != ERROR_MORE_DATA) return message;
        wait = INFINITE;
    }
}

core::Result<void> PipeEnd::write(const void* data, std::size_t size, DWORD timeoutMs) {
    const BOOL started = WriteFile(mHandle.get(), data, static_cast<DWORD>(size), nullptr, &mWrite);
    // ERROR_MORE_DATA has no meaning for a write, so it is treated as an ordinary error.
    auto done = finish(mWrite, mWritePending, started, timeoutMs, false);
    if (!done) return done.error();
    return {};
}

core::Result<utils::handle::UniqueHandle> createServerInstance(const std::string& name, DWORD maxInstances,
                                                               bool firstInstance, DWORD inBufferSize) {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // With this flag, creation fails if any instance of the name already exists.
    if (firstInstance) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE handle = CreateNamedPipeW(widePipePath(name).c_str(), openMode,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     maxInstances, 0x10000, inBufferSize, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastWindowsError();
    return utils::handle::UniqueHandle(handle, utils::handle::UniqueHandle::InvalidValueIsInvalid);
}

core::Result<std::uint64_t> duplicateIntoProcess(HANDLE source, DWORD processId) {
    // The local process handle is closed when process goes out of scope. The duplicate made in the
    // target stays open there.
    utils::handle::UniqueHandle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId),
                                        utils::handle::UniqueHandle::NullIsInvalid);
    if (!process.valid()) return lastWindowsError();
    HANDLE remote = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, process.get(), &remote, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return lastWindowsError();
    }
    // Widened to 64 bits so the handle value can be passed on whatever the pointer size.
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(remote));
}

}  // namespace standins::pipes
