/*
 * Writes the calling thread's OS thread id, in decimal, into a log line's prefix.
 */
#include <windows.h>

#include "logg/thread_id.h"

namespace logg::detail {
void appendThreadId(fmt::memory_buffer& out) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned long>(GetCurrentThreadId()));
}
}  // namespace logg::detail
