// The viewer's class binding: vantrel::ClientInternal over the flat q7_ API. It
// is the shared binding of sdk/native/binding.h with the viewer's client byte
// (128) on reservations.
//
// Destroy the client (and every headset) before the process exits; see
// sdk/native/binding.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/native/binding.h"

namespace vantrel {

class ClientInternal : public details::ClientBase {
public:
    // Starts the flat API (see ClientBase::start); the client shuts it down when
    // destroyed.
    static Result<std::unique_ptr<ClientInternal>> create(std::string applicationId, std::string applicationVersion,
                                                          int graphicsApi);

    // Reserves the glasses under the display name for this application. The
    // glasses id and display name may be 16384 bytes long at most.
    Result<GlassesHandle> reserveHeadset(const std::string& glassesId, const std::string& displayName);

private:
    friend class details::ClientBase;
    ClientInternal(std::string id, std::string version) noexcept : ClientBase(std::move(id), std::move(version)) {}
};

}  // namespace vantrel
