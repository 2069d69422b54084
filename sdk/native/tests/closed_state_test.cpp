// Once the API's state has begun to be destroyed at process exit, every function
// answers as the closed library does, touching nothing: a probe program calls
// each from an exit-time destructor and prints what it got.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "standins/pipes/child_process.h"

namespace {

TEST(ClosedState, EveryFunctionAnswersAsTheClosedLibrary) {
    // The probe runs as its own process because its calls happen only during that process's exit.
    auto probe = standins::pipes::ChildProcess::start(standins::pipes::programFolder() +
                                                          L"native_closed_state_probe.exe",
                                                      L"");
    ASSERT_TRUE(probe) << probe.error().message();
    std::map<std::string, std::string> results;
    bool done = false;
    // Each line must arrive within 20 seconds; a false result from readLine ends the loop, and
    // then done stays false.
    while (auto line = probe->readLine(20000)) {
        if (*line == "done") {
            done = true;
            break;
        }
        // Each line is "name result", split at the first space; a repeated name would overwrite
        // the earlier result.
        const auto space = line->find(' ');
        ASSERT_NE(space, std::string::npos) << *line;
        results[line->substr(0, space)] = line->substr(space + 1);
    }
    ASSERT_TRUE(done) << "the probe did not finish";
    // Exit code 0 shows that the exit-time calls did not crash the probe.
    EXPECT_EQ(probe->wait(20000), DWORD{0});

    // The probe set the handle to 77 before the failed reserve, so reserved_handle 0 shows the
    // reserve wrote 0. A null frame gets 4 instead of 21. The gameboard size is still answered,
    // and extentX * 1000 + 0.5 truncates to 700, so extentX is 0.7.
    const std::map<std::string, std::string> expected = {
        {"start", "0"},
        {"q7_startup", "21"},
        {"q7_sysListHmd", "21"},
        {"q7_sysReserveHmd", "21"},
        {"reserved_handle", "0"},
        {"q7_hmdConnect", "21"},
        {"q7_hmdCheckConnection", "21"},
        {"q7_hmdGetIdentifier", "21"},
        {"q7_hmdGetPose", "21"},
        {"q7_hmdSendFrame_null", "4"},
        {"q7_hmdSendFrame", "21"},
        {"q7_hmdGetParam", "21"},
        {"q7_sysGetParam", "21"},
        {"q7_hmdGetChangedParams", "21"},
        {"q7_sysGetGameboardSize", "0"},
        {"gameboard_mm", "700"},
        {"q7_hmdListWands", "21"},
        {"q7_hmdSubscribeWands", "21"},
        {"q7_wndReadStream", "21"},
        {"q7_wndUnsubscribe", "21"},
        {"q7_hmdSubscribeSdr", "21"},
        {"q7_sdrReadStream", "21"},
        {"q7_sdrSetStreamEnables", "21"},
        {"q7_sdrUnsubscribe", "0"},
        {"q7_hmdRelease", "-"},
        {"q7_shutdown", "0"},
    };
    EXPECT_EQ(results, expected);
}

}  // namespace
