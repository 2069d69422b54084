/*
 * Fills the two wand roles from one walk over the headset's wands, and exchanges them on request
 * by swapping the two optionals.
 */
#include "hmd/client/wand_manager.h"

#include <utility>

#include "logg/log.h"

namespace hmd::client {

WandManager::WandManager(std::shared_ptr<vantrel::Client::Headset> glasses) noexcept : mGlasses(std::move(glasses)) {}

core::Result<void> WandManager::scanForWands() {
    // With both roles filled, the scan succeeds at once, even with no headset.
    if (mPrimary && mSecondary) return {};
    if (!mGlasses) return logg::logInternalError(LOGG_HERE, "[WandManager] Cannot scan for wands, Glasses is null");
    auto wands = mGlasses->listWands();
    if (wands.isError()) return logg::logError(LOGG_HERE, wands.error(), "[WandManager] Failed to list wands");

    for (const Wand& wand : *wands) {
        // With both roles empty and wands A, B, C listed, A becomes primary, B becomes secondary,
        // and C ends the walk.
        if (!mPrimary && !(mSecondary && *mSecondary == wand)) {
            mPrimary = wand;
        } else if (mSecondary || (mPrimary && *mPrimary == wand)) {
            // A wand already held ends the walk: it is not skipped.
            break;
        } else {
            mSecondary = wand;
        }
    }
    return {};
}

core::Result<void> WandManager::swapHandedness() {
    std::swap(mPrimary, mSecondary);
    logg::info("[WandManager] Swapped primary and secondary wands");
    return {};
}

}  // namespace hmd::client
