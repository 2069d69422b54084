/*
 * Runs every pipe read and write as an overlapped operation that no call outlives. createEvents
 * makes a manual-reset event for each OVERLAPPED block plus an auto-reset interrupt event, and
 * must run before a handle is adopted, since read and write refuse to start without the blocks. An
 * operation that does not complete at once is waited on by waitForIo. On time-out, interruption or
 * a failed wait, cancelAndCollect cancels it and blocks until it has ended, and collectRead or
 * collectWrite turn its result into a byte count or a pipe error. mReadPending and mWritePending
 * tell the destructor which block may still be in use.
 */
#include "utils/pipe/windows/os_pipe_interface.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "logg/log.h"
#include "utils/pipe/windows/os_anonymous_pipe_interface.h"

namespace utils::pipe {

namespace {

// Keeps the Win32 code as a system_category error_code, so callers can compare it with codes such
// as ERROR_SEM_TIMEOUT.
std::error_code windowsError(DWORD value) { return {static_cast<int>(value), std::system_category()}; }
std::error_code lastError() { return windowsError(GetLastError()); }

// Setting, resetting or closing a pipe's own event cannot fail unless the process
// is already corrupt; carrying on would only hide that.
[[noreturn]] void failFast(const char* what) {
    // lastError reads GetLastError, so failFast must follow the failing call with no Win32 call in
    // between.
    logg::logError(LOGG_HERE, lastError(), what);
    std::abort();
}

// An empty Timeout waits forever, zero or negative polls once, and anything from INFINITE up is
// clamped: 50 days, about 4.32e9 ms, becomes 4294967294.
DWORD toMilliseconds(Timeout timeout) {
    if (!timeout) return INFINITE;
    const auto ms = timeout->count();
    if (ms <= 0) return 0;
    // INFINITE itself is reserved for "no time-out".
    if (static_cast<unsigned long long>(ms) >= INFINITE) return INFINITE - 1;
    return static_cast<DWORD>(ms);
}

std::wstring toWide(const std::string& text) {
    if (text.empty()) return {};
    // The first pass, with no buffer, only counts UTF-16 units; MB_ERR_INVALID_CHARS turns bad
    // input into a count of 0, which is why the empty string returns early.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
    if (count <= 0) throw std::range_error("pipe name is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                        count);
    return wide;
}

bool isDisconnection(DWORD error) {
    // ERROR_PIPE_NOT_CONNECTED is what a server's DisconnectNamedPipe leaves behind.
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

// Allocated on the heap through OverlappedPtr, so the OVERLAPPED address handed to the system
// stays fixed while the object lives.
struct OsPipeInterface::Overlapped {
    OVERLAPPED block{};
};

void OsPipeInterface::OverlappedDeleter::operator()(Overlapped* overlapped) const noexcept {
    HANDLE event = overlapped->block.hEvent;
    // The event may be null, because makeOverlapped's failure path still passes the block through
    // this deleter.
    if (event != nullptr && event != INVALID_HANDLE_VALUE && !CloseHandle(event)) {
        failFast("Failed to close pipe event");
    }
    delete overlapped;
}

OsPipeInterface::OsPipeInterface(std::string name, std::uint8_t mode) : mName(std::move(name)), mMode(mode) {}

OsPipeInterface::~OsPipeInterface() {
    // Nothing may complete into a block or a buffer after it is freed: finish what
    // is outstanding, close the pipe, and only then release the blocks.
    finishOutstanding();
    // The pipe is closed only after finishOutstanding has ended both operations, and the blocks
    // are freed only after the pipe is closed.
    mPipe.reset();
    mReadBlock.reset();
    mWriteBlock.reset();
    if (mInterruptEvent.valid() && !CloseHandle(mInterruptEvent.release())) failFast("Failed to close pipe event");
}

std::size_t OsPipeInterface::maxMessageSize() const { return kOsPipeMaxMessageSize; }

core::Result<OsPipeInterface::OverlappedPtr> OsPipeInterface::makeOverlapped() {
    OverlappedPtr overlapped(new Overlapped{});
    // Manual reset and initially unsignalled; ReadFile and WriteFile reset it when they start, and
    // waitForIo resets it after a completion.
    overlapped->block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped->block.hEvent == nullptr) return lastError();
    return overlapped;
}

core::Result<void> OsPipeInterface::createEvents() {
    auto read = makeOverlapped();
    if (!read) return read.error();
    auto write = makeOverlapped();
    if (!write) return write.error();
    HANDLE interrupt = CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
    // All three are made before any member changes, so a failure here leaves the existing blocks
    // and event as they were.
    if (interrupt == nullptr) return lastError();
    mReadBlock = std::move(*read);
    mWriteBlock = std::move(*write);
    if (mInterruptEvent.valid() && !CloseHandle(mInterruptEvent.release())) failFast("Failed to close pipe event");
    mInterruptEvent = utils::handle::UniqueHandle(interrupt, utils::handle::UniqueHandle::NullIsInvalid);
    return {};
}

core::Result<void> OsPipeInterface::initClient(Timeout timeout) {
    if (mMode != kClientMode) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation),
                              "Can't init non-client pipe as client pipe");
    }
    if (auto events = createEvents(); !events) return events;
    // May throw std::range_error for a name that is not UTF-8, after the events are already in
    // place.
    const std::wstring wide = toWide(mName);

