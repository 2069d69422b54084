// The flat API's process-wide state: the service client, the tables of reserved
// glasses, cached settings, changed settings and open streams, and the
// library-closed flag that keeps calls away from the state once it is being
// destroyed at process exit.
//
// Locks: the setting cache and the glasses table lock themselves for one
// operation each; the changed-parameter mutex guards both change sets. The
// service client pointer, the counters and the stream tables have no lock: the
// callers' threading rules keep them apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/service/client/service_client.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/reserved_glasses.h"
#include "utils/locked_map.h"
#include "utils/pipe/pipe.h"

namespace vantrel::details {

// A sensor-data stream handle (viewer only); counts from 0 like wand streams.
using SdrStream = std::uint64_t;

struct ApiState {
    ApiState() = default;
    ~ApiState();
    ApiState(const ApiState&) = delete;
    ApiState& operator=(const ApiState&) = delete;

    std::unique_ptr<host::service::ServiceClient> serviceClient;
    utils::LockedMap<std::string, Q7_Param> settingCache;
    std::atomic<std::uint64_t> glassesCounter{0};
    utils::LockedMap<Q7_Hmd, ReservedGlasses> glassesTable;
    std::mutex changedParamMutex;
    std::set<int> systemChangedParams;
    std::map<Q7_Hmd, std::set<int>> glassesChangedParams;
    std::uint64_t wandStreamCounter = 0;
    std::map<Q7_WandStream, std::unique_ptr<utils::pipe::Pipe>> wandStreamPipes;
    std::map<Q7_WandStream, std::vector<std::uint8_t>> wandStreamBuffers;
    std::map<Q7_WandStream, std::uint64_t> wandStreamExpectedSequence;
    std::uint64_t sdrStreamCounter = 0;
    std::map<SdrStream, std::unique_ptr<utils::pipe::Pipe>> sdrStreamPipes;
    std::map<SdrStream, std::vector<std::uint8_t>> sdrStreamBuffers;
    std::map<SdrStream, Q7_Hmd> sdrStreamGlasses;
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
