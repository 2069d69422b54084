// Test support: the stand-in host service in this process, knowing one pair of
// glasses under a test's id from its first request on, and the wands given as
// connected to them (without a list, it answers a request for their wands as
// for unknown glasses), and locking them by handing over its device object,
// which the simulated glasses take as theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"

namespace testsupport {

inline core::Result<std::unique_ptr<standins::host_service::HostService>> startGlassesService(
    const std::string& id, const standins::SimulatedGlasses& glasses,
    std::optional<std::vector<std::uint8_t>> wands = std::nullopt) {
    standins::host_service::Options options;
    options.prepare = [&](standins::host_service::ServiceModel& model) {
        model.setGlasses({{2, id, "stand-in glasses"}});
        if (wands) model.setWands(id, *wands);
    };
    auto started = standins::host_service::HostService::start(std::move(options));
    if (!started) return started.error();
    simglasses_attachHandle(glasses.id(), (*started)->deviceEvent());
    return started;
}

}  // namespace testsupport
