// The named-pipe client and the adopted pipe handle, against stand-in server
// instances through real Win32 pipes.
#include "utils/pipe/windows/os_pipe_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "standins/pipes/child_process.h"
#include "standins/pipes/pipe_end.h"
#include "testsupport/log_capture.h"
#include "utils/pipe/pipe.h"
#include "utils/pipe/windows/os_anonymous_pipe_interface.h"
#include "utils/pipe/windows/tests/test_names.h"

namespace {

using namespace std::chrono_literals;
using standins::pipes::PipeEnd;
using utils::handle::UniqueHandle;
using utils::pipe::Error;
using Clock = std::chrono::steady_clock;

// Copies exactly size bytes, so unterminated buffers and embedded zeros compare correctly in the
// expectations.
std::string text(const std::uint8_t* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// One server instance and one connected client Pipe.
struct Connection {
    // A fresh name for each connection keeps tests from reaching another test's instances.
    std::string name = pipetest::uniquePipeName("msg");
    std::unique_ptr<PipeEnd> server;
    std::unique_ptr<utils::pipe::Pipe> client;

    // The order matters: the server instance must exist before createOsPipe can open the name, and
    // server->connect then completes the server's side. Any failing step throws, which gtest
    // reports as a failure of the test that built the Connection.
    Connection() {
        auto instance = standins::pipes::createServerInstance(name, 1, true);
        if (!instance) throw std::runtime_error("server instance");
        server = std::make_unique<PipeEnd>(std::move(*instance));
        auto pipe = utils::pipe::createOsPipe(name, 1000ms);
        if (!pipe) throw std::runtime_error("client: " + pipe.error().message());
        client = std::move(*pipe);
        if (!server->connect(1000)) throw std::runtime_error("connect");
    }
    // ASSERT_TRUE here only returns from this member function, not from the calling test.
    void serverSends(const std::string& message) { ASSERT_TRUE(server->write(message.data(), message.size(), 1000)); }
};

// Covers both an empty Timeout and 100 ms: a name with no instance must fail with AddressNotFound
// and its message text, with no log line either way.
TEST(OsPipe, MissingPipeIsAddressNotFoundWithoutALogLine) {
    testsupport::LogCapture log;
    for (utils::pipe::Timeout timeout : {utils::pipe::Timeout{}, utils::pipe::Timeout{100ms}}) {
        auto pipe = utils::pipe::createOsPipe(pipetest::uniquePipeName("absent"), timeout);
        ASSERT_FALSE(pipe);
        EXPECT_EQ(pipe.error(), Error::AddressNotFound);
        EXPECT_EQ(pipe.error().message(), "Address not found");
    }
    EXPECT_TRUE(log.lines().empty());
}

// The single instance is taken by the first client, so the second waits its 100 ms and gets the
// raw Windows semaphore time-out, logged exactly once.
TEST(OsPipe, BusyInstancesTimeOutWithTheWindowsError) {
    const std::string name = pipetest::uniquePipeName("busy");
    auto instance = standins::pipes::createServerInstance(name, 1, true);
    ASSERT_TRUE(instance);
    PipeEnd server(std::move(*instance));
    auto first = utils::pipe::createOsPipe(name, 1000ms);
    ASSERT_TRUE(first);
    testsupport::LogCapture log;
    auto second = utils::pipe::createOsPipe(name, 100ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::error_code(ERROR_SEM_TIMEOUT, std::system_category()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("Failed to create OS pipe"));
}

// Up to three instances share the name, and only the first is created with the first-instance
// flag. Each client opens the name right after an instance is added, so it gets the one free
// instance, and instance i's message reaches client i.
TEST(OsPipe, SeveralInstancesServeSeveralClients) {
    const std::string name = pipetest::uniquePipeName("multi");
    std::vector<std::unique_ptr<PipeEnd>> instances;
    std::vector<std::unique_ptr<utils::pipe::Pipe>> clients;
    for (int i = 0; i < 3; ++i) {
        auto instance = standins::pipes::createServerInstance(name, 3, i == 0);
        ASSERT_TRUE(instance);
        instances.push_back(std::make_unique<PipeEnd>(std::move(*instance)));
        auto client = utils::pipe::createOsPipe(name, 1000ms);
        ASSERT_TRUE(client);
        clients.push_back(std::move(*client));
    }
    for (int i = 0; i < 3; ++i) {
        const std::string message = "to " + std::to_string(i);
        ASSERT_TRUE(instances[i]->write(message.data(), message.size(), 1000));
        std::uint8_t buffer[64];
        auto got = clients[i]->read(buffer, sizeof buffer, 1000ms);
        ASSERT_TRUE(got);
        EXPECT_EQ(text(buffer, *got), message);
    }
}

TEST(OsPipe, LongMessagesOverflowAndNothingIsLostOrMerged) {
    Connection c;
    // The named-pipe client reports 16384 bytes whatever the server instance's buffers are.
    EXPECT_EQ(c.client->maxMessageSize(), 16384u);
    const std::string twenty = "abcdefghijklmnopqrst";
    const std::string messages[] = {twenty, "short", std::string(40, 'x') + "END", "last"};
    for (const auto& m : messages) c.serverSends(m);

    // Read everything back 16 bytes at a time: every overflow carries on with the
    // same message, and each message ends where it ended.
    testsupport::LogCapture log;
    std::vector<std::string> reassembled;
    std::string current;
    // Example: the 20-byte message takes two reads, 16 bytes as OverflowOnRead and then 4 as
    // success. The 43-byte one takes 16, 16, then 11.
    while (reassembled.size() < std::size(messages)) {
        std::uint8_t buffer[16];
        auto got = c.client->read(buffer, sizeof buffer, 1000ms);
        if (!got) {
            ASSERT_EQ(got.error(), Error::OverflowOnRead);
            EXPECT_EQ(got.error().message(), "Overflow on read");
            // An overflowed read is taken to have filled the whole buffer, so all 16 bytes are
            // appended.
            current += text(buffer, sizeof buffer);
            continue;
        }
        current += text(buffer, *got);
        reassembled.push_back(current);
        current.clear();
    }
    EXPECT_EQ(reassembled, std::vector<std::string>(std::begin(messages), std::end(messages)));
    // Overflow must not be logged, because reading a long message in pieces is expected use.
    EXPECT_TRUE(log.lines().empty()) << "overflow is normal flow";
}

TEST(OsPipe, TimeoutThenTheMessageArrivesInWhicheverBufferIsGiven) {
    Connection c;
    // The first buffer is filled with 0xCC so that a timed-out read completing later into it would
    // show.
    std::vector<std::uint8_t> first(64, 0xCC), second(64, 0);
    auto timedOut = c.client->read(first.data(), first.size(), 100ms);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), Error::Timeout);
    EXPECT_EQ(timedOut.error().message(), "Timeout");
    c.serverSends("late");
    auto got = c.client->read(second.data(), second.size(), 1000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(second.data(), *got), "late");
    EXPECT_EQ(first, std::vector<std::uint8_t>(64, 0xCC)) << "the timed-out read must not complete later";
}

TEST(OsPipe, InterruptWakesABlockedReadAtOnceAndLeavesNoTrace) {
    Connection c;
    std::uint8_t buffer[64];
    // A nullopt timeout means the read waits without limit; only interrupt can end it here.
    auto blocked = std::async(std::launch::async, [&] { return c.client->read(buffer, sizeof buffer, std::nullopt); });
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    ASSERT_TRUE(c.client->interrupt());
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, 1000ms);
    auto result = blocked.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::Interrupted);

    // The next read waits normally: first for nothing, then for a message.
    auto quiet = c.client->read(buffer, sizeof buffer, 100ms);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), Error::Timeout);
    c.serverSends("after");
    auto got = c.client->read(buffer, sizeof buffer, 1000ms);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(text(buffer, *got), "after");
}

