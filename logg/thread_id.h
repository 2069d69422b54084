// The id of the calling thread as log lines show it: on Windows the OS thread
// id, which debuggers and the service show too.
#pragma once

#include <fmt/format.h>

namespace logg::detail {
void appendThreadId(fmt::memory_buffer& out);
}
