// The shared-memory stream pipe against the stand-in stream peer: in another
// process for the traffic and the subscription loop, in this one for the
// malformed packets (still through a real mapping and a real control pipe).
#include "utils/pipe/windows/os_shared_memory_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "standins/pipes/child_process.h"
#include "standins/pipes/stream_peer.h"
#include "testsupport/log_capture.h"
#include "utils/pipe/pipe.h"
#include "utils/pipe/windows/tests/stream_pattern.h"
#include "utils/pipe/windows/tests/test_names.h"

namespace {

using namespace std::chrono_literals;
using standins::pipes::packetBytes;
using standins::pipes::StreamPeer;
using utils::handle::UniqueHandle;
using utils::pipe::Error;

// Turns the 64-bit value that the peer printed back into a HANDLE and wraps it in a UniqueHandle,
// so the connected pipe owns it and closes it.
UniqueHandle controlHandle(std::uint64_t value) {
    return UniqueHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), UniqueHandle::NullIsInvalid);
}

// Returns 0 when no line came or the line does not start with "control "; callers then fail on
// ASSERT_NE. substr(8) skips those eight characters, and base 16 accepts the "0x" prefix, so
// "control 0x1a4" gives 0x1a4.
std::uint64_t parseControlLine(const std::optional<std::string>& line) {
    if (!line || line->rfind("control ", 0) != 0) return 0;
    return std::stoull(line->substr(8), nullptr, 16);
}

// A peer in this process, its setup already waiting in the control pipe.
struct LocalStream {
    // Declared before the pipe, so members are destroyed in reverse and the pipe goes first; tests
    // that reset the peer early end it out of that order on purpose.
    std::unique_ptr<StreamPeer> peer;
    std::unique_ptr<utils::pipe::Pipe> pipe;

    // Both regions default to 0x10000. A controlInBuffer of 0 is used below for a peer that takes
    // in no control packet.
    explicit LocalStream(std::uint32_t peerRegion = 0x10000, std::uint32_t clientRegion = 0x10000,
                         DWORD controlInBuffer = 0x10000) {
        // The peer is created for this very process id, so the control handle it reports is a
        // handle value of this process.
        auto created = StreamPeer::create(GetCurrentProcessId(), peerRegion, clientRegion, 0, controlInBuffer);
        if (!created) throw std::runtime_error("peer: " + created.error().message());
        peer = std::move(*created);
        // The setup is queued in the control pipe before connecting, because
        // connectSharedMemoryPipe reads it first and fails on anything else.
        if (!peer->sendSetup()) throw std::runtime_error("setup");
        auto connected = utils::pipe::connectSharedMemoryPipe(controlHandle(peer->clientControlHandle()));
        if (!connected) throw std::runtime_error("connect: " + connected.error().message());
        pipe = std::move(*connected);
    }
    // ASSERT_TRUE inside a helper only leaves this helper; the test itself goes on after a failed
    // send.
    void peerSends(const std::string& message) {
        ASSERT_TRUE(peer->send(message.data(), static_cast<std::uint32_t>(message.size()), 1000));
    }
    // The default capacity matches the 0x80000 maximum message size checked below. Errors come
    // back as text, such as "error:Overflow on read", so each test compares a single string.
    std::string read(std::size_t capacity = 0x80000) {
        std::vector<char> buffer(capacity);
        auto got = pipe->read(buffer.data(), buffer.size(), 1000ms);
        if (!got) return "error:" + got.error().message();
        return std::string(buffer.data(), *got);
    }
};