    if (timeout) {
        // 0 would ask for the server's default wait instead of none.
        const DWORD ms = std::max<DWORD>(toMilliseconds(timeout), 1);
        if (!WaitNamedPipeW(wide.c_str(), ms)) {
            const DWORD error = GetLastError();
            // A time-out is returned unlogged as the system error ERROR_SEM_TIMEOUT rather than
            // Error::Timeout; a name with no server becomes AddressNotFound.
            if (error == ERROR_SEM_TIMEOUT) return windowsError(error);
            if (error == ERROR_FILE_NOT_FOUND) return Error::AddressNotFound;
            return logg::logError(LOGG_HERE, windowsError(error), "Failed to wait for service pipe");
        }
    }

    // Identification level only: a server that squats on the name learns who we
    // are but cannot act as us.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | SECURITY_SQOS_PRESENT |
                                    SECURITY_IDENTIFICATION,
                                nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
    utils::handle::UniqueHandle opened(handle, utils::handle::UniqueHandle::InvalidValueIsInvalid);
    if (!opened.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Error::AddressNotFound;
        return logg::logError(LOGG_HERE, windowsError(error), "Failed to open service pipe");
    }
    return adoptHandle(std::move(opened));
}

core::Result<void> OsPipeInterface::adoptHandle(utils::handle::UniqueHandle handle) {
    mPipe = std::move(handle);
    // Message read mode makes each ReadFile return one whole message, or ERROR_MORE_DATA when the
    // buffer is shorter.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(mPipe.get(), &mode, nullptr, nullptr)) {
        return logg::logError(LOGG_HERE, lastError(), "Failed to set service pipe mode");
    }
    return {};
}

core::Result<WaitOutcome> OsPipeInterface::waitForIo(Overlapped& overlapped, Timeout timeout) {
    // The interrupt comes first, so that it wins when both are signalled.
    const HANDLE handles[2] = {mInterruptEvent.get(), overlapped.block.hEvent};
    // WaitForMultipleObjects reports the lowest signalled index, which is why the interrupt sits
    // at index 0.
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, toMilliseconds(timeout));
    switch (result) {
    case WAIT_FAILED:
        return logg::logError(LOGG_HERE, lastError(), "WaitForMultipleObjects failed");
    case WAIT_OBJECT_0:
        if (!ResetEvent(handles[0])) failFast("Failed to reset interrupt event");
        return WaitOutcome::Interrupted;
    case WAIT_OBJECT_0 + 1:
        // Cleared so the next wait on this block does not see a stale completion.
        ResetEvent(handles[1]);
        return WaitOutcome::Completed;
    case WAIT_TIMEOUT:
        return WaitOutcome::TimedOut;
    default:
        return WaitOutcome::Unknown;
    }
}

bool OsPipeInterface::cancelAndCollect(Overlapped& overlapped) {
    // CancelIoEx targets only this block's operation, leaving the other direction running.
    if (!CancelIoEx(mPipe.get(), &overlapped.block)) {
        const DWORD error = GetLastError();
        // Not found: the operation finished before it could be cancelled.
        if (error != ERROR_NOT_FOUND) logg::logError(LOGG_HERE, windowsError(error), "Failed to cancel IO for interruption");
    }
    DWORD bytes = 0;
    // TRUE waits until the operation has truly ended, cancelled or not; only then is the caller's
    // buffer no longer used.
    if (GetOverlappedResult(mPipe.get(), &overlapped.block, &bytes, TRUE)) return true;
    // Aborted means the cancel took effect; any other failure, such as a broken pipe, is a result
    // still to be collected.
    return GetLastError() != ERROR_OPERATION_ABORTED;
}

