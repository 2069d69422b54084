/*
 * Gives each table-backed error category its message lookup, its fixed value/text table, and its
 * one constant-initialised instance. message() masks the incoming value, scans the category's
 * table linearly and falls back to a per-category text when nothing matches. get() returns that
 * single instance, and every make_error_code of the enumeration points at it, so comparing codes
 * relies on that one address. The [[noreturn]] thrower that core::Result's default policy calls is
 * defined here too.
 */
#include "core/errors.h"

#include "core/result.h"

namespace core {

// The mask is applied first, so a category with a narrower status field ignores high bits; the
// default mask of -1 keeps every bit. The scan returns the first matching entry. For example,
// service protocol 65539 & 0xFFFF = 3 gives "unavailable". When nothing matches, the result is the
// fallback text, which covers 0 for tables that start at 1 and, under the default mask, negative
// values.
std::string TableErrorCategory::message(int value) const {
    const int key = value & mValueMask;
    for (int i = 0; i < mCount; ++i) {
        if (mEntries[i].value == key) return mEntries[i].text;
    }
    return mFallback;
}

}  // namespace core

namespace {
using Entry = core::TableErrorCategory::Entry;

// Each table's values mirror the enumerators of errors.h one for one. The tests check every text,
// so a change here needs the matching test row changed too.
constexpr Entry kPipe[] = {
    {1, "Interrupted"},      {2, "Timeout"},          {3, "Invalid Operation"},
    {4, "Invalid State"},    {5, "Address not found"}, {6, "Disconnected"},
    {7, "Overflow on read"}, {8, "Overflow on write"}, {9, "Not Open"},
};
constexpr Entry kHostService[] = {
    {1, "Module declined to output"}, {2, "Module requested to send a handle"},
    {3, "Invalid packet header"},     {4, "Server protocol incompatible"},
    {5, "Client protocol incompatible"}, {6, "RequestID unknown"},
    {7, "Device not found"},          {8, "Reboot required"},
};
constexpr Entry kHostClient[] = {
    {1, "Reserve succeeded"}, {2, "Unavailable"}, {3, "Unknown service error"},
};
// This is the only table with an entry for 0. A value whose low 16 bits are 0, such as 65536,
// therefore reads "success" rather than the fallback.
constexpr Entry kServiceProtocol[] = {
    {0, "success"},
    {1, "interface not locked"},
    {2, "interface not owned"},
    {3, "unavailable"},
    {4, "file i/o error"},
    {5, "failed to flash"},
    {6, "binary header missing"},
    {7, "size mismatch"},
    {8, "crc mismatch"},
    {9, "overflow"},
    {10, "invalid flags"},
    {11, "invalid state"},
    {12, "target not found"},
    {13, "reserve success"},
    {14, "interface already locked"},
    {15, "boot config already locked"},
    {16, "invalid request"},
};
constexpr Entry kSetting[] = {
    {1, "invalid setting result"}, {2, "setting not found"},    {3, "wrong setting type"},
    {4, "invalid setting path"},   {5, "invalid setting type"}, {6, "internal setting error"},
};
constexpr Entry kFileIo[] = {
    {1, "end-of-file encountered"}, {2, "an unknown i/o error occurred"},
};
constexpr Entry kPacketStream[] = {
    {1, "packet buffer too small"}, {2, "bad header prefix"},   {3, "bad packet length"},
    {4, "bad packet compression"},  {5, "crc mismatch"},        {6, "unknown packet type"},
    {7, "end of data stream encountered"},
};

// Takes the length from the array type, so the count handed to the constructor cannot drift from
// the table. Because it is constexpr, it can appear in the constexpr constructor's arguments.
template <std::size_t N>
constexpr int count(const Entry (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

namespace core {
// The one out-of-line definition behind ThrowBadResultAccess::raise(). Because it never returns,
// value() on a failed result cannot fall through to the union's inactive member.
void throwBadResultAccess() { throw BadResultAccess(); }
}  // namespace core

// The constructor forwards name, table, count, fallback and the optional mask to
// TableErrorCategory. The instance sits in an unnamed namespace, and get() hands it out. constinit
// makes the build fail unless the instance is constant-initialised, which lets statics of other
// units use a category before dynamic initialisation; for the same reason every table must be
// constexpr.
#define CORE_DEFINE_ERROR_CATEGORY(ns, Enum, instance, ...)                \
    constexpr ns::Enum##ErrorCategory::Enum##ErrorCategory() noexcept      \
        : core::TableErrorCategory(__VA_ARGS__) {}                         \
    namespace {                                                            \
    constinit const ns::Enum##ErrorCategory instance;                      \
    }                                                                      \
    const std::error_category& ns::Enum##ErrorCategory::get() noexcept { return instance; }

// No mask argument is passed here, so these categories keep the default -1 and compare whole
// values.
CORE_DEFINE_ERROR_CATEGORY(utils::pipe, Error, gPipe, "Pipe", kPipe, count(kPipe), "Unrecognized pipe error")
CORE_DEFINE_ERROR_CATEGORY(host::service, Error, gHostService, "Host Service", kHostService, count(kHostService),
                           "Unrecognized host/service error")
CORE_DEFINE_ERROR_CATEGORY(host::service, ClientError, gHostClient, "Host Client", kHostClient, count(kHostClient),
                           "Unrecognized host/client error")
CORE_DEFINE_ERROR_CATEGORY(host::service, SettingError, gSetting, "service setting error", kSetting,
                           count(kSetting), "unrecognized service setting error")
// The service's status is 16 bits wide: only the low 16 bits of a value name it.
CORE_DEFINE_ERROR_CATEGORY(host::proto, ServiceErrorCodes, gServiceProtocol, "service protocol", kServiceProtocol,
                           count(kServiceProtocol), "unrecognized service protocol error", 0xFFFF)
CORE_DEFINE_ERROR_CATEGORY(file_io, Error, gFileIo, "file_io", kFileIo, count(kFileIo), "unrecognized file_io error")
CORE_DEFINE_ERROR_CATEGORY(packet_stream, Error, gPacketStream, "packet_stream", kPacketStream,
                           count(kPacketStream), "unrecognized packet_stream error")
