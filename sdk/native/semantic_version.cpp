/*
 * Prints version values and keeps the library's own version as a constant, which libraryVersion
 * hands out by reference.
 */
#include "sdk/native/semantic_version.h"

#include <fmt/format.h>

namespace vantrel {
namespace {

void appendJoined(std::string& out, char lead, const std::vector<std::string>& ids) {
    // An empty list adds nothing, not even its lead character; {"rc","1"} after '-' adds "-rc.1".
    if (ids.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
}

const SemanticVersion kLibraryVersion{1, 0, 1, {}, {}};

}  // namespace

std::string SemanticVersion::toString() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    appendJoined(out, '-', preRelease);
    appendJoined(out, '+', build);
    return out;
}

const SemanticVersion& libraryVersion() { return kLibraryVersion; }

}  // namespace vantrel
