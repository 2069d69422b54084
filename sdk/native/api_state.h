// The flat API's process-wide state: the service client, the tables of reserved
// glasses, cached settings, changed settings and open streams, and the
// library-closed flag that keeps calls away from the state once it is being
// destroyed at process exit.
//
// Locks: the setting cache, the glasses table and the two stream tables lock
// themselves for one operation each; the changed-parameter mutex guards both
// change sets. The service client pointer has no lock: q7_startup and
// q7_shutdown run alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/service/client/service_client.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/reserved_glasses.h"
#include "sdk/native/setting_cache.h"
#include "sdk/native/stream_table.h"
#include "utils/locked_map.h"
#include "utils/pipe/pipe.h"

namespace vantrel::details {

// A sensor-data stream handle (viewer only); counts from 0 like wand streams.
using SdrStream = std::uint64_t;

// One open wand stream: its pipe, the buffer its messages are read into (the
// pipe's largest message), and the sequence its next message should carry, none
// before the first.
struct WandStreamRecord {
    std::unique_ptr<utils::pipe::Pipe> pipe;
    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> expectedSequence;
};

// One open sensor-data stream: its pipe, its buffer (messages are handed out
// from it) and the glasses it belongs to.
struct SdrStreamRecord {
    std::unique_ptr<utils::pipe::Pipe> pipe;
    std::vector<std::uint8_t> buffer;
    Q7_Hmd glasses = 0;
};

struct ApiState {
    ApiState() = default;
    ~ApiState();
    ApiState(const ApiState&) = delete;
    ApiState& operator=(const ApiState&) = delete;

    std::unique_ptr<host::service::ServiceClient> serviceClient;
    SettingCache settingCache;
    std::atomic<std::uint64_t> glassesCounter{0};
    utils::LockedMap<Q7_Hmd, ReservedGlasses> glassesTable;
    std::mutex changedParamMutex;
    std::set<int> systemChangedParams;
    std::map<Q7_Hmd, std::set<int>> glassesChangedParams;
    StreamTable<WandStreamRecord> wandStreams;
    // Filled only by the viewer's build, which has the sensor-data functions.
    StreamTable<SdrStreamRecord> sdrStreams;
};

// Set, once and for good, when the state starts being destroyed at exit.
bool libraryClosed() noexcept;

// The one state, created on first use.
ApiState& apiState();

// The graphics API given to the last successful q7_startup (not validated).
int graphicsApi() noexcept;
void setGraphicsApi(int value) noexcept;

// Empties the glasses table and destroys the records that nobody else holds,
// outside the table's lock.
void forgetAllGlasses(ApiState& state);

}  // namespace vantrel::details
