// A version value in the major.minor.patch-pre+build form, and the client
// library's own version, which is sent to the host service with every glasses
// lock request. No parsing: the library only ever prints versions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::vector<std::string> preRelease;
    std::vector<std::string> build;

    // "1.2.3", then "-" and the pre-release ids joined by ".", then "+" and the
    // build ids joined by "."; each suffix only when it has ids.
    std::string toString() const;
};

// The client library's version, 1.0.1.
const SemanticVersion& libraryVersion();

}  // namespace vantrel
