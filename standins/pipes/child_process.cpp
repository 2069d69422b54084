/*
 * Starts a program whose standard output, and optionally its standard error, goes into an
 * anonymous pipe; this process keeps the pipe's read end. readLine buffers whatever the pipe
 * holds, splits it at '\n' and polls against a deadline. wait collects the exit code. The
 * destructor terminates a child that is still running.
 */
#include "standins/pipes/child_process.h"

#include <vector>

#include "standins/pipes/pipe_end.h"

namespace standins::pipes {

core::Result<ChildProcess> ChildProcess::start(const std::wstring& program, const std::wstring& arguments,
                                               const std::wstring& workingFolder, bool errorsToo) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return lastWindowsError();
    utils::handle::UniqueHandle output(readEnd, utils::handle::UniqueHandle::NullIsInvalid);
    utils::handle::UniqueHandle childOutput(writeEnd, utils::handle::UniqueHandle::NullIsInvalid);
    // Only the write end may pass to the child; the read end stays with this process.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errorsToo ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The quotes keep a program path with spaces together. CreateProcessW may write into the
    // command line, hence the mutable copy with its terminating NUL.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
        return lastWindowsError();
    }
    // Only the process handle is kept.
    CloseHandle(info.hThread);
    ChildProcess child;
    child.mProcess = utils::handle::UniqueHandle(info.hProcess, utils::handle::UniqueHandle::NullIsInvalid);
    child.mOutput = std::move(output);
    child.mId = info.dwProcessId;
    return child;
}

ChildProcess::~ChildProcess() {
    // A zero-time wait that times out means the child still runs; it is ended with code 99, and
    // its exit is awaited for up to 5 seconds.
    if (mProcess.valid() && WaitForSingleObject(mProcess.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(mProcess.get(), 99);
        WaitForSingleObject(mProcess.get(), 5000);
    }
}

std::optional<std::string> ChildProcess::readLine(DWORD timeoutMs) {
    // A line already buffered is returned even once the deadline has passed.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (const auto end = mPending.find('\n'); end != std::string::npos) {
            std::string line = mPending.substr(0, end);
            mPending.erase(0, end + 1);
            // Drops the CR of a CRLF line end.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        DWORD available = 0;
        // A failed peek, such as after the child's end has closed and the pipe is drained, ends
        // the read with an empty result.
        if (!PeekNamedPipe(mOutput.get(), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        if (available > 0) {
            char chunk[512];
            DWORD got = 0;
            // Asking for no more than the pipe holds, capped at 512 bytes, keeps ReadFile from
            // blocking.
            if (!ReadFile(mOutput.get(), chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) {
                return std::nullopt;
            }
            mPending.append(chunk, got);
            continue;
        }
        if (GetTickCount64() >= deadline) return std::nullopt;
        Sleep(1);
    }
}

std::optional<DWORD> ChildProcess::wait(DWORD timeoutMs) {
    // Returns empty on a time-out or a failed wait.
    if (WaitForSingleObject(mProcess.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(mProcess.get(), &code);
    return code;
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Keeps the path up to and including the last separator, so C:\a\b.exe gives C:\a\. A path
    // without any separator gives an empty string.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace standins::pipes
