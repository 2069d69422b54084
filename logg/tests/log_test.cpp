/*
 * Checks what reaches the log handler: each line's text, level and size, the codes the failure
 * helpers return, and what the default handler writes to standard error. Each test logs and then
 * reads the lines that testsupport::LogCapture recorded. The expected "[thread:file:line] " prefix
 * is built with threadIdText, which must match appendThreadId on each platform.
 */
#include "logg/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/errors.h"
#include "testsupport/log_capture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sstream>
#include <thread>
#endif

namespace {

// Gives the thread id the way this platform's appendThreadId writes it: the OS thread id on
// Windows, the stream text of std::thread::id elsewhere.
std::string threadIdText() {
#ifdef _WIN32
    return std::to_string(GetCurrentThreadId());
#else
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
#endif
}

TEST(Logging, LogErrorLineAndResult) {
    testsupport::LogCapture capture;
    const std::error_code in = utils::pipe::Error::Disconnected;
    const std::error_code out = logg::logError({"a/b", 90}, in, "Failed to read");
    EXPECT_EQ(out, in);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    const std::string expected = "[" + threadIdText() + ":a/b:90] Failed to read: Disconnected";
    EXPECT_EQ(lines[0].text, expected);
    // The size the handler gets counts the NUL that finishAndEmit appends, so it is one more than
    // the text length.
    EXPECT_EQ(lines[0].size, expected.size() + 1);
}

TEST(Logging, InternalErrorLineAndCode) {
    testsupport::LogCapture capture;
    const std::error_code code = logg::logInternalError({"x.cpp", 7}, "no way");
    EXPECT_EQ(code.value(), 1);
    EXPECT_STREQ(code.category().name(), "internal errors");
    EXPECT_EQ(code.message(), "an internal error occurred");
    // Any value other than 1 gets the fallback message; 2 is just one such value.
    EXPECT_EQ(std::error_code(2, code.category()).message(), "(unrecognized internal error)");
    EXPECT_EQ(code, logg::internalError());
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "[" + threadIdText() + ":x.cpp:7] no way");
}

TEST(Logging, FormattedVariantsAndLevels) {
    testsupport::LogCapture capture;
    logg::logErrorFmt({"f", 1}, std::make_error_code(std::errc::invalid_argument), "bad {} of {:#x}", "size", 16);
    logg::logInternalErrorFmt({"f", 2}, "count {}", 9);
    logg::debug("Connected unicast pipe");
    logg::info("SDR Read Error : {:#x}", 0x2a);
    logg::warning("Failed to interrupt : {}", std::error_code(utils::pipe::Error::Disconnected));
    logg::error("Service reports error : {:#x}", std::uint16_t{3});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 6u);
    const std::string tid = threadIdText();
    // With "{:#x}", 16 prints as "0x10". The code's text here comes from code.message(), not from
    // the error_code formatter.
    EXPECT_EQ(lines[0].text, "[" + tid + ":f:1] bad size of 0x10: " + std::make_error_code(std::errc::invalid_argument).message());
    EXPECT_EQ(lines[1].text, "[" + tid + ":f:2] count 9");
    // The last four lines carry levels 0 to 3, the values of Level. Only the warning shows the
    // error_code formatter, which prints the category name, a colon and the value.
    const struct {
        int level;
        const char* text;
    } plain[] = {{0, "Connected unicast pipe"},
                 {1, "SDR Read Error : 0x2a"},
                 {2, "Failed to interrupt : Pipe:6"},
                 {3, "Service reports error : 0x3"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[2 + i].level, plain[i].level);
        EXPECT_EQ(lines[2 + i].text, plain[i].text);
    }
}

TEST(Logging, LongLinesArriveWhole) {
    testsupport::LogCapture capture;
    // This line is longer than the memory_buffer's inline storage, yet it must still reach the
    // handler in one call, with its full length.
    const std::string longText(1300, 'q');
    logg::info("{}", longText);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, longText);
    EXPECT_EQ(capture.lines()[0].size, longText.size() + 1);
}

TEST(Logging, ResultErrorOfValueLogsSystemZero) {
    testsupport::LogCapture capture;
    // A Result that holds a value still logs; its error() is the zero system code, which
    // logResultError hands back.
    core::Result<int> good(4);
    const std::error_code code = logg::logResultError({"r", 3}, good, "unexpected");
    EXPECT_EQ(code, std::error_code(0, std::system_category()));
    EXPECT_EQ(capture.texts().at(0),
              "[" + threadIdText() + ":r:3] unexpected: " + std::system_category().message(0));
}

TEST(Logging, DefaultHandlerWritesLineAndNewlineToStderr) {
    // The same text arrives for every level, because the default handler ignores the level it is
    // given.
    for (int level : {0, 1, 3}) {
        testing::internal::CaptureStderr();
        logg::log(static_cast<logg::Level>(level), "Client connected");
        std::fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Client connected\n");
    }
}

// The default handler is never destroyed: an exit-time destructor may still log.
struct LogsAtExit {
    ~LogsAtExit() { logg::info("exit-time line"); }
} gLogsAtExit;

}  // namespace