// The interrupt is set while a message is already waiting. The read that finds the message returns
// it, and the still-pending interrupt then ends the next wait early, despite its 5 s timeout.
TEST(OsPipe, AnInterruptWithoutAWaitEndsTheNextWaitOnly) {
    Connection c;
    std::uint8_t buffer[64];
    // A message already waiting completes at once and leaves the interrupt set.
    c.serverSends("ready");
    ASSERT_TRUE(c.client->interrupt());
    auto ready = c.client->read(buffer, sizeof buffer, 1000ms);
    ASSERT_TRUE(ready);
    EXPECT_EQ(text(buffer, *ready), "ready");

    const auto start = Clock::now();
    auto interrupted = c.client->read(buffer, sizeof buffer, 5000ms);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error(), Error::Interrupted);
    EXPECT_LT(Clock::now() - start, 1000ms);

    // The third read waits its full 100 ms, so the interrupt ended exactly one wait.
    auto waited = c.client->read(buffer, sizeof buffer, 100ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), Error::Timeout);
}

TEST(OsPipe, PeerClosingIsDisconnected) {
    // Covers both closing the server handle and disconnecting the instance; a read blocked at that
    // moment, and the write and transact after it, must all report Disconnected.
    for (bool closeOutright : {true, false}) {
        Connection c;
        std::uint8_t buffer[64];
        auto blocked = std::async(std::launch::async, [&] { return c.client->read(buffer, sizeof buffer, 5000ms); });
        std::this_thread::sleep_for(50ms);
        if (closeOutright) {
            c.server->close();
        } else {
            c.server->disconnect();
        }
        auto result = blocked.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::Disconnected) << result.error().message();
        EXPECT_EQ(result.error().message(), "Disconnected");
        auto written = c.client->write("x", 1, 1000ms);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), Error::Disconnected);
        // A request that cannot be written is not followed by a read.
        auto transacted = c.client->transact("x", 1, buffer, sizeof buffer, 1000ms);
        ASSERT_FALSE(transacted);
        EXPECT_EQ(transacted.error(), Error::Disconnected);
    }
}