// The helper first sends kCount pattern messages, then echoes each message it receives until this
// side shuts the stream down.
TEST(SharedMemoryPipe, MessagesFromAnotherProcessArriveWholeAndInOrderBothWays) {
    constexpr std::uint32_t kCount = 96;
    auto child = standins::pipes::ChildProcess::start(
        pipetest::helperPath(), L"stream " + std::to_wstring(GetCurrentProcessId()) + L" sequence " +
                                    std::to_wstring(kCount));
    ASSERT_TRUE(child) << child.error().message();
    // Waits up to 10 s for the helper's "control 0x..." line; a missing or malformed line gives 0.
    const std::uint64_t control = parseControlLine(child->readLine(10000));
    ASSERT_NE(control, 0u);
    auto pipe = utils::pipe::connectSharedMemoryPipe(controlHandle(control));
    ASSERT_TRUE(pipe) << pipe.error().message();
    EXPECT_EQ((*pipe)->maxMessageSize(), 0x80000u);

    // A buffer of the maximum message size, so no pattern message can overflow a read.
    std::vector<std::uint8_t> buffer((*pipe)->maxMessageSize());
    for (std::uint32_t n = 0; n < kCount; ++n) {
        auto got = (*pipe)->read(buffer.data(), buffer.size(), 10000ms);
        ASSERT_TRUE(got) << "message " << n << ": " << got.error().message();
        ASSERT_EQ(*got, pipetest::messageSize(n)) << "message " << n;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + *got, pipetest::message(n).begin())) << "message " << n;
    }
    // The peer echoes what this side writes: the client's own ring wraps too.
    for (std::uint32_t n = 0; n < kCount; ++n) {
        // Offset by 7, so an echo is not the same message as the one read at the same index in the
        // first loop.
        const auto sent = pipetest::message(n + 7);
        ASSERT_TRUE((*pipe)->write(sent.data(), sent.size(), 10000ms)) << "message " << n;
        auto got = (*pipe)->read(buffer.data(), buffer.size(), 10000ms);
        ASSERT_TRUE(got) << "echo " << n << ": " << got.error().message();
        ASSERT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + *got), sent) << "echo " << n;
    }
    // Destroys the client end; the helper's receive then fails, it sees the client's shutdown, and
    // it returns 0.
    pipe->reset();
    EXPECT_EQ(child->wait(10000), 0u) << "the peer sees the shutdown and ends cleanly";
}

// Walks the whole address space with VirtualQuery and counts committed mapped regions that start
// their allocation, so a view split into several regions counts once.
std::size_t mappedRegions() {
    std::size_t count = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (auto* at = static_cast<std::uint8_t*>(nullptr);
         VirtualQuery(at, &info, sizeof info) == sizeof info; at = static_cast<std::uint8_t*>(info.BaseAddress) + info.RegionSize) {
        if (info.Type == MEM_MAPPED && info.State == MEM_COMMIT && info.BaseAddress == info.AllocationBase) ++count;
        // Stops if the next address wrapped past the top of the address space.
        if (static_cast<std::uint8_t*>(info.BaseAddress) + info.RegionSize < at) break;
    }
    return count;
}

// Open handles of this process, found by asking after every handle value in
// the range a test process uses (Wine's GetProcessHandleCount reports nothing).
DWORD handleCount() {
    DWORD count = 0;
    // Handle values are multiples of 4, so this probes 4, 8, … up to 0xFFFC.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// The helper makes one stream per round, each after the previous one shut down, and prints a new
// control line each time.
TEST(SharedMemoryPipe, SubscribingAThousandTimesLeaksNoViewAndNoHandle) {
    constexpr int kRounds = 1000;
    auto child = standins::pipes::ChildProcess::start(
        pipetest::helperPath(), L"stream " + std::to_wstring(GetCurrentProcessId()) + L" subscribe " +
                                    std::to_wstring(kRounds));
    ASSERT_TRUE(child) << child.error().message();
    std::size_t viewsBefore = 0;
    DWORD handlesBefore = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t control = parseControlLine(child->readLine(10000));
        ASSERT_NE(control, 0u) << "round " << round;
        {
            auto pipe = utils::pipe::connectSharedMemoryPipe(controlHandle(control));
            ASSERT_TRUE(pipe) << round << ": " << pipe.error().message();
            char buffer[64];
            auto got = (*pipe)->read(buffer, sizeof buffer, 5000ms);
            ASSERT_TRUE(got) << "round " << round << ": " << got.error().message();
            ASSERT_EQ(std::string(buffer, *got), "hello " + std::to_string(round));
        }
        // Counted after the first round, once every lazily made object exists.
        // The peer may already have handed over the next round's handles, so the
        // first count is an upper bound of what must remain at the end.
        if (round == 0) {
            viewsBefore = mappedRegions();
            handlesBefore = handleCount();
            ASSERT_GT(handlesBefore, 0u);
        }
    }
    // Exit code 0 means the helper saw a shutdown in every one of the thousand rounds.
    EXPECT_EQ(child->wait(10000), 0u);
    // Equal, not merely lower: a view left behind per round would raise the count.
    EXPECT_EQ(mappedRegions(), viewsBefore);
    // A handle lost per round would show a thousand; a few made lazily by the
    // runtime are not the pipe's.
    EXPECT_LE(handleCount(), handlesBefore + 4);
}

