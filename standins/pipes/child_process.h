// Test support: a child program started by a test, with its standard output
// read line by line (the stand-in peers print the handle values they hand over)
// and ended by the test if it outlives it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "core/result.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins::pipes {

class ChildProcess {
public:
    // Starts `program` with the command line `arguments` (program name prepended),
    // in `workingFolder` (empty: this process's), with its standard error also
    // read as its output when `errorsToo` is set (else it shares this process's).
    static core::Result<ChildProcess> start(const std::wstring& program, const std::wstring& arguments,
                                            const std::wstring& workingFolder = {}, bool errorsToo = false);
    ChildProcess(ChildProcess&&) noexcept = default;
    ~ChildProcess();

    DWORD id() const { return mId; }
    // The next line of standard output, without its line end; empty on time-out
    // or when the child closed its output.
    std::optional<std::string> readLine(DWORD timeoutMs);
    // The exit code once the child has ended, or empty after the time-out.
    std::optional<DWORD> wait(DWORD timeoutMs);

private:
    ChildProcess() = default;
    utils::handle::UniqueHandle mProcess{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    utils::handle::UniqueHandle mOutput{nullptr, utils::handle::UniqueHandle::NullIsInvalid};
    DWORD mId = 0;
    std::string mPending;
};

// The folder of the running program, with a trailing backslash.
std::wstring programFolder();

}  // namespace standins::pipes
