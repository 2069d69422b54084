// The other program of the broadcast test: broadcasts one message to every
// top-level window of the desktop and prints how long that took.
//
//   native_broadcast_sender <message> <time-out per window in ms>
//
// Prints "took <ms>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "testsupport/windows/window_messages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: native_broadcast_sender <message> <time-out per window in ms>\n");
        return 2;
    }
    const auto message = static_cast<UINT>(std::strtoul(argv[1], nullptr, 0));
    const std::chrono::milliseconds perWindow(std::strtoul(argv[2], nullptr, 0));
    const auto took = testsupport::timeBroadcast(message, perWindow);
    std::printf("took %lld\n", static_cast<long long>(took.count()));
    std::fflush(stdout);
    return 0;
}