TEST(SharedMemoryPipe, QueuedMessagesAndOverflow) {
    LocalStream s;
    s.peerSends("first");
    s.peerSends("second");
    // Longer than the 8-byte buffer used for the third read below.
    s.peerSends("a message too long for eight bytes");
    s.peerSends("after");
    EXPECT_EQ(s.read(), "first");
    EXPECT_EQ(s.read(), "second");
    testsupport::LogCapture log;
    // The too-long message is dropped, not cut: the read fails and the following read gets the
    // next whole message.
    EXPECT_EQ(s.read(8), "error:Overflow on read");
    EXPECT_TRUE(log.contains("Overflow on read"));
    EXPECT_EQ(s.read(), "after");
    // Every message was acknowledged, the dropped one included.
    ASSERT_TRUE(s.peer->waitAllConsumed(1000));
    // No message the peer sent is still waiting for an acknowledgement.
    EXPECT_EQ(s.peer->outstanding(), 0u);
}

TEST(SharedMemoryPipe, ThePeersLastMessageIsReadBeforeItsDeparture) {
    struct Case {
        const char* name;
        std::function<void(LocalStream&)> leave;
        bool writeFirst;  // a write takes the announcement in, and fails on the departure
    };
    // Resetting the unique_ptr destroys the peer and with it its ends of the mapping and the
    // control pipe.
    const auto closes = [](LocalStream& s) { s.peer.reset(); };
    const auto shutsDown = [](LocalStream& s) { ASSERT_TRUE(s.peer->sendShutdown()); };
    const Case cases[] = {
        {"the peer closes its end", closes, false},
        {"the peer sends its shutdown", shutsDown, false},
        {"the peer closes its end while this side writes", closes, true},
        {"the peer sends its shutdown while this side writes", shutsDown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalStream s;
        s.peerSends("first");
        s.peerSends("last words");
        c.leave(s);
        testsupport::LogCapture log;
        // The write fails as Disconnected, yet the two messages already announced can still be
        // read after it.
        if (c.writeFirst) {
            auto written = s.pipe->write("unheard", 7, 1000ms);
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), Error::Disconnected);
        }
        EXPECT_EQ(s.read(), "first");
        EXPECT_EQ(s.read(), "last words");
        // Then the departure, at once rather than after the time-out, and
        // reported when it is found, not again by every read or write after it.
        char buffer[16];
        const auto start = std::chrono::steady_clock::now();
        std::size_t linesAtTheEnd = 0;
        // Five reads with a 5 s time-out each; all must fail as Disconnected. The log size is
        // taken after the first, so any later report shows up.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto after = s.pipe->read(buffer, sizeof buffer, 5000ms);
            ASSERT_FALSE(after);
            EXPECT_EQ(after.error(), Error::Disconnected);
            if (attempt == 0) linesAtTheEnd = log.lines().size();
        }
        // Waiting for even one time-out would take 5 s, so under 4 s proves no read waited.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
        EXPECT_EQ(s.pipe->write("too late", 8, 1000ms).error(), Error::Disconnected);
        std::size_t drainFailures = 0;
        // Exactly one "Failed to drain read" line: the departure is reported once, where it was
        // found.
        for (const auto& text : log.texts()) drainFailures += text.find("Failed to drain read") != std::string::npos;
        EXPECT_EQ(drainFailures, 1u);
        EXPECT_EQ(log.lines().size(), linesAtTheEnd) << "the end was reported again";
    }
}

TEST(SharedMemoryPipe, AMessageWhoseAcknowledgementTimesOutIsReturnedAndTheStreamThenFails) {
    // A peer that takes no control packet: the client's acknowledgement waits
    // out its time-out.
    LocalStream s(0x10000, 0x10000, 0);
    s.peerSends("kept");
    s.peerSends("behind it");
    testsupport::LogCapture log;
    // The message is still returned even though its acknowledgement could not be written.
    EXPECT_EQ(s.read(), "kept");
    EXPECT_TRUE(log.contains("Failed to write data consumed packet"));
    // The peer never learnt that its message was taken, so the stream is out of
    // step: the reads that follow fail at once, and never as "nothing came".
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    // Both reads fail as Disconnected, never as Timeout, and the elapsed time below shows neither
    // waited.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto after = s.pipe->read(buffer, sizeof buffer, 5000ms);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), Error::Disconnected) << after.error().message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
    // Neither message was acknowledged, "kept" included.
    EXPECT_EQ(s.peer->outstanding(), 2u);
    // Gone first, so that the client's shutdown packet does not wait for it too.
    s.peer.reset();
}

TEST(SharedMemoryPipe, NothingToReadTimesOut) {
    LocalStream s;
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    auto got = s.pipe->read(buffer, sizeof buffer, 100ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::Timeout);
    // 90 ms rather than 100 ms leaves room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    s.peerSends("later");
    // A time-out leaves the stream usable.
    EXPECT_EQ(s.read(), "later");
}