// Writes messages nobody reads until the pipe's buffer is full and a write has
// to wait (and times out); the messages that were taken, in order.
std::vector<std::string> fillUntilWritesWait(Connection& c, core::Result<void>& last) {
    std::vector<std::string> written;
    last = {};
    for (int n = 0; n < 64 && last.ok(); ++n) {
        // Each message is 8000 copies of one letter followed by its index; for example n = 27
        // gives 8000 'b' then "27", so all 64 possible messages differ.
        std::string message(8000, static_cast<char>('a' + n % 26));
        message += std::to_string(n);
        // The loop stops at the first write that fails, normally a 100 ms timeout once the server
        // stops taking data; that result is left in last.
        last = c.client->write(message.data(), message.size(), 100ms);
        if (last) written.push_back(message);
    }
    return written;
}

TEST(OsPipe, AWriteThatCannotBeTakenTimesOutAndLeavesWholeMessages) {
    Connection c;
    testsupport::LogCapture log;
    core::Result<void> result;
    const std::vector<std::string> written = fillUntilWritesWait(c, result);
    ASSERT_FALSE(result) << "the pipe never filled up";
    // The write that timed out must log one level-1 line, and that line must be the last one
    // logged.
    EXPECT_EQ(result.error(), Error::Timeout);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "TIMEOUT ON WRITE");
    EXPECT_EQ(log.lines().back().level, 1);

    // What arrives is every completed message, whole and in order; the timed-out
    // one arrives whole or not at all.
    std::size_t next = 0;
    for (;;) {
        auto message = c.server->readMessage(200);
        if (!message) break;
        const std::string got(message->begin(), message->end());
        // The messages that were reported written must arrive first and in order. Any later
        // message must be the timed-out one, arriving at full length.
        if (next < written.size()) {
            EXPECT_EQ(got, written[next]) << "message " << next;
        } else {
            EXPECT_EQ(got.size(), written.back().size()) << "a partial message arrived";
        }
        ++next;
    }
    // More may arrive than were reported written, never fewer.
    EXPECT_GE(next, written.size());
}

TEST(OsPipe, AnInterruptedWriteFailsAndLeavesTheOthersWhole) {
    Connection c;
    testsupport::LogCapture log;
    core::Result<void> full;
    const std::vector<std::string> written = fillUntilWritesWait(c, full);
    ASSERT_FALSE(full) << "the pipe never filled up";
    // Its content differs from every message the helper writes, so the loop below can tell it
    // apart.
    const std::string blocked(8000, '!');
    auto writing = std::async(std::launch::async,
                              [&] { return c.client->write(blocked.data(), blocked.size(), std::nullopt); });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(c.client->interrupt());
    ASSERT_EQ(writing.wait_for(2s), std::future_status::ready);
    auto result = writing.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::Interrupted);

    // Everything taken arrives whole; the interrupted message does not arrive.
    std::size_t next = 0;
    // next counts every message read; the loop ends at the first read that finds nothing within
    // 200 ms.
    for (auto message = c.server->readMessage(200); message; message = c.server->readMessage(200), ++next) {
        const std::string got(message->begin(), message->end());
        ASSERT_NE(got, blocked) << "the interrupted write was sent";
        if (next < written.size()) {
            EXPECT_EQ(got, written[next]) << "message " << next;
        }
    }
    EXPECT_GE(next, written.size());
    // After an interrupted write the pipe still writes, and the server receives exactly "after".
    ASSERT_TRUE(c.client->write("after", 5, 1000ms));
    auto after = c.server->readMessage(1000);
    ASSERT_TRUE(after);
    EXPECT_EQ(std::string(after->begin(), after->end()), "after");
}

