// Test support: the stand-in host service in this process, knowing one pair of
// glasses under a test's id and locking them by handing over its device object,
// which the simulated glasses take as theirs.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"

namespace testsupport {

inline core::Result<std::unique_ptr<standins::host_service::HostService>> startGlassesService(
    const std::string& id, const standins::SimulatedGlasses& glasses) {
    auto started = standins::host_service::HostService::start();
    if (!started) return started.error();
    (*started)->model().setGlasses({{2, id, "stand-in glasses"}});
    simglasses_attachHandle(glasses.id(), (*started)->deviceEvent());
    return started;
}

}  // namespace testsupport
