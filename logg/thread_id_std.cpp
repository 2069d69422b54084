/*
 * Writes the calling thread's std::thread::id, as its stream operator prints it, into a log line's
 * prefix.
 */
#include <sstream>
#include <thread>

#include "logg/thread_id.h"

namespace logg::detail {
void appendThreadId(fmt::memory_buffer& out) {
    std::ostringstream text;
    text << std::this_thread::get_id();
    const std::string s = text.str();
    out.append(s.data(), s.data() + s.size());
}
}  // namespace logg::detail