// A write that waits while the peer goes away fails with Disconnected, whether
// the peer goes during the wait or just as the wait times out; it never
// succeeds, since the message never reached anybody.
TEST(OsPipe, AWriteWhoseReaderGoesAwayIsDisconnected) {
    testsupport::LogCapture log;
    int disconnected = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Connection c;
        core::Result<void> full;
        (void)fillUntilWritesWait(c, full);
        ASSERT_FALSE(full) << "the pipe never filled up";
        // Half the rounds close well inside the write's time-out, the others
        // around the moment it runs out.
        const auto timeout = round % 2 ? 2000ms : 40ms;
        const auto closeAfter = round % 2 ? 50ms : std::chrono::milliseconds(30 + round % 5 * 5);
        const std::string message(8000, '?');
        auto writing =
            std::async(std::launch::async, [&] { return c.client->write(message.data(), message.size(), timeout); });
        std::this_thread::sleep_for(closeAfter);
        c.server->close();
        ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
        auto result = writing.get();
        ASSERT_FALSE(result) << "a write nobody received was reported as sent";
        if (round % 2) {
            EXPECT_EQ(result.error(), Error::Disconnected) << result.error().message();
        } else {
            EXPECT_TRUE(result.error() == Error::Disconnected || result.error() == Error::Timeout)
                << result.error().message();
        }
        disconnected += result.error() == Error::Disconnected;
        // The pipe stays usable for what a caller does next: it learns the peer has gone.
        EXPECT_EQ(c.client->write("x", 1, 100ms).error(), Error::Disconnected);
    }
    // The twelve odd rounds alone give 12 Disconnected results when each of them passes.
    EXPECT_GE(disconnected, 12);
    // No line may reach level 3, whatever the order in which the two events fell.
    for (const auto& line : log.lines()) EXPECT_LT(line.level, 3) << line.text;
}

TEST(OsPipe, TransactWritesAndReadsOneReply) {
    Connection c;
    // The server thread echoes the request back with "re:" in front and returns what it read, so
    // the test checks both directions.
    auto server = std::async(std::launch::async, [&] {
        auto request = c.server->readMessage(2000);
        if (!request) return std::string("no request");
        const std::string reply = "re:" + std::string(request->begin(), request->end());
        (void)c.server->write(reply.data(), reply.size(), 1000);
        return std::string(request->begin(), request->end());
    });
    std::uint8_t buffer[64];
    auto got = c.client->transact("ping", 4, buffer, sizeof buffer, 2000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(buffer, *got), "re:ping");
    EXPECT_EQ(server.get(), "ping");

    // Capacity 0: written, nothing read; the reply stays for the next read.
    auto echo = std::async(std::launch::async, [&] {
        auto request = c.server->readMessage(2000);
        (void)c.server->write("kept", 4, 1000);
        return request.ok();
    });
    // With capacity 0 and a null buffer, transact only writes and returns 0. The server's reply is
    // left queued for the read that follows.
    auto none = c.client->transact("quiet", 5, nullptr, 0, 2000ms);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    ASSERT_TRUE(echo.get());
    auto kept = c.client->read(buffer, sizeof buffer, 1000ms);
    ASSERT_TRUE(kept);
    EXPECT_EQ(text(buffer, *kept), "kept");
}

