// The setting cache and the change sets of the API's state: reading a setting
// through the cache, and what a setting-changed broadcast does to both (the
// cached value of its path is dropped, and the change is recorded for the
// glasses whose parameter the path names, or for the system).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

// The value of a setting path (at most 260 characters are used), from the cache
// or, on a miss, from the service, whose answer is cached when it carries the
// expected type and no change of the path was broadcast while it was asked for.
// `out` is written only on success. 1 without a service client or when the
// service is not connected, 2 when the request fails otherwise, else what
// paramFromReply says.
Q7_Result fetchParam(int type, const std::string& path, Q7_Param& out);

// The broadcast handler registered by q7_startup; runs on the listener thread.
void onSettingBroadcast(std::uint16_t packetId, const host::proto::Setting0Packet& packet);

// The service client's connection callback, given by q7_startup: broadcasts
// sent while the broadcast link was down (or the library shut down) never
// arrive, so each time the link connects, the first time after a start-up
// included, every cached setting is dropped (and a fetch under way is not kept)
// and both parameters of every reserved pair of glasses count as changed. Runs
// on the listener thread.
std::function<void(bool connected)> settingLinkWatcher();

// Adds a parameter to the change set of the glasses (or of the system when
// glasses is empty). Glasses without a set (released since the broadcast
// found them) get none.
void recordChangedParam(std::optional<Q7_Hmd> glasses, int param);

// Gives glasses about to be registered their empty change set; q7_hmdRelease and
// q7_shutdown drop it after the glasses leave the table.
void openChangeSet(Q7_Hmd glasses);

// Run, when set, by onSettingBroadcast between its look at the glasses table and
// its record of the change: tests hold the handler there.
extern std::atomic<void (*)()> settingBroadcastGap;

}  // namespace vantrel::details
