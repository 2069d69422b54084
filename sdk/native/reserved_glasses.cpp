/*
 * Looks up a handle's record for the per-glasses functions: it checks the closed library, then the
 * service client, then the glasses table, in that order. For connected glasses it also checks the
 * connected flag and then the live USB link.
 */
#include "sdk/native/reserved_glasses.h"

#include "sdk/native/api_state.h"
#include "sdk/native/error_category.h"

namespace vantrel::details {

void stopFrameSending(ReservedGlasses& record) {
    if (record.frameSender) record.frameSender->stop();
}

core::Result<std::shared_ptr<ReservedGlasses>> getReservedGlasses(Q7_Hmd handle) {
    if (libraryClosed()) return makeErrorCode(Q7_ERROR_UNAVAILABLE);
    ApiState& state = apiState();
    if (!state.serviceClient) return makeErrorCode(Q7_ERROR_SERVICE_UNAVAILABLE);
    auto record = state.glassesTable.find(handle);
    if (!record) return makeErrorCode(Q7_ERROR_TARGET_NOT_FOUND);
    return record;
}

core::Result<std::shared_ptr<ReservedGlasses>> getConnectedGlasses(Q7_Hmd handle) {
    auto record = getReservedGlasses(handle);
    // The reserved lookup's error passes on unchanged, so its order of checks still decides which
    // error comes first.
    if (!record) return record;
    if (!(*record)->connected) return makeErrorCode(Q7_ERROR_NOT_CONNECTED);
    if (!(*record)->hmdInterface || !(*record)->hmdInterface->connected()) return makeErrorCode(Q7_ERROR_DEVICE_LOST);
    return record;
}

}  // namespace vantrel::details