TEST(SharedMemoryPipe, WritesAreAnnouncedAndRefusedWhenTheyCanNeverFit) {
    LocalStream s(0x1000, 0x1000);
    ASSERT_TRUE(s.pipe->write("to the peer", 11, 1000ms));
    auto received = s.peer->receive(1000);
    ASSERT_TRUE(received);
    EXPECT_EQ(std::string(received->begin(), received->end()), "to the peer");

    testsupport::LogCapture log;
    // A zero-length write is refused as InvalidOperation rather than sent as an empty message.
    auto empty = s.pipe->write("", 0, 100ms);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), Error::InvalidOperation);
    EXPECT_TRUE(log.contains("0 byte allocation requested"));
    // One byte more than the 0x1000 client region, so it can never fit however much room is freed.
    std::vector<char> tooLong(0x1001);
    // No time-out is passed; a write that waited for room would hang the test.
    auto longer = s.pipe->write(tooLong.data(), tooLong.size(), std::nullopt);
    ASSERT_FALSE(longer) << "must fail at once, not wait for room that never comes";
    EXPECT_EQ(longer.error(), Error::OverflowOnWrite);

}

TEST(SharedMemoryPipe, AFullRingWaitsForThePeersAcknowledgement) {
    LocalStream s(0x1000, 0x1000);
    std::vector<char> half(0x800, 'h');
    // Two writes of 0x800 fill the 0x1000 region exactly.
    ASSERT_TRUE(s.pipe->write(half.data(), half.size(), 100ms));
    ASSERT_TRUE(s.pipe->write(half.data(), half.size(), 100ms));
    // The third has no room until the peer acknowledges, so it times out after 100 ms.
    auto full = s.pipe->write(half.data(), half.size(), 100ms);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), Error::Timeout);
    ASSERT_TRUE(s.peer->receive(1000));
    // The acknowledgement frees the first half: the next message wraps into it.
    std::vector<char> next(0x800, 'n');
    ASSERT_TRUE(s.pipe->write(next.data(), next.size(), 100ms));
    // The peer then gets the second half, written before the wait, followed by the message that
    // wrapped into the freed space.
    for (const auto& expected : {half, next}) {
        auto received = s.peer->receive(1000);
        ASSERT_TRUE(received);
        EXPECT_TRUE(std::equal(received->begin(), received->end(), expected.begin(), expected.end()));
    }
}

TEST(SharedMemoryPipe, TheFrontEndRefusesInterruptAndHandleReads) {
    LocalStream s;
    testsupport::LogCapture log;
    // interrupt() is refused as InvalidOperation and logged.
    EXPECT_EQ(s.pipe->interrupt().error(), Error::InvalidOperation);
    EXPECT_TRUE(log.contains("Can't call interrupt() on shared memory pipe"));
    UniqueHandle handle;
    char buffer[16];
    EXPECT_EQ(s.pipe->readWithHandle(buffer, sizeof buffer, {}, handle, 100ms).error(), Error::InvalidOperation);
    EXPECT_TRUE(log.contains("Can't call readWithHandle() on shared memory pipe"));
    // Neither refused call disturbs the stream; the next message still reads whole.
    s.peerSends("untouched");
    EXPECT_EQ(s.read(), "untouched");
}

TEST(SharedMemoryPipe, MalformedPacketsAreRefusedWithoutACrash) {
    constexpr std::uint32_t kRegion = 0x10000;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::error_code error;
        const char* message;
    };
    // The peer's packets are 17 bytes (0x11), the size the "short packet" case is checked against.
    const auto bytes = [](const std::array<std::uint8_t, 17>& p) { return std::vector<std::uint8_t>(p.begin(), p.end()); };
    const Case cases[] = {
        {"offset past the region", bytes(packetBytes(3, kRegion, 1)), Error::InvalidOperation,
         "Data available outside the read region (0x10000 + 0x1 > 0x10000)"},
        {"size past the region", bytes(packetBytes(3, 0, kRegion + 1)), Error::InvalidOperation,
         "Data available outside the read region"},
        {"offset and size wrap 32 bits", bytes(packetBytes(3, 0xFFFFFFF0u, 0x20)), Error::InvalidOperation,
         "Data available outside the read region"},
        {"unknown kind", bytes(packetBytes(9)), Error::InvalidOperation, "Invalid packet type : 0x9"},
        {"a second setup", bytes(packetBytes(1, 1, 1, 1, 0)), Error::InvalidOperation, "Invalid packet type : 0x1"},
        {"short packet", {3, 0, 0, 0, 0}, std::make_error_code(std::errc::invalid_argument),
         "Buffer too small to decode packet (0x5 < 0x11)"},
        {"oversized message", std::vector<std::uint8_t>(40, 3), Error::OverflowOnRead, "Error during drainRead"},
        {"consumed nothing", bytes(packetBytes(4, 0, 10)), Error::InvalidOperation,
         "Unknown allocation during deallocate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stream per case, so a refused packet cannot change how the next case goes.
        LocalStream s(kRegion, kRegion);
        testsupport::LogCapture log;
        ASSERT_TRUE(s.peer->sendRaw(c.bytes.data(), c.bytes.size()));
        char buffer[64];
        auto got = s.pipe->read(buffer, sizeof buffer, 1000ms);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error) << got.error().message();
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_TRUE(log.contains("Failed to drain read"));
        // What follows a refused packet is read on its own, never mixed with it.
        s.peerSends("valid");
        EXPECT_EQ(s.read(), "valid");
    }
}

