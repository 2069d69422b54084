// The API's record of one reserved pair of glasses, held by shared pointer in the
// glasses table and, for the length of a call, by the call, and the two lookups
// every per-glasses function starts with.
//
// A record has no lock of its own: q7_hmdConnect fills it unguarded, and callers
// must not overlap calls on one handle with it. Its members go in reverse order:
// the frame sender (joining its thread) before the glasses interface. A release
// or a shut-down stops the frame sender at once all the same, since a call may
// hold the record for as long as the glasses keep it waiting.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "hmd/client/frame_sender.h"
#include "hmd/client/usb_hmd_interface.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

struct ReservedGlasses {
    std::string id;  // at most 31 characters
    Q7_ClientInfo clientInfo{};
    bool connected = false;
    std::shared_ptr<hmd::client::UsbHmdInterface> hmdInterface;  // once locked
    std::unique_ptr<hmd::client::FrameSenderBase> frameSender;   // graphics API 1 or 2 only
};

// Stops the record's frame sender, if it has one, while calls may still hold the
// record: a submission waiting for a slot that glasses no longer taking data would
// never free returns, and with it goes the reference that keeps the glasses'
// threads alive. For a record that has left the glasses table.
void stopFrameSending(ReservedGlasses& record);

// The record of a handle. Errors, in the client API's category: 21 once the
// library is closed, 1 without a service client, 6 for a handle not in the table.
core::Result<std::shared_ptr<ReservedGlasses>> getReservedGlasses(Q7_Hmd handle);

// As getReservedGlasses, and the glasses must be connected (else 24) with their
// USB link intact (else 5).
core::Result<std::shared_ptr<ReservedGlasses>> getConnectedGlasses(Q7_Hmd handle);

}  // namespace vantrel::details
