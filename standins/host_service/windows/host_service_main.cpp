// The stand-in host service as its own process, for tests that need the service
// outside the client's process (start it late, kill it mid-run, restart it).
//
//   vantrel_host_service [--glasses id,id,...] [--lock-status n] [--device file | --simulated-glasses]
//                        [--sensor-data] [--no-unicast]
//
// --device names a file whose handle the service hands over with each lock in
// place of its own event: the simulated glasses' file makes it their device
// (ASCII paths only). --simulated-glasses makes a pair of simulated glasses and
// hands their file over in the same way; it needs the stand-in winusb.dll loaded
// in place of the system's (beside this program, with WINEDLLOVERRIDES=winusb=n).
// --sensor-data makes the glasses send their sensor data into the sensor-data
// streams once a client chooses what to send (sensor_source.h). Each pair of
// glasses is named "stand-in glasses" in the list and in its friendly-name setting.
//
// Prints "ready" on standard output once both pipes exist, then serves until the
// process is ended. Exit code 2 when the pipes cannot be created (another service
// holds the names).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "standins/host_service/windows/host_service.h"

namespace {

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) out.push_back(text.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Makes a pair of simulated glasses through the stand-in winusb.dll, which this
// program loads only when asked to, and returns their file.
std::optional<std::wstring> makeSimulatedGlasses() {
    HMODULE winusb = LoadLibraryW(L"winusb.dll");
    if (!winusb) return std::nullopt;
    using Create = int (*)();
    using DevicePath = std::uint32_t (*)(int, wchar_t*, std::uint32_t);
    const auto create = reinterpret_cast<Create>(reinterpret_cast<void (*)()>(GetProcAddress(winusb, "simglasses_create")));
    const auto devicePath =
        reinterpret_cast<DevicePath>(reinterpret_cast<void (*)()>(GetProcAddress(winusb, "simglasses_devicePath")));
    if (!create || !devicePath) return std::nullopt;  // the system's winusb.dll
    const int id = create();
    if (id == 0) return std::nullopt;
    std::wstring path(devicePath(id, nullptr, 0), L'\0');
    devicePath(id, path.data(), static_cast<std::uint32_t>(path.size() + 1));
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace standins::host_service;
    Options options;
    std::vector<Device> glasses;
    long lockStatus = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--glasses" && i + 1 < argc) {
            for (const auto& id : splitCommas(argv[++i])) glasses.push_back({2, id, "stand-in glasses"});
        } else if (arg == "--lock-status" && i + 1 < argc) {
            lockStatus = std::strtol(argv[++i], nullptr, 0);
        } else if (arg == "--device" && i + 1 < argc) {
            const std::string file = argv[++i];
            options.deviceFile.assign(file.begin(), file.end());
        } else if (arg == "--simulated-glasses") {
            const auto path = makeSimulatedGlasses();
            if (!path) {
                std::fprintf(stderr, "cannot make simulated glasses: the stand-in winusb.dll is not loaded\n");
                return 1;
            }
            options.deviceFile = *path;
        } else if (arg == "--sensor-data") {
            options.sensorData = true;
        } else if (arg == "--no-unicast") {
            options.unicast = false;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 1;
        }
    }
    auto service = HostService::start(options);
    if (!service) {
        std::fprintf(stderr, "cannot start the service: %s\n", service.error().message().c_str());
        return 2;
    }
    (*service)->model().setGlasses(glasses);
    // Each pair's friendly name (a string setting, type 0x20) is its text in the list.
    for (const auto& g : glasses) {
        (*service)->model().setSetting({"hmd.params.friendly-name.value." + g.id, 0x20, g.text, 0, 0});
    }
    (*service)->model().setLockStatus(static_cast<std::uint16_t>(lockStatus));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) Sleep(1000);
}
