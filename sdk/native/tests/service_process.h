// The stand-in host service as a separate process, for the flat API's tests that
// need the service outside their own process (started late, killed mid-run, or
// kept out of this process's thread and handle counts).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "standins/pipes/child_process.h"

namespace native_test {

// The stand-in's executable, as Wine sees the build tree's path.
inline std::wstring serviceProgram() {
    const std::string unixPath = VANTREL_HOST_SERVICE_EXE;
    std::wstring path = unixPath.rfind('/', 0) == 0 ? L"Z:" : L"";
    for (char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return path;
}

// Starts the stand-in with the given arguments and waits until it serves.
inline std::optional<standins::pipes::ChildProcess> startService(const std::wstring& arguments) {
    auto child = standins::pipes::ChildProcess::start(serviceProgram(), arguments);
    if (!child) {
        ADD_FAILURE() << "cannot start the stand-in: " << child.error().message();
        return std::nullopt;
    }
    const auto line = child->readLine(10000);
    if (!line || *line != "ready") {
        ADD_FAILURE() << "the stand-in did not come up";
        return std::nullopt;
    }
    return std::move(*child);
}

}  // namespace native_test
