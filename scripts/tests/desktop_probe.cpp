// A program on the Wine desktop: takes the desktop window (Wine starts its
// desktop process for it when there is none), says "ready" and waits for a line
// on its input.
#include <windows.h>

#include <cstdio>

int main() {
    if (GetDesktopWindow() == nullptr) return 2;
    std::puts("ready");
    std::fflush(stdout);
    char line[16];
    return std::fgets(line, sizeof line, stdin) ? 0 : 1;
}