TEST(OsPipe, ReadWithHandleKeepsTheCallersHandleOnFailure) {
    Connection c;
    testsupport::LogCapture log;
    HANDLE original = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle handle(original, UniqueHandle::NullIsInvalid);
    std::uint8_t buffer[64];

    int calls = 0;
    // This decoder always fails and counts its calls, so the test can tell whether readWithHandle
    // reached it.
    const utils::pipe::HandleDecoder refusing = [&](const std::uint8_t*, std::size_t) -> core::Result<UniqueHandle> {
        ++calls;
        return std::errc::invalid_argument;
    };
    auto timedOut = c.client->readWithHandle(buffer, sizeof buffer, refusing, handle, 50ms);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), Error::Timeout);
    // A failed read must not call the decoder, yet it is still logged under "Failed to read with
    // handle".
    EXPECT_EQ(calls, 0) << "the decoder is not called when the read fails";
    EXPECT_TRUE(log.contains("Failed to read with handle"));

    c.serverSends("carries nothing");
    auto refused = c.client->readWithHandle(buffer, sizeof buffer, refusing, handle, 1000ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::invalid_argument);
    EXPECT_EQ(calls, 1);
    // A refusing decoder leaves the caller's handle as it was, not reset and not closed.
    EXPECT_EQ(handle.get(), original);

    // A decoder that succeeds replaces (and closes) what the caller held.
    HANDLE replacement = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c.serverSends("carries one");
    const utils::pipe::HandleDecoder giving = [&](const std::uint8_t* bytes, std::size_t size) -> core::Result<UniqueHandle> {
        EXPECT_EQ(text(bytes, size), "carries one");
        return UniqueHandle(replacement, UniqueHandle::NullIsInvalid);
    };
    auto got = c.client->readWithHandle(buffer, sizeof buffer, giving, handle, 1000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 11u);
    EXPECT_EQ(handle.get(), replacement);
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, which shows the original event was released
    // when its handle was replaced.
    EXPECT_FALSE(GetHandleInformation(original, &flags)) << "the replaced handle is closed";
}

TEST(OsPipe, HandleSentByAnotherProcessArrivesUsable) {
    const std::string name = pipetest::uniquePipeName("handle");
    // The helper process is given this process's id and the pipe name, and prints "ready" once its
    // server instance is listening.
    auto child = standins::pipes::ChildProcess::start(
        pipetest::helperPath(), L"handle " + std::to_wstring(GetCurrentProcessId()) + L" " +
                                    std::wstring(name.begin(), name.end()));
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_EQ(child->readLine(10000), "ready");
    auto pipe = utils::pipe::createOsPipe(name, 5000ms);
    ASSERT_TRUE(pipe) << pipe.error().message();

    const utils::pipe::HandleDecoder decoder = [](const std::uint8_t* bytes,
                                                  std::size_t size) -> core::Result<UniqueHandle> {
        if (size < 8) return std::errc::invalid_argument;
        std::uint64_t value = 0;
        // The first 8 bytes are read least significant first: bytes 34 12 00 00 00 00 00 00 give
        // the value 0x1234.
        for (int b = 7; b >= 0; --b) value = value << 8 | bytes[b];
        return UniqueHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), UniqueHandle::NullIsInvalid);
    };
    UniqueHandle mapping;
    std::uint8_t buffer[64];
    auto got = (*pipe)->readWithHandle(buffer, sizeof buffer, decoder, mapping, 10000ms);
    ASSERT_TRUE(got) << got.error().message();
    // Bytes 8 to 11 of the message follow the handle value and must read "map!".
    EXPECT_EQ(text(buffer + 8, 4), "map!");
    ASSERT_TRUE(mapping.valid());
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr) << GetLastError();
    EXPECT_STREQ(static_cast<const char*>(view), "mapped by the peer");
    UnmapViewOfFile(view);
    // Writing "done" lets the helper finish, and its exit code must be 0.
    ASSERT_TRUE((*pipe)->write("done", 4, 1000ms));
    EXPECT_EQ(child->wait(10000), 0u);
}