core::Result<void> OsPipeInterface::collectWrite(Overlapped& overlapped) {
    DWORD bytes = 0;
    // FALSE: only called once the operation is known to be complete, so this never waits.
    if (GetOverlappedResult(mPipe.get(), &overlapped.block, &bytes, FALSE)) return {};
    const DWORD error = GetLastError();
    if (isDisconnection(error)) return Error::Disconnected;
    return logg::logError(LOGG_HERE, windowsError(error), "Failed to get overlapped result");
}

core::Result<std::size_t> OsPipeInterface::collectRead(Overlapped& overlapped) {
    DWORD bytes = 0;
    if (GetOverlappedResult(mPipe.get(), &overlapped.block, &bytes, FALSE)) return std::size_t{bytes};
    const DWORD error = GetLastError();
    if (isDisconnection(error)) return Error::Disconnected;
    if (error == ERROR_MORE_DATA) return Error::OverflowOnRead;
    return logg::logError(LOGG_HERE, windowsError(error), "Failed to get overlapped result");
}

core::Result<std::size_t> OsPipeInterface::read(void* buffer, std::size_t capacity, Timeout timeout) {
    if (!mPipe.valid() || !mReadBlock) {
        return logg::logError(LOGG_HERE, make_error_code(Error::NotOpen), "Can't read from a pipe that is not open");
    }
    Overlapped& overlapped = *mReadBlock;
    // A capacity past 4 GiB is clamped to the largest DWORD instead of refused.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));

    // Declared before the flag is set, so every return path clears it; while it is set,
    // finishOutstanding knows the read block may be in use.
    struct ClearPending {
        std::atomic<bool>& flag;
        ~ClearPending() { flag.exchange(false); }
    } clearPending{mReadPending};
    mReadPending.exchange(true);

    if (ReadFile(mPipe.get(), buffer, length, nullptr, &overlapped.block)) return collectRead(overlapped);
    const DWORD error = GetLastError();
    if (isDisconnection(error)) return Error::Disconnected;
    // The first `capacity` bytes are in the buffer; the rest of the message is
    // what the next read returns.
    if (error == ERROR_MORE_DATA) return Error::OverflowOnRead;
    if (error != ERROR_IO_PENDING) return logg::logError(LOGG_HERE, windowsError(error), "Failed to read from client");

    auto outcome = waitForIo(overlapped, timeout);
    if (!outcome) {
        // The wait itself failed; the read is still cancelled and ended so it cannot fill the
        // buffer after return.
        cancelAndCollect(overlapped);
        return logg::logError(LOGG_HERE, outcome.error(), "Failed to wait during read");
    }
    switch (*outcome) {
    case WaitOutcome::Completed:
        return collectRead(overlapped);
    case WaitOutcome::Interrupted:
        // A message that slipped in before the cancellation is returned rather
        // than lost; the interrupt is then kept for the next wait.
        if (cancelAndCollect(overlapped)) {
            // The wait consumed the interrupt, so it is set again for the next wait.
            if (!SetEvent(mInterruptEvent.get())) failFast("Failed to set interrupt event");
            return collectRead(overlapped);
        }
        return Error::Interrupted;
    case WaitOutcome::TimedOut:
        // A message that arrived just as the time-out fell is returned instead of Error::Timeout.
        if (cancelAndCollect(overlapped)) return collectRead(overlapped);
        return Error::Timeout;
    case WaitOutcome::Unknown:
    default:
        cancelAndCollect(overlapped);
        return logg::logError(LOGG_HERE, std::error_code(0, std::system_category()), "Failed to wait during read");
    }
}

