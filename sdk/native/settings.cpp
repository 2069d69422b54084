/*
 * Maps parameter numbers to setting paths and types, builds setting requests, decodes replies into
 * Q7_Param records, and finds which glasses parameter a changed path names. It holds no state of
 * its own: callers pass in the change set and the output records.
 */
#include "sdk/native/settings.h"

#include <algorithm>
#include <cstring>

#include "sdk/native/text_utils.h"

namespace vantrel::details {
namespace {

// Reply type bytes that stand for the service's refusals.
constexpr std::uint8_t kReplySettingUnknown = 1;
constexpr std::uint8_t kReplyWrongType = 2;
constexpr std::uint8_t kReplyInvalidPath = 3;
constexpr std::uint8_t kReplyInvalidType = 4;

// Any type other than float or string is sent as the integer code.
std::uint8_t typeCode(int type) {
    switch (type) {
        case Q7_PARAM_TYPE_FLOAT:
            return host::proto::kSettingFloat;
        case Q7_PARAM_TYPE_STRING:
            return host::proto::kSettingString;
        default:
            return host::proto::kSettingInteger;
    }
}

}  // namespace

ParamKind glassesParamKind(int param) {
    switch (param) {
        case Q7_PARAM_HMD_IPD:
            return {kIpdPathPrefix, Q7_PARAM_TYPE_FLOAT};
        case Q7_PARAM_HMD_FRIENDLY_NAME:
            return {kFriendlyNamePathPrefix, Q7_PARAM_TYPE_STRING};
        default:
            return {"", Q7_PARAM_TYPE_INTEGER};
    }
}

ParamKind systemParamKind(int param) {
    return {param == Q7_PARAM_SYS_DUMMY ? kDummySystemPath : "", Q7_PARAM_TYPE_INTEGER};
}

host::proto::Setting0Packet makeSettingRequest(int type, const std::string& path) {
    host::proto::Setting0Packet request{};
    host::proto::setTextField(request.path, copyFixedString(path.c_str(), path.size()));
    request.type = typeCode(type);
    return request;
}

Q7_Result paramFromReply(int type, const host::proto::Setting0Packet& reply, Q7_Param& out) {
    // A reply whose type byte differs from the requested code is a refusal; that byte picks the
    // error, and nothing is written to out.
    if (reply.type != typeCode(type)) {
        switch (reply.type) {
            case kReplySettingUnknown:
                return Q7_ERROR_SETTING_UNKNOWN;
            case kReplyWrongType:
                return Q7_ERROR_SETTING_TYPE_INCORRECT;
            case kReplyInvalidPath:
            case kReplyInvalidType:
                return Q7_ERROR_INVALID_ARGUMENT;
            default:
                return Q7_ERROR_UNEXPECTED_REMOTE;
        }
    }
    // The record is built in full in a zeroed local and copied to out in one step, so the bytes
    // beyond the chosen union member come out zero.
    Q7_Param param{};
    param.type = type;
    switch (type) {
        case Q7_PARAM_TYPE_FLOAT:
            param.value.floatValue = reply.floatValue;
            break;
        case Q7_PARAM_TYPE_STRING: {
            const std::string text = copyFixedString(reply.stringValue, sizeof reply.stringValue);
            std::memcpy(param.value.stringValue.buffer, text.data(), text.size());
            param.value.stringValue.buffer[text.size()] = '\0';
            param.value.stringValue.length = static_cast<std::uint32_t>(text.size());
            break;
        }
        default:
            param.value.integerValue = reply.integerValue;
            break;
    }
    std::memcpy(&out, &param, sizeof param);
    return Q7_SUCCESS;
}

std::optional<int> changedGlassesParam(const std::string& path, const std::string& id) {
    for (const auto& [prefix, param] : {std::pair{std::string_view(kIpdPathPrefix), int{Q7_PARAM_HMD_IPD}},
                                        std::pair{std::string_view(kFriendlyNamePathPrefix),
                                                  int{Q7_PARAM_HMD_FRIENDLY_NAME}}}) {
        // The length check keeps the id directly after the prefix: with id "AB",
        // "hmd.params.ipd.value.AB" is 21 + 2 = 23 characters and names the IPD parameter, while
        // "hmd.params.ipd.value.XAB" is 24 and names none.
        if (path.size() == prefix.size() + id.size() && path.starts_with(prefix) && path.ends_with(id)) return param;
    }
    return std::nullopt;
}

Q7_Result takeChangedParams(std::set<int>& changed, std::int32_t* array, std::uint16_t capacity,
                            std::uint16_t& count) {
    if (array == nullptr) {
        count = static_cast<std::uint16_t>(changed.size());
        return Q7_SUCCESS;
    }
    // The size check comes before the copy, so a failed call leaves both the array and the set
    // untouched.
    if (changed.size() > capacity) return Q7_ERROR_BUFFER_OVERFLOW;
    std::copy(changed.begin(), changed.end(), array);
    count = static_cast<std::uint16_t>(changed.size());
    // The set is emptied only after the copy, so each change is handed out once.
    changed.clear();
    return Q7_SUCCESS;
}

}  // namespace vantrel::details