TEST(OsPipe, DestroyingWithAReadOutstandingIsPromptAndLeavesNothingBehind) {
    // Buffers stay alive after each pipe is gone, so that a late completion into
    // them would show.
    std::vector<std::vector<std::uint8_t>> buffers;
    for (int round = 0; round < 100; ++round) {
        Connection c;
        buffers.emplace_back(32, 0xAB);
        auto& buffer = buffers.back();
        const auto start = Clock::now();
        if (round % 2 == 0) {
            // A reader blocked without a time-out, woken and then dropped, as an
            // owner does on shutdown.
            auto blocked = std::async(std::launch::async,
                                      [&] { return c.client->read(buffer.data(), buffer.size(), std::nullopt); });
            std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(c.client->interrupt());
            ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
            EXPECT_EQ(blocked.get().error(), Error::Interrupted);
        } else {
            // The odd rounds destroy the pipe right after a read that timed out after 1 ms.
            EXPECT_EQ(c.client->read(buffer.data(), buffer.size(), 1ms).error(), Error::Timeout);
        }
        c.client.reset();
        // A destruction that waited for the read would wait for ever (or for the
        // server); a loaded two-core machine under Wine takes up to a second here.
        EXPECT_LT(Clock::now() - start, 5s);
        // The server still writes; nothing may land anywhere.
        (void)c.server->write("too late", 8, 100);
    }
    for (const auto& buffer : buffers) EXPECT_EQ(buffer, std::vector<std::uint8_t>(32, 0xAB));
}

TEST(OsAnonymousPipe, AdoptsAHandedOverEnd) {
    const std::string name = pipetest::uniquePipeName("anon");
    auto instance = standins::pipes::createServerInstance(name, 1, true);
    ASSERT_TRUE(instance);
    PipeEnd server(std::move(*instance));
    // The end is opened for overlapped I/O, which the adopting code is given to manage.
    HANDLE end = CreateFileW(standins::pipes::widePipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(end, INVALID_HANDLE_VALUE);
    auto anonymous = utils::pipe::OsAnonymousPipeInterface::createClient(UniqueHandle(end, UniqueHandle::InvalidValueIsInvalid));
    ASSERT_TRUE(anonymous);
    // An adopted end reports "-" as its name and the same 16384-byte limit as a named client.
    EXPECT_EQ((*anonymous)->name(), "-");
    utils::pipe::Pipe pipe(std::move(*anonymous));
    EXPECT_EQ(pipe.maxMessageSize(), 16384u);
    ASSERT_TRUE(server.write("one", 3, 1000));
    ASSERT_TRUE(server.write("two", 3, 1000));
    std::uint8_t buffer[16];
    // Both messages arrive separately and in order, not merged.
    for (const char* expected : {"one", "two"}) {
        auto got = pipe.read(buffer, sizeof buffer, 1000ms);
        ASSERT_TRUE(got);
        EXPECT_EQ(text(buffer, *got), expected);
    }
    ASSERT_TRUE(pipe.write("back", 4, 1000ms));
    auto back = server.readMessage(1000);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), "back");
}

TEST(OsAnonymousPipe, RefusesAnotherModeAndClosesTheHandle) {
    testsupport::LogCapture log;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Built with mode 1 instead of the anonymous-client mode, so initAnonymousClient must refuse.
    utils::pipe::OsAnonymousPipeInterface pipe("-", 1);
    auto result = pipe.initAnonymousClient(UniqueHandle(event, UniqueHandle::NullIsInvalid));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::InvalidOperation);
    EXPECT_TRUE(log.contains("Can't init non-anonymous client pipe as anonymous client pipe"));
    DWORD flags = 0;
    // The handle is closed even though initialisation was refused, so a failed adoption leaks
    // nothing.
    EXPECT_FALSE(GetHandleInformation(event, &flags));
}

}  // namespace

namespace {

TEST(PipeFrontEnd, APipeHoldingNothingRefusesEverything) {
    testsupport::LogCapture log;
    // A Pipe holding a null interface must return NotOpen from every operation and report a
    // maximum message size of 0.
    utils::pipe::Pipe empty(std::unique_ptr<utils::pipe::OsPipeInterface>{});
    std::uint8_t buffer[8];
    UniqueHandle handle;
    EXPECT_EQ(empty.maxMessageSize(), 0u);
    EXPECT_EQ(empty.read(buffer, sizeof buffer, 10ms).error(), Error::NotOpen);
    EXPECT_EQ(empty.write(buffer, sizeof buffer, 10ms).error(), Error::NotOpen);
    EXPECT_EQ(empty.transact(buffer, 1, buffer, sizeof buffer, 10ms).error(), Error::NotOpen);
    EXPECT_EQ(empty.readWithHandle(buffer, sizeof buffer, {}, handle, 10ms).error(), Error::NotOpen);
    EXPECT_EQ(empty.interrupt().error(), Error::NotOpen);
    // The refusal is logged with "Pipe holds no open pipe".
    EXPECT_TRUE(log.contains("Pipe holds no open pipe"));
}

}  // namespace
