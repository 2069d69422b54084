// The flat API's settings, apart from its state: which setting path and value
// type each parameter number stands for, the setting request, how a reply
// becomes the caller's Q7_Param, which glasses parameter a changed path names,
// and handing a change set out to the caller.
//
// The system parameter and parameter numbers outside the tables have no type of
// their own: they are asked for as integers, numbers outside the tables under no
// prefix (the glasses id alone, or the empty path), and the service's answer
// decides.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "host/proto/proto.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

inline constexpr char kIpdPathPrefix[] = "hmd.params.ipd.value.";
inline constexpr char kFriendlyNamePathPrefix[] = "hmd.params.friendly-name.value.";
inline constexpr char kDummySystemPath[] = "dummy";

struct ParamKind {
    const char* pathPrefix;  // or the whole path, for system parameters
    int type;                // Q7_ParamType asked for
};

// Q7_ParamHmd values 0 and 1; any other number: the empty prefix, integer.
ParamKind glassesParamKind(int param);
// Q7_ParamSys value 0 ("dummy"); any other number: the empty path. Both integer.
ParamKind systemParamKind(int param);

// The request for a path (at most 260 characters of it, up to a NUL) with the
// protocol's code of the type (0x30 integer, 0x40 float, 0x20 string).
host::proto::Setting0Packet makeSettingRequest(int type, const std::string& path);

// The caller's record from the service's reply to a request of `type`: Q7_SUCCESS
// when the reply carries that type; else 8 (reply type 1), 9 (2), 4 (3 or 4) or
// 10 (any other), with `out` untouched.
Q7_Result paramFromReply(int type, const host::proto::Setting0Packet& reply, Q7_Param& out);

// The glasses parameter that `path` names for glasses `id`: the path must be one
// of the glasses prefixes followed by exactly that id.
std::optional<int> changedGlassesParam(const std::string& path, const std::string& id);

// Hands a change set to the caller as q7_hmdGetChangedParams does: no array
// reports the count and keeps the set; an array too small for the set returns
// Q7_ERROR_BUFFER_OVERFLOW and writes nothing; otherwise the values go out in
// ascending order and the set is emptied.
Q7_Result takeChangedParams(std::set<int>& changed, std::int32_t* array, std::uint16_t capacity,
                            std::uint16_t& count);

}  // namespace vantrel::details
