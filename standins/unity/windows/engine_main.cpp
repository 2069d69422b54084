// vantrel_unity_engine.exe: the engine harness as a program. Loads the plug-in
// and runs the steps given on its command line in order, printing one line per
// step on standard output (the plug-in's log goes to standard error), then
// returns from main with whatever the plug-in still holds, as an engine that
// quits does.
//
//   vantrel_unity_engine.exe [--renderer N] [--no-device] PLUGIN.dll STEP...
//
// Steps:
//   load            LoadLibrary and UnityPluginLoad             prints "load 0" or "load <error>"
//   event:N         fire device event N                          prints "event N"
//   connect:S       RefreshGlassesAvailable once a second until it returns 0, for at
//                   most S seconds                               prints "connect <last result>"
//   call:NAME       call the export NAME, which takes no argument and returns int
//                                                                prints "NAME <result>"
//   startup:N       q7_startup(N), as a script calling the flat API does
//                                                                prints "q7_startup <result>"
//   render          issue one render event with the plug-in's callback and wait for it
//                                                                prints "render"
//   unload          UnityPluginUnload, then FreeLibrary          prints "unload"
//   free            FreeLibrary without UnityPluginUnload        prints "free"
//   threads         the process's thread count                   prints "threads N"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "standins/unity/windows/engine.h"
#include "testsupport/windows/thread_count.h"

namespace {

using standins::unity::Engine;

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: vantrel_unity_engine [--renderer N] [--no-device] PLUGIN.dll STEP...\n");
    return 2;
}

bool runStep(Engine& engine, const std::wstring& dll, const std::string& step) {
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "load") {
        auto loaded = engine.load(dll);
        std::printf("load %s\n", loaded ? "0" : loaded.error().message().c_str());
    } else if (verb == "event") {
        engine.fireDeviceEvent(std::atoi(argument.c_str()));
        std::printf("event %d\n", std::atoi(argument.c_str()));
    } else if (verb == "connect") {
        auto refresh = engine.plugin().RefreshGlassesAvailable;
        if (!refresh) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argument.c_str()));
        int result = refresh();
        while (result != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
            result = refresh();
        }
        std::printf("connect %d\n", result);
    } else if (verb == "call") {
        auto function = engine.exported<int (*)()>(argument.c_str());
        if (!function) return false;
        std::printf("%s %d\n", argument.c_str(), function());
    } else if (verb == "startup") {
        auto startup = engine.exported<int (*)(int)>("q7_startup");
        if (!startup) return false;
        std::printf("q7_startup %d\n", startup(std::atoi(argument.c_str())));
    } else if (verb == "render") {
        auto callback = engine.plugin().GetSendFrameCallback;
        if (!callback) return false;
        engine.issueRenderEvent(callback(), 0);
        engine.finishRendering();
        std::printf("render\n");
    } else if (verb == "unload") {
        engine.unload(true);
        std::printf("unload\n");
    } else if (verb == "free") {
        engine.unload(false);
        std::printf("free\n");
    } else if (verb == "threads") {
        std::printf("threads %d\n", testsupport::threadCount());
    } else {
        return false;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    standins::unity::EngineOptions options;
    int next = 1;
    for (; next < argc && argv[next][0] == L'-'; ++next) {
        const std::wstring option = argv[next];
        if (option == L"--renderer" && next + 1 < argc) {
            options.renderer = std::wcstol(argv[++next], nullptr, 10);
        } else if (option == L"--no-device") {
            options.device = standins::unity::DeviceChoice::None;
        } else {
            return usage();
        }
    }
    if (next >= argc) return usage();
    const std::wstring dll = argv[next++];

    auto engine = Engine::create(options);
    if (!engine) {
        std::fprintf(stderr, "no engine: %s\n", engine.error().message().c_str());
        return 1;
    }
    for (; next < argc; ++next) {
        const std::string step = narrow(argv[next]);
        if (!runStep(**engine, dll, step)) {
            std::fprintf(stderr, "cannot run step '%s'\n", step.c_str());
            return 2;
        }
    }
    // The engine object is left to the process's end, so that a plug-in still
    // loaded sees the process exit rather than an unload.
    static_cast<void>(engine->release());
    return 0;
}
