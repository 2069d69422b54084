// Error vocabulary of the glasses link: "hmd client" (hmd::client::Error, which
// no operation raises today) and "clock sync" (hmd::client::ClockSyncError).
#pragma once

#include "core/errors.h"

namespace hmd::client {
enum class Error : int {
    NoDevicesFound = 1,
    UnsupportedUsbSpeed = 2,
    UnsupportedBootloader = 3,
    FirmwareInvalid = 4,
};
enum class ClockSyncError : int {
    TooFewExchanges = 1,
    ExchangeTooLong = 2,
};
}  // namespace hmd::client
CORE_DECLARE_ERROR_ENUM(hmd::client, Error)
CORE_DECLARE_ERROR_ENUM(hmd::client, ClockSyncError)
