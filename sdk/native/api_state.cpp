#include "sdk/native/api_state.h"

#include <utility>

namespace vantrel::details {
namespace {

constinit std::atomic<bool> gLibraryClosed{false};
constinit std::atomic<int> gGraphicsApi{Q7_GRAPHICS_API_NONE};

}  // namespace

bool libraryClosed() noexcept { return gLibraryClosed.load(std::memory_order_relaxed); }

int graphicsApi() noexcept { return gGraphicsApi.load(std::memory_order_relaxed); }
void setGraphicsApi(int value) noexcept { gGraphicsApi.store(value, std::memory_order_relaxed); }

ApiState& apiState() {
    static ApiState state;
    return state;
}

ApiState::~ApiState() {
    gLibraryClosed.exchange(true);
    // The listener thread runs the setting handler, which writes the tables
    // below: it must be stopped before any of them goes.
    serviceClient.reset();
    sdrStreams.clear();
    wandStreams.clear();
    forgetAllGlasses(*this);
}

void forgetAllGlasses(ApiState& state) {
    std::map<Q7_Hmd, std::shared_ptr<ReservedGlasses>> dropped;
    state.glassesTable.withLocked([&](auto& table) { dropped.swap(table); });
    for (auto& [handle, record] : dropped) stopFrameSending(*record);
    // Records are destroyed here, outside the table's lock, those that a call
    // still holds when it lets go.
}

}  // namespace vantrel::details
