#include "logg/log.h"

#include <cstdio>
#include <mutex>

#include "core/errors.h"
#include "logg/thread_id.h"

namespace logg {
namespace {

class DefaultLogHandler final : public LogHandler {
public:
    constexpr DefaultLogHandler() noexcept = default;
    void log(int, const char* text, std::size_t) override {
        // Line and newline in one write, so lines of different threads do not interleave.
        fmt::memory_buffer line;
        fmt::format_to(std::back_inserter(line), "{}\n", text);
        std::fwrite(line.data(), 1, line.size(), stderr);
        // The Windows C runtime buffers standard error that goes to a pipe or a
        // file: each line is handed on at once, so that none is lost or late.
        std::fflush(stderr);
    }
};

// Never destroyed: logging keeps working in every exit-time destructor.
union ImmortalDefault {
    DefaultLogHandler handler;
    constexpr ImmortalDefault() : handler() {}
    ~ImmortalDefault() {}
};
constinit ImmortalDefault gDefault;

// The current handler. Each line takes its own reference for as long as the
// handler runs, so that a handler replaced meanwhile is freed only after the
// calls still inside it have returned. The mutex guards only the copying of the
// pointer, never a call. Never destroyed, like the default.
struct CurrentHandler {
    std::mutex mutex;
    std::shared_ptr<LogHandler> handler{std::shared_ptr<LogHandler>(), &gDefault.handler};
};
CurrentHandler& current() {
    static auto* state = new CurrentHandler;
    return *state;
}

std::shared_ptr<LogHandler> currentHandler() {
    CurrentHandler& state = current();
    std::lock_guard lock(state.mutex);
    return state.handler;
}

class InternalErrorCategory final : public std::error_category {
public:
    constexpr InternalErrorCategory() noexcept = default;
    const char* name() const noexcept override { return "internal errors"; }
    std::string message(int value) const override {
        return value == 1 ? "an internal error occurred" : "(unrecognized internal error)";
    }
};
constinit const InternalErrorCategory gInternalCategory;

void finishAndEmit(Level level, fmt::memory_buffer& buffer) {
    buffer.push_back('\0');
    const std::shared_ptr<LogHandler> handler = currentHandler();
    handler->log(static_cast<int>(level), buffer.data(), buffer.size());
}

void appendPrefix(fmt::memory_buffer& out, SourceLocation where) {
    out.push_back('[');
    detail::appendThreadId(out);
    fmt::format_to(std::back_inserter(out), ":{}:{}] ", where.file, where.line);
}

}  // namespace

std::shared_ptr<LogHandler> setLogHandler(std::shared_ptr<LogHandler> handler) {
    // The default handler is held without a control block: it is never freed.
    if (!handler) handler = std::shared_ptr<LogHandler>(std::shared_ptr<LogHandler>(), &gDefault.handler);
    CurrentHandler& state = current();
    std::lock_guard lock(state.mutex);
    state.handler.swap(handler);
    return handler;
}

void emit(Level level, std::string_view text) {
    fmt::memory_buffer buffer;
    buffer.append(text.data(), text.data() + text.size());
    finishAndEmit(level, buffer);
}

namespace detail {
void emitFormatted(Level level, fmt::string_view format, fmt::format_args args) {
    fmt::memory_buffer buffer;
    fmt::vformat_to(std::back_inserter(buffer), format, args);
    finishAndEmit(level, buffer);
}
}  // namespace detail

std::error_code internalError() noexcept { return {1, gInternalCategory}; }

std::error_code logError(SourceLocation where, const std::error_code& code, std::string_view message) {
    fmt::memory_buffer buffer;
    appendPrefix(buffer, where);
    fmt::format_to(std::back_inserter(buffer), "{}: {}", message, code.message());
    finishAndEmit(Level::Error, buffer);
    return code;
}

std::error_code logInternalError(SourceLocation where, std::string_view message) {
    fmt::memory_buffer buffer;
    appendPrefix(buffer, where);
    buffer.append(message.data(), message.data() + message.size());
    finishAndEmit(Level::Error, buffer);
    return internalError();
}

}  // namespace logg
