// hmd::client::WandManager: the engine plug-in's two wand roles, a primary and a
// secondary wand of one connected headset, filled by a scan of the headset's
// wands and exchanged on request.
//
// The roles hold their wands weakly, through the wands themselves: a role whose
// headset is gone stays filled, and its wand reads as not connected. A manager
// belongs to one headset; a new connection gets a new manager, with both roles
// empty.
//
// Not locked: used from the thread that calls the plug-in's exports.
#pragma once

#include <memory>
#include <optional>

#include "core/result.h"
#include "sdk/unity/q7_unity_library/client.h"

namespace hmd::client {

class WandManager {
public:
    using Wand = vantrel::Client::Wand;

    explicit WandManager(std::shared_ptr<vantrel::Client::Headset> glasses) noexcept;

    // Fills the empty roles from the headset's wands, by ascending id: the first
    // wand not held as secondary becomes primary, the next one secondary. A wand
    // already held in either role ends the walk. Fails, changing nothing, when
    // there is no headset or its wands cannot be listed.
    core::Result<void> scanForWands();
    // Exchanges the roles (one filled role moves to the other). Always succeeds.
    core::Result<void> swapHandedness();

    const std::optional<Wand>& primary() const noexcept { return mPrimary; }
    const std::optional<Wand>& secondary() const noexcept { return mSecondary; }

private:
    std::optional<Wand> mPrimary;
    std::optional<Wand> mSecondary;
    std::shared_ptr<vantrel::Client::Headset> mGlasses;
};

}  // namespace hmd::client
