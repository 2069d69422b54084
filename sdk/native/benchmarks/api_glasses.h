// Benchmarks' way to connected glasses through the flat API: the stand-in host
// service in this process hands out simulated glasses, and the API starts,
// waits for the service, reserves and connects them.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/native/VantrelNative.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"

namespace native_bench {

struct ApiGlasses {
    std::unique_ptr<standins::host_service::HostService> service;
    Q7_Hmd hmd = 0;
    const char* error = nullptr;  // what went wrong, when hmd is 0

    ~ApiGlasses() {
        if (hmd) q7_hmdRelease(hmd);
        q7_shutdown();
    }
};

// It always returns an object: hmd is nonzero only on success, and otherwise error names the step
// that failed.
inline std::unique_ptr<ApiGlasses> connectThroughApi(const standins::SimulatedGlasses& glasses,
                                                     Q7_GraphicsApi graphicsApi, void* graphicsContext) {
    auto out = std::make_unique<ApiGlasses>();
    auto service = standins::host_service::HostService::start();
    if (!service) {
        out->error = "the stand-in host service did not start";
        return out;
    }
    out->service = std::move(*service);
    out->service->model().setGlasses({{2, "bench-glasses", ""}});
    simglasses_attachHandle(glasses.id(), out->service->deviceEvent());

    q7_startup(graphicsApi);
    char list[64];
    const auto start = std::chrono::steady_clock::now();
    // Polls every 10 ms for up to 5 s, until a listing succeeds.
    while (q7_sysListHmd(list, sizeof list) != Q7_SUCCESS) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            out->error = "the client never reached the stand-in";
            return out;
        }
        Sleep(10);
    }
    auto id = std::make_unique<Q7_String>();
    // strlen stops at the first NUL, so only the list's first id is copied; the record from
    // make_unique starts zero-filled.
    std::memcpy(id->buffer, list, std::strlen(list));
    id->length = static_cast<std::uint32_t>(std::strlen(list));
    auto info = std::make_unique<Q7_ClientInfo>();
    Q7_Hmd hmd = 0;
    if (q7_sysReserveHmd(id.get(), info.get(), &hmd) != Q7_SUCCESS) {
        out->error = "cannot reserve the glasses";
    } else if (q7_hmdConnect(hmd, graphicsContext) != Q7_SUCCESS) {
        out->error = "cannot connect the glasses";
        // A failed connect gives the reservation back, so that hmd holds only a connected pair.
        q7_hmdRelease(hmd);
    } else {
        out->hmd = hmd;
    }
    return out;
}

}  // namespace native_bench
