/*
 * Pipe sends each operation to whichever of its two back ends its constructor set. read, write and
 * maxMessageSize go through the shared base pointer from active(). readWithHandle and interrupt
 * exist only on the named-pipe back end and are refused on the shared-memory one. A Pipe with
 * neither back end set fails every operation with a logged Error::NotOpen. The two factory
 * functions build a back end, run its connect step, and wrap it in a Pipe only on success.
 */
#include "utils/pipe/pipe.h"

#include "logg/log.h"
#include "utils/pipe/windows/os_pipe_interface.h"
#include "utils/pipe/windows/os_shared_memory_pipe.h"

namespace utils::pipe {

Pipe::Pipe(std::unique_ptr<OsPipeInterface> osPipe) : mOsPipe(std::move(osPipe)) {}
Pipe::Pipe(std::unique_ptr<OsSharedMemoryPipe> sharedMemoryPipe) : mSharedMemoryPipe(std::move(sharedMemoryPipe)) {}
Pipe::~Pipe() = default;

namespace {
// The caller passes its own location, so the log line names the operation that found no pipe.
std::error_code notOpen(logg::SourceLocation where) {
    return logg::logError(where, make_error_code(Error::NotOpen), "Pipe holds no open pipe");
}
}  // namespace

// Both implementations share the base's virtual read, write and size.
OsPipeInterface* Pipe::active() const {
    if (mOsPipe) return mOsPipe.get();
    return mSharedMemoryPipe.get();
}

std::size_t Pipe::maxMessageSize() const {
    const OsPipeInterface* pipe = active();
    // Gives 0 when nothing is open, so a caller that sizes buffers from it gets zero rather than a
    // failure.
    return pipe ? pipe->maxMessageSize() : 0;
}

core::Result<std::size_t> Pipe::read(void* buffer, std::size_t capacity, Timeout timeout) {
    OsPipeInterface* pipe = active();
    if (!pipe) return notOpen(LOGG_HERE);
    return pipe->read(buffer, capacity, timeout);
}

core::Result<void> Pipe::write(const void* buffer, std::size_t length, Timeout timeout) {
    OsPipeInterface* pipe = active();
    if (!pipe) return notOpen(LOGG_HERE);
    return pipe->write(buffer, length, timeout);
}

core::Result<std::size_t> Pipe::transact(const void* writeBuffer, std::size_t writeLength, void* readBuffer,
                                         std::size_t readCapacity, Timeout timeout) {
    // A failed write returns before any read, so no reply is awaited for a request that was never
    // sent; with readCapacity 0 the write's success alone is the result, reported as 0 bytes.
    if (auto written = write(writeBuffer, writeLength, timeout); !written) return written.error();
    if (readCapacity == 0) return std::size_t{0};
    return read(readBuffer, readCapacity, timeout);
}

core::Result<std::size_t> Pipe::readWithHandle(void* buffer, std::size_t capacity, const HandleDecoder& decoder,
                                               utils::handle::UniqueHandle& handle, Timeout timeout) {
    // The named-pipe back end is checked first; only when neither back end is set is the failure
    // NotOpen rather than InvalidOperation.
    if (!mOsPipe) {
        if (!mSharedMemoryPipe) return notOpen(LOGG_HERE);
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation),
                              "Can't call readWithHandle() on shared memory pipe");
    }
    return mOsPipe->readWithHandle(buffer, capacity, decoder, handle, timeout);
}

core::Result<void> Pipe::interrupt() {
    if (!mOsPipe) {
        if (!mSharedMemoryPipe) return notOpen(LOGG_HERE);
        return logg::logError(LOGG_HERE, make_error_code(Error::InvalidOperation),
                              "Can't call interrupt() on shared memory pipe");
    }
    return mOsPipe->interrupt();
}

std::string makePipePath(const std::string& name) { return "\\\\.\\pipe\\" + name; }

core::Result<std::unique_ptr<Pipe>> createOsPipe(const std::string& name, Timeout timeout) {
    auto os = std::make_unique<OsPipeInterface>(makePipePath(name), kClientMode);
    if (auto init = os->initClient(timeout); !init) {
        // AddressNotFound is passed up unlogged, so a caller probing for a pipe that does not
        // exist gets no error line; every other failure gets one.
        if (init.error() == make_error_code(Error::AddressNotFound)) return init.error();
        return logg::logError(LOGG_HERE, init.error(), "Failed to create OS pipe");
    }
    return std::make_unique<Pipe>(std::move(os));
}

core::Result<std::unique_ptr<Pipe>> connectSharedMemoryPipe(utils::handle::UniqueHandle controlPipeHandle) {
    // The handle is moved in here, so the caller's copy is gone whether or not connecting works.
    auto shm = OsSharedMemoryPipe::connectClient(std::move(controlPipeHandle));
    if (!shm) return logg::logError(LOGG_HERE, shm.error(), "Failed to connect shared memory pipe");
    return std::make_unique<Pipe>(std::move(*shm));
}

}  // namespace utils::pipe
