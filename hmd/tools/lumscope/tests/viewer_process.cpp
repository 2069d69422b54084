/*
 * Runs the viewer executable as a child process. A background thread collects each line the child
 * writes. Tests search those lines under a mutex. start launches both the child and the thread,
 * and the destructor stops the thread before the object goes away.
 */
#include "hmd/tools/lumscope/tests/viewer_process.h"

#include "testsupport/wait_for.h"

namespace lumscope::tests {

core::Result<std::unique_ptr<ViewerProcess>> ViewerProcess::start(const std::wstring& workingFolder) {
    auto child = standins::pipes::ChildProcess::start(standins::pipes::programFolder() + L"lumscope.exe", L"",
                                                      workingFolder, true);
    if (!child) return child.error();
    std::unique_ptr<ViewerProcess> viewer(new ViewerProcess(std::move(child).value()));
    // The thread holds a raw pointer, which stays valid only because the destructor joins the
    // thread first.
    viewer->mReader = std::thread([raw = viewer.get()] { raw->readOutput(); });
    return viewer;
}

ViewerProcess::~ViewerProcess() {
    mStopping = true;
    if (mReader.joinable()) mReader.join();
}

void ViewerProcess::readOutput() {
    // Each pass waits up to 50 ms for a line, so mStopping is seen soon after the destructor sets
    // it.
    while (!mStopping) {
        if (auto line = mChild.readLine(50)) {
            std::lock_guard lock(mMutex);
            mLines.push_back(std::move(*line));
        } else if (mChild.wait(0)) {
            return;  // ended, and everything it wrote has been read
        }
    }
}

std::size_t ViewerProcess::count(const std::string& text) const {
    std::lock_guard lock(mMutex);
    std::size_t n = 0;
    // Lines are counted, not occurrences: a line holding the text twice still counts once.
    for (const auto& line : mLines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool ViewerProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
    // Polls every 5 ms until some line contains the text or the timeout passes.
    return testsupport::waitFor([&] { return count(text) > 0; }, timeout, std::chrono::milliseconds(5));
}

std::optional<DWORD> ViewerProcess::wait(std::chrono::milliseconds timeout) {
    return mChild.wait(static_cast<DWORD>(timeout.count()));
}

std::string ViewerProcess::output() const {
    // Joins the lines collected so far, each ending in a newline.
    std::lock_guard lock(mMutex);
    std::string out;
    for (const auto& line : mLines) out += line + "\n";
    return out;
}

}  // namespace lumscope::tests
