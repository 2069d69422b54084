/*
 * Registers the two error categories declared in errors.h. Each is a table category built at
 * compile time from a name, a code-to-message table, its entry count and one more message, and
 * get() hands out its single instance.
 */
#include "hmd/client/errors.h"

namespace {
using Entry = core::TableErrorCategory::Entry;
constexpr Entry kHmdClient[] = {
    {1, "no devices found"}, {2, "Unsupported USB speed"}, {3, "Unsupported Bootloader"}, {4, "Firmware invalid"}};
constexpr Entry kClockSync[] = {{1, "too few clock sync exchanges"}, {2, "clock sync exchange took too long"}};
}  // namespace

constexpr hmd::client::ErrorErrorCategory::ErrorErrorCategory() noexcept
    : core::TableErrorCategory("hmd client", kHmdClient, 4, "unrecognized hmd client error") {}
constexpr hmd::client::ClockSyncErrorErrorCategory::ClockSyncErrorErrorCategory() noexcept
    : core::TableErrorCategory("clock sync", kClockSync, 2, "unrecognized clock sync error") {}

namespace {
// constinit makes both objects initialised before any dynamic initialisation, so get() may be
// called from other static initialisers.
constinit const hmd::client::ErrorErrorCategory gHmdClient;
constinit const hmd::client::ClockSyncErrorErrorCategory gClockSync;
}  // namespace

const std::error_category& hmd::client::ErrorErrorCategory::get() noexcept { return gHmdClient; }
const std::error_category& hmd::client::ClockSyncErrorErrorCategory::get() noexcept { return gClockSync; }
