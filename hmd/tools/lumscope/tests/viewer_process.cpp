#include "hmd/tools/lumscope/tests/viewer_process.h"

#include <system_error>

#include "standins/pipes/child_process.h"
#include "testsupport/wait_for.h"

namespace lumscope::tests {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

core::Result<std::unique_ptr<ViewerProcess>> ViewerProcess::start(const std::wstring& workingFolder) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return lastError();
    utils::handle::UniqueHandle output(readEnd, utils::handle::UniqueHandle::NullIsInvalid);
    utils::handle::UniqueHandle childOutput(writeEnd, utils::handle::UniqueHandle::NullIsInvalid);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    const std::wstring program = standins::pipes::programFolder() + L"lumscope.exe";
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        workingFolder.c_str(), &startup, &info)) {
        return lastError();
    }
    CloseHandle(info.hThread);
    std::unique_ptr<ViewerProcess> viewer(new ViewerProcess());
    viewer->mProcess = utils::handle::UniqueHandle(info.hProcess, utils::handle::UniqueHandle::NullIsInvalid);
    viewer->mOutput = std::move(output);
    viewer->mId = info.dwProcessId;
    // Only the child holds the writing end now, so the reader sees the end of
    // the output when the child has gone.
    childOutput = utils::handle::UniqueHandle(nullptr, utils::handle::UniqueHandle::NullIsInvalid);
    viewer->mReader = std::thread([raw = viewer.get()] { raw->readOutput(); });
    return viewer;
}

ViewerProcess::~ViewerProcess() {
    if (mProcess.valid() && WaitForSingleObject(mProcess.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(mProcess.get(), 99);
        WaitForSingleObject(mProcess.get(), 5000);
    }
    if (mReader.joinable()) mReader.join();
}

void ViewerProcess::readOutput() {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(mOutput.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        std::lock_guard lock(mMutex);
        mPartial.append(chunk, got);
        for (std::size_t end; (end = mPartial.find('\n')) != std::string::npos;) {
            std::string line = mPartial.substr(0, end);
            mPartial.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            mLines.push_back(std::move(line));
        }
    }
}

std::vector<std::string> ViewerProcess::lines() const {
    std::lock_guard lock(mMutex);
    return mLines;
}

std::size_t ViewerProcess::count(const std::string& text) const {
    std::lock_guard lock(mMutex);
    std::size_t n = 0;
    for (const auto& line : mLines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool ViewerProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
    return testsupport::waitFor([&] { return count(text) > 0; }, timeout, std::chrono::milliseconds(5));
}

std::optional<DWORD> ViewerProcess::wait(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(mProcess.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(mProcess.get(), &code);
    return code;
}

std::string ViewerProcess::output() const {
    std::lock_guard lock(mMutex);
    std::string out;
    for (const auto& line : mLines) out += line + "\n";
    return out + mPartial;
}

}  // namespace lumscope::tests
