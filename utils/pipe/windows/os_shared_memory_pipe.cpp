#include "utils/pipe/windows/os_shared_memory_pipe.h"

#include "logg/log.h"

namespace utils::pipe {

OsSharedMemoryPipe::OsSharedMemoryPipe() : OsPipeInterface("", kClientMode) {}
OsSharedMemoryPipe::~OsSharedMemoryPipe() = default;

core::Result<std::unique_ptr<OsSharedMemoryPipe>> OsSharedMemoryPipe::connectClient(
    utils::handle::UniqueHandle controlPipeHandle) {
    auto pipe = std::make_unique<OsSharedMemoryPipe>();
    if (auto connected = pipe->connect(std::move(controlPipeHandle)); !connected) return connected.error();
    return pipe;
}

std::size_t OsSharedMemoryPipe::maxMessageSize() const { return kSharedMemoryMaxMessageSize; }

core::Result<void> OsSharedMemoryPipe::connect(utils::handle::UniqueHandle) {
    return logg::logError(LOGG_HERE, make_error_code(Error::NotOpen), "Shared memory pipes are not available yet");
}

core::Result<std::size_t> OsSharedMemoryPipe::read(void*, std::size_t, Timeout) { return Error::NotOpen; }
core::Result<void> OsSharedMemoryPipe::write(const void*, std::size_t, Timeout) { return Error::NotOpen; }

}  // namespace utils::pipe
