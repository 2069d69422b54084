// Test support: the viewer lumscope.exe as a running program: started from
// beside the test in a working folder of the test's choosing, with everything it
// writes to standard output and standard error gathered line by line as it comes,
// and ended by the test if it outlives it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "standins/pipes/child_process.h"

namespace lumscope::tests {

class ViewerProcess {
public:
    static core::Result<std::unique_ptr<ViewerProcess>> start(const std::wstring& workingFolder);
    ~ViewerProcess();
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // How many lines so far contain the text.
    std::size_t count(const std::string& text) const;
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout) const;
    // The exit code once the program has ended, or nothing after the time-out.
    std::optional<DWORD> wait(std::chrono::milliseconds timeout);
    // Everything it wrote so far, for failure messages.
    std::string output() const;

private:
    explicit ViewerProcess(standins::pipes::ChildProcess child) : mChild(std::move(child)) {}
    void readOutput();

    standins::pipes::ChildProcess mChild;
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
    std::atomic<bool> mStopping{false};
    std::thread mReader;
};

}  // namespace lumscope::tests
