// What a setting-changed broadcast does to the API's state: the cached value of
// the path is dropped, and the change is recorded for the glasses whose id ends
// the path (or for the system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

inline constexpr char kIpdPathPrefix[] = "hmd.params.ipd.value.";
inline constexpr char kFriendlyNamePathPrefix[] = "hmd.params.friendly-name.value.";
inline constexpr char kDummySystemPath[] = "dummy";

// The broadcast handler registered by q7_startup; runs on the listener thread.
void onSettingBroadcast(std::uint16_t packetId, const host::proto::Setting0Packet& packet);

// Adds the parameter named by prefix to the change set of the glasses (or of the
// system when glasses is empty); unknown prefixes change nothing.
void recordChangedParam(std::optional<Q7_Hmd> glasses, const std::string& prefix);

}  // namespace vantrel::details