TEST(SharedMemoryPipe, MalformedSetupsFailTheConnection) {
    struct Case {
        const char* name;
        std::function<void(StreamPeer&)> send;
        const char* message;
    };
    // No handle, and the pseudo-handles that stand for the receiver itself, are
    // refused before any mapping call, with the same error.
    static const std::string noHandle =
        "Failed to map shared memory: " + std::system_category().message(ERROR_INVALID_HANDLE);
    // Splits a 64-bit handle value into the low and high 32-bit words of a setup packet with
    // 0x100-byte regions; -1 becomes 0xFFFFFFFF in both words.
    auto setupWithHandle = [](std::int64_t value) {
        return [value](StreamPeer& p) {
            const auto raw = static_cast<std::uint64_t>(value);
            const auto b = packetBytes(1, 0x100, 0x100, static_cast<std::uint32_t>(raw),
                                       static_cast<std::uint32_t>(raw >> 32));
            ASSERT_TRUE(p.sendRaw(b.data(), b.size()));
        };
    };
    const Case cases[] = {
        {"regions larger than the view", [](StreamPeer& p) { ASSERT_TRUE(p.sendSetup(0x10000, 0x10000)); },
         "exceed the mapped view"},
        {"regions that wrap 32 bits", [](StreamPeer& p) { ASSERT_TRUE(p.sendSetup(0xFFFFF000u, 0x2000)); },
         "exceed the mapped view"},
        {"data before setup",
         [](StreamPeer& p) {
             const auto b = packetBytes(3, 0, 1);
             ASSERT_TRUE(p.sendRaw(b.data(), b.size()));
         },
         "Incorrect packet type during setup"},
        {"short setup",
         [](StreamPeer& p) {
             const std::uint8_t b[3] = {1, 0, 0};
             ASSERT_TRUE(p.sendRaw(b, sizeof b));
         },
         "Buffer too small to decode packet (0x3 < 0x11)"},
        {"no mapping handle", setupWithHandle(0), noHandle.c_str()},
        {"the process pseudo-handle", setupWithHandle(-1), noHandle.c_str()},
        {"the thread pseudo-handle", setupWithHandle(-2), noHandle.c_str()},
        {"the session pseudo-handle", setupWithHandle(-3), noHandle.c_str()},
        {"a token pseudo-handle", setupWithHandle(-4), noHandle.c_str()},
        {"the effective token pseudo-handle", setupWithHandle(-6), noHandle.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare peer rather than LocalStream, whose constructor throws when connecting fails.
        auto peer = StreamPeer::create(GetCurrentProcessId(), 0x8000, 0x8000);
        ASSERT_TRUE(peer);
        // The bad packet is queued before connecting, so the connect reads it where it expects the
        // setup.
        c.send(**peer);
        // Capture starts after the send, so only the connect's own log lines are checked.
        testsupport::LogCapture log;
        auto pipe = utils::pipe::connectSharedMemoryPipe(controlHandle((*peer)->clientControlHandle()));
        ASSERT_FALSE(pipe);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_TRUE(log.contains("Failed to connect shared memory pipe"));
    }
}

TEST(SharedMemoryPipe, AReadRegionOfNothingIsNoReader) {
    // A peer region of 0 gives this side nothing to read from, so a read is refused as
    // InvalidOperation, not left to time out.
    LocalStream s(0, 0x1000);
    testsupport::LogCapture log;
    char buffer[16];
    EXPECT_EQ(s.pipe->read(buffer, sizeof buffer, 100ms).error(), Error::InvalidOperation);
    EXPECT_TRUE(log.contains("Can't read from non-reader pipe"));
}

}  // namespace
