/*
 * Implements the plug-in client's creation, reservation and connection by forwarding to the shared
 * binding, and adds the wand queries and the headset's IPD and wand list. A wand resolves its
 * headset through a weak pointer on every query. listWands refreshes from the host service when
 * its stale flag is set, then copies the wand map under its mutex.
 */
#include "sdk/unity/q7_unity_library/client.h"

#include <mutex>

namespace vantrel {
namespace {

// The plug-in's reservations carry this client byte to the host service.
constexpr std::uint8_t kPluginClientByte = 0;

}  // namespace

Result<std::unique_ptr<Client>> Client::create(std::string applicationId, std::string applicationVersion,
                                               int graphicsApi) {
    return start<Client>(std::move(applicationId), std::move(applicationVersion), graphicsApi);
}

Result<GlassesHandle> Client::reserveHeadset(const std::string& glassesId, const std::string& displayName) {
    return reserve(glassesId, displayName, kPluginClientByte);
}

Result<std::shared_ptr<Client::Headset>> Client::connectHeadset(GlassesHandle& glasses, void* graphicsContext) {
    return connect<Headset>(glasses, graphicsContext);
}

Client::Wand::Wand(std::weak_ptr<Headset> of, Q7_WandHandle wand) noexcept : details::Wand{std::move(of), wand} {}

bool Client::Wand::isConnected() const {
    // The headset stays locked for the whole query, so it cannot be destroyed while holdsWand
    // runs.
    const auto held = headset.lock();
    return held && held->holdsWand(id);
}

Q7_WandReport Client::Wand::getState() const {
    const auto held = headset.lock();
    return held ? held->wandReport(id) : Q7_WandReport{};
}

bool Client::Wand::operator==(const Wand& other) const {
    return headset.lock() == other.headset.lock() && id == other.id;
}

Result<double> Client::Headset::getIpd() {
    const auto param = std::make_unique<Q7_Param>();
    if (const Q7_Result result = q7_hmdGetParam(mGlassesHandle.get(), Q7_PARAM_HMD_IPD, param.get());
        result != Q7_SUCCESS) {
        return details::failure<double>(result);
    }
    // Read from the param's float value and widened to double.
    return param->value.floatValue;
}

Result<std::vector<Client::Wand>> Client::Headset::listWands() {
    // The exchange clears the flag atomically, so only one caller refreshes; a failed refresh sets
    // it again.
    if (mWandListStale.exchange(false)) {
        if (auto refreshed = refreshWandList(); refreshed.isError()) {
            mWandListStale = true;
            return Result<std::vector<Wand>>(refreshed.error());
        }
    }
    std::vector<Wand> wands;
    std::lock_guard lock(mWandsMutex);
    for (const auto& entry : mWands) wands.emplace_back(entry.second);
    return wands;
}

}  // namespace vantrel
