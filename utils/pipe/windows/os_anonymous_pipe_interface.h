// utils::pipe::OsAnonymousPipeInterface: a pipe whose connected handle was handed
// over by a peer (duplicated into this process) rather than opened by name. It
// behaves exactly like the named-pipe client once adopted; the handle must be a
// pipe end opened for overlapped I/O that can read in message mode.
#pragma once

#include <memory>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"
#include "utils/pipe/windows/os_pipe_interface.h"

namespace utils::pipe {

class OsAnonymousPipeInterface : public OsPipeInterface {
public:
    OsAnonymousPipeInterface(std::string name, std::uint8_t mode) : OsPipeInterface(std::move(name), mode) {}

    // Name "-", client mode, adopting the handle. The handle is consumed either way.
    static core::Result<std::unique_ptr<OsAnonymousPipeInterface>> createClient(utils::handle::UniqueHandle handle);

    // Takes ownership of the handle (closed on failure).
    core::Result<void> initAnonymousClient(utils::handle::UniqueHandle handle);
};

}  // namespace utils::pipe
