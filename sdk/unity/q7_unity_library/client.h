// The engine plug-in's class binding: vantrel::Client over the flat q7_ API. It
// is the shared binding of sdk/native/binding.h with client byte 0 on
// reservations and a headset without the sensor-data stream but with the
// glasses' IPD and the list of their wands, each of which can be asked whether it
// is still connected and what it last reported.
//
// A wand points at its headset weakly: once the headset is gone the wand reads
// as not connected, with a zero report.
//
// Destroy every headset and the client before the process exits; see
// sdk/native/binding.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/native/binding.h"

namespace vantrel {

class Client : public details::ClientBase {
public:
    class Headset;
    class Wand;

    // Starts the flat API (see ClientBase::start); the client shuts it down when
    // destroyed.
    static Result<std::unique_ptr<Client>> create(std::string applicationId, std::string applicationVersion,
                                                  int graphicsApi);

    // Reserves the glasses under the display name for this application. The
    // glasses id and display name may be 16384 bytes long at most.
    Result<GlassesHandle> reserveHeadset(const std::string& glassesId, const std::string& displayName);

    // Connects the glasses and returns their headset with its wand thread
    // running; the headset then owns the reservation. On failure `glasses` keeps it.
    Result<std::shared_ptr<Headset>> connectHeadset(GlassesHandle& glasses, void* graphicsContext);

private:
    friend class details::ClientBase;
    Client(std::string id, std::string version) noexcept : ClientBase(std::move(id), std::move(version)) {}
};

// One wand of a headset: the shared half's wand, with its queries.
class Client::Wand : public details::Wand {
public:
    Wand(std::weak_ptr<Headset> of, Q7_WandHandle wand) noexcept;
    explicit Wand(const details::Wand& wand) noexcept : details::Wand(wand) {}

    // Whether the headset still exists and knows the wand as connected.
    bool isConnected() const;
    // The wand's newest report; all zero when it sent none or the headset is gone.
    Q7_WandReport getState() const;
    // The same wand of the same headset (two wands whose headsets are both gone
    // count as of the same headset).
    bool operator==(const Wand& other) const;
};

class Client::Headset : public details::WandHeadset {
public:
    explicit Headset(GlassesHandle glasses) noexcept
        : WandHeadset(std::move(glasses), WandList::AskAgainOnANewStream) {}

    // The reserved glasses, for the flat API's calls on them.
    Q7_Hmd glassesHandle() const noexcept { return mGlassesHandle.get(); }

    // The glasses' IPD setting.
    Result<double> getIpd();

    // The wands known to be connected, by ascending id. Asks the host service for
    // the list first when the headset is new or wand-stream messages were lost
    // (and again at the next call if that fails); the wand stream keeps it up to
    // date otherwise, and once the service has ended the stream (it restarted),
    // the wand thread asks for the list as soon as it has subscribed a new one.
    Result<std::vector<Wand>> listWands();
    using WandHeadset::refreshWandList;
};

}  // namespace vantrel
