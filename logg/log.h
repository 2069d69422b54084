// The process-wide log sink and the failure-reporting idiom.
//
// Every line goes through one LogHandler. The default handler writes the line and
// a newline to standard error; it is never destroyed, so exit-time destructors
// may log. Failures are reported once, where they are detected, with
// logError/logInternalError, which write "[thread:file:line] message: text" and
// hand the code back to the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// The core API only: the formatting itself is compiled once, in the {fmt}
// library. <fmt/format.h> would compile all of it again in every file that logs.
#include <fmt/core.h>

#include "core/result.h"

namespace logg {

enum class Level : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

class LogHandler {
public:
    // One finished, NUL-terminated line; size counts the characters and the NUL.
    virtual void log(int level, const char* text, std::size_t size) = 0;
    virtual ~LogHandler() = default;
};

struct SourceLocation {
    const char* file;
    int line;
};

#define LOGG_HERE (::logg::SourceLocation{__FILE__, __LINE__})

// Replaces the process-wide handler and returns the one it replaces (the default
// handler is returned as a non-owning pointer). Lines already inside the old
// handler finish there, and keep it alive until they have. Meant for tests and
// embedders.
std::shared_ptr<LogHandler> setLogHandler(std::shared_ptr<LogHandler> handler);

// Hands one formatted line (without NUL) to the current handler.
void emit(Level level, std::string_view text);

namespace detail {
void emitFormatted(Level level, fmt::string_view format, fmt::format_args args);
}  // namespace detail

template <typename... Args>
void log(Level level, fmt::format_string<Args...> format, Args&&... args) {
    detail::emitFormatted(level, format, fmt::make_format_args(args...));
}
template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
    detail::emitFormatted(Level::Debug, format, fmt::make_format_args(args...));
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    detail::emitFormatted(Level::Info, format, fmt::make_format_args(args...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
    detail::emitFormatted(Level::Warning, format, fmt::make_format_args(args...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    detail::emitFormatted(Level::Error, format, fmt::make_format_args(args...));
}

// "[thread:file:line] message: code text" at level 3; returns the code.
std::error_code logError(SourceLocation where, const std::error_code& code, std::string_view message);
// "[thread:file:line] message" at level 3; returns internal error 1.
std::error_code logInternalError(SourceLocation where, std::string_view message);

template <typename... Args>
std::error_code logErrorFmt(SourceLocation where, const std::error_code& code, fmt::format_string<Args...> format,
                            Args&&... args) {
    return logError(where, code, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
std::error_code logInternalErrorFmt(SourceLocation where, fmt::format_string<Args...> format, Args&&... args) {
    return logInternalError(where, fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
std::error_code logResultError(SourceLocation where, const core::Result<T>& result, std::string_view message) {
    return logError(where, result.error(), message);
}

// The code logInternalError returns: value 1 of the "internal errors" category.
std::error_code internalError() noexcept;

}  // namespace logg

// A std::error_code prints as category name, a colon and the value.
template <>
struct fmt::formatter<std::error_code> : fmt::formatter<fmt::string_view> {
    template <typename Ctx>
    auto format(const std::error_code& code, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}:{}", code.category().name(), code.value());
    }
};
