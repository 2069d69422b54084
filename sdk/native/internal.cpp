#include "sdk/native/internal.h"

namespace vantrel {
namespace {

// The viewer's reservations carry this client byte to the host service.
constexpr std::uint8_t kViewerClientByte = 128;

}  // namespace

Result<std::unique_ptr<ClientInternal>> ClientInternal::create(std::string applicationId,
                                                               std::string applicationVersion, int graphicsApi) {
    return start<ClientInternal>(std::move(applicationId), std::move(applicationVersion), graphicsApi);
}

Result<GlassesHandle> ClientInternal::reserveHeadset(const std::string& glassesId, const std::string& displayName) {
    return reserve(glassesId, displayName, kViewerClientByte);
}

}  // namespace vantrel