core::Result<void> OsPipeInterface::write(const void* buffer, std::size_t length, Timeout timeout) {
    if (!mPipe.valid() || !mWriteBlock) {
        return logg::logError(LOGG_HERE, make_error_code(Error::NotOpen), "Can't write to a pipe that is not open");
    }
    // Refused, unlike read's clamp, because casting the length to DWORD would drop its high bits.
    if (length > std::numeric_limits<DWORD>::max()) {
        return logg::logError(LOGG_HERE, make_error_code(Error::OverflowOnWrite), "Message too long for a pipe");
    }
    Overlapped& overlapped = *mWriteBlock;

    struct ClearPending {
        std::atomic<bool>& flag;
        ~ClearPending() { flag.exchange(false); }
    } clearPending{mWritePending};
    mWritePending.exchange(true);

    // Completed at once; no byte count is reported to the caller.
    if (WriteFile(mPipe.get(), buffer, static_cast<DWORD>(length), nullptr, &overlapped.block)) return {};
    const DWORD error = GetLastError();
    if (isDisconnection(error)) return Error::Disconnected;
    if (error != ERROR_IO_PENDING) return logg::logError(LOGG_HERE, windowsError(error), "Failed to write to client");

    auto outcome = waitForIo(overlapped, timeout);
    if (!outcome) {
        cancelAndCollect(overlapped);
        return logg::logError(LOGG_HERE, outcome.error(), "Failed to wait during write");
    }
    // A write that finished, on its own or just before it could be cancelled, may
    // have finished with an error (the peer went away): its result decides.
    switch (*outcome) {
    case WaitOutcome::Completed:
        return collectWrite(overlapped);
    case WaitOutcome::Interrupted:
        if (cancelAndCollect(overlapped)) {
            if (!SetEvent(mInterruptEvent.get())) failFast("Failed to set interrupt event");
            return collectWrite(overlapped);
        }
        return Error::Interrupted;
    case WaitOutcome::TimedOut:
        if (cancelAndCollect(overlapped)) return collectWrite(overlapped);
        logg::info("TIMEOUT ON WRITE");
        return Error::Timeout;
    case WaitOutcome::Unknown:
    default:
        cancelAndCollect(overlapped);
        return logg::logError(LOGG_HERE, std::error_code(0, std::system_category()), "Failed to wait during write");
    }
}

core::Result<std::size_t> OsPipeInterface::readWithHandle(void* buffer, std::size_t capacity,
                                                          const HandleDecoder& decoder,
                                                          utils::handle::UniqueHandle& handle, Timeout timeout) {
    // Errors from read, including the time-out and disconnection that read leaves unlogged, are
    // logged here.
    auto received = read(buffer, capacity, timeout);
    if (!received) return logg::logError(LOGG_HERE, received.error(), "Failed to read with handle");
    // The decoder sees only the bytes received; handle is replaced only when both the read and the
    // decoding succeed.
    auto decoded = decoder(static_cast<const std::uint8_t*>(buffer), *received);
    if (!decoded) return decoded.error();
    handle = std::move(*decoded);
    return received;
}

core::Result<void> OsPipeInterface::interrupt() {
    if (!mInterruptEvent.valid()) {
        return logg::logError(LOGG_HERE, make_error_code(Error::NotOpen), "Can't interrupt a pipe that is not open");
    }
    // Works with nothing in flight too: the auto-reset event stays set until the next wait
    // consumes it.
    if (!SetEvent(mInterruptEvent.get())) failFast("Failed to set interrupt event");
    return {};
}

void OsPipeInterface::finishOutstanding() noexcept {
    // Without a pipe handle CancelIoEx has nothing to act on.
    if (!mPipe.valid()) return;
    // exchange(false) clears each flag, so each block is cancelled at most once here.
    if (mReadPending.exchange(false) && mReadBlock) cancelAndCollect(*mReadBlock);
    if (mWritePending.exchange(false) && mWriteBlock) cancelAndCollect(*mWriteBlock);
}

core::Result<std::unique_ptr<OsAnonymousPipeInterface>> OsAnonymousPipeInterface::createClient(
    utils::handle::UniqueHandle handle) {
    auto pipe = std::make_unique<OsAnonymousPipeInterface>("-", kClientMode);
    // The handle is moved in before any check, so it is consumed whether or not creation succeeds.
    if (auto init = pipe->initAnonymousClient(std::move(handle)); !init) return init.error();
    return pipe;
}

core::Result<void> OsAnonymousPipeInterface::initAnonymousClient(utils::handle::UniqueHandle handle) {
    if (mode() != kClientMode) {
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation),
                              "Can't init non-anonymous client pipe as anonymous client pipe");
    }
    // Events first, as in initClient, so the blocks exist before the adopted pipe can be read or
    // written.
    if (auto events = createEvents(); !events) return events;
    return adoptHandle(std::move(handle));
}

}  // namespace utils::pipe
