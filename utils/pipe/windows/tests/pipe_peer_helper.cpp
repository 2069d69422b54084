// The second process of the cross-process pipe tests: a stand-in peer that hands
// handles to the test process by its process id.
//
//   pipe_peer_helper stream <pid> sequence <count>   send <count> pattern messages,
//                                                    then echo until the client leaves
//   pipe_peer_helper stream <pid> subscribe <count>  <count> streams one after the other
//   pipe_peer_helper handle <pid> <pipe name>        send a file mapping with a message
//
// Handle values are printed on standard output ("control 0x..."); failures print
// "error ..." and end with a non-zero exit code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/pipes/pipe_end.h"
#include "standins/pipes/stream_peer.h"
#include "utils/pipe/windows/tests/stream_pattern.h"

namespace {

using standins::pipes::StreamPeer;

int fail(const char* what, const std::error_code& code) {
    std::printf("error %s %s:%d\n", what, code.category().name(), code.value());
    std::fflush(stdout);
    return 2;
}

void announce(const StreamPeer& peer) {
    std::printf("control 0x%llx\n", static_cast<unsigned long long>(peer.clientControlHandle()));
    std::fflush(stdout);
}

int sequence(DWORD pid, std::uint32_t count) {
    auto peer = StreamPeer::create(pid, pipetest::kPeerRegion, pipetest::kClientRegion);
    if (!peer) return fail("create", peer.error());
    announce(**peer);
    if (auto setup = (*peer)->sendSetup(); !setup) return fail("setup", setup.error());
    for (std::uint32_t n = 0; n < count; ++n) {
        const auto bytes = pipetest::message(n);
        if (auto sent = (*peer)->send(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 10000); !sent) {
            return fail("send", sent.error());
        }
    }
    // Echo what the client writes until it shuts the stream down.
    for (;;) {
        auto received = (*peer)->receive(10000);
        if (!received) {
            if ((*peer)->clientShutDown()) return 0;
            return fail("receive", received.error());
        }
        if (auto sent = (*peer)->send(received->data(), static_cast<std::uint32_t>(received->size()), 10000); !sent) {
            return fail("echo", sent.error());
        }
    }
}

int subscribe(DWORD pid, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) {
        auto peer = StreamPeer::create(pid, 0x1000, 0x1000);
        if (!peer) return fail("create", peer.error());
        announce(**peer);
        if (auto setup = (*peer)->sendSetup(); !setup) return fail("setup", setup.error());
        const std::string hello = "hello " + std::to_string(n);
        if (auto sent = (*peer)->send(hello.data(), static_cast<std::uint32_t>(hello.size()), 10000); !sent) {
            return fail("send", sent.error());
        }
        // The test may be busy for a long while between two streams (it counts its
        // handles after the first one, slow on a loaded machine); it ends this
        // process itself if it fails, so the wait only has to outlast a stuck client.
        if (auto left = (*peer)->waitShutdown(120000); !left) return fail("shutdown", left.error());
    }
    return 0;
}

int sendHandle(DWORD pid, const std::string& pipeName) {
    auto instance = standins::pipes::createServerInstance(pipeName, 1, true);
    if (!instance) return fail("pipe", instance.error());
    standins::pipes::PipeEnd server(std::move(*instance));
    std::printf("ready\n");
    std::fflush(stdout);
    if (auto connected = server.connect(10000); !connected) return fail("connect", connected.error());

    const char text[] = "mapped by the peer";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (mapping == nullptr) return fail("mapping", standins::pipes::lastWindowsError());
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    std::memcpy(view, text, sizeof text);
    UnmapViewOfFile(view);
    auto remote = standins::pipes::duplicateIntoProcess(mapping, pid);
    CloseHandle(mapping);
    if (!remote) return fail("duplicate", remote.error());

    std::uint8_t message[12] = {};
    for (int b = 0; b < 8; ++b) message[b] = static_cast<std::uint8_t>(*remote >> (8 * b));
    std::memcpy(message + 8, "map!", 4);
    if (auto sent = server.write(message, sizeof message, 10000); !sent) return fail("write", sent.error());
    // Stay until the client has answered, so that the handle outlives nothing here.
    auto reply = server.readMessage(10000);
    if (!reply) return fail("reply", reply.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 1;
    const std::string mode = argv[1];
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    if (mode == "handle") return sendHandle(pid, argv[3]);
    if (mode == "stream" && argc >= 5) {
        const std::string scenario = argv[3];
        const auto count = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        if (scenario == "sequence") return sequence(pid, count);
        if (scenario == "subscribe") return subscribe(pid, count);
    }
    return 1;
}
