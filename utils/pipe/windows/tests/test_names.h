// Unique pipe names for tests that run side by side, and the peer program's path.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "standins/pipes/child_process.h"

namespace pipetest {

inline std::string uniquePipeName(const char* what) {
    static std::atomic<unsigned> counter{0};
    return std::string("vantrel-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
}

inline std::wstring helperPath() { return standins::pipes::programFolder() + L"pipe_peer_helper.exe"; }

}  // namespace pipetest
