// Waits for a condition that another thread or process makes true, polling it;
// false when it is still false after the time-out. For tests only.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testsupport
