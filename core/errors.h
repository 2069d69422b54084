// Error categories of the host-service link and the pipes, and the vocabulary-only
// categories file_io and packet_stream. Each enumeration converts to a
// std::error_code of its own category; each category is one constant-initialised
// instance, usable during static initialisation and exit.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace core {

// A category whose name and texts come from fixed tables.
class TableErrorCategory : public std::error_category {
public:
    struct Entry {
        int value;
        const char* text;
    };

    constexpr TableErrorCategory(const char* name, const Entry* entries, int count, const char* fallback,
                                 int valueMask = -1) noexcept
        : mName(name), mEntries(entries), mCount(count), mFallback(fallback), mValueMask(valueMask) {}

    const char* name() const noexcept override { return mName; }
    std::string message(int value) const override;

private:
    const char* mName;
    const Entry* mEntries;
    int mCount;
    const char* mFallback;
    int mValueMask;
};

}  // namespace core

// Declares the category class <Enum>ErrorCategory of an enumeration, its one
// instance (get()), and the conversion to std::error_code.
#define CORE_DECLARE_ERROR_ENUM(ns, Enum)                                   \
    namespace ns {                                                          \
    class Enum##ErrorCategory final : public core::TableErrorCategory {     \
    public:                                                                 \
        constexpr Enum##ErrorCategory() noexcept;                           \
        static const std::error_category& get() noexcept;                   \
    };                                                                      \
    inline std::error_code make_error_code(Enum e) noexcept {               \
        return {static_cast<int>(e), Enum##ErrorCategory::get()};           \
    }                                                                       \
    }                                                                       \
    template <>                                                             \
    struct std::is_error_code_enum<ns::Enum> : std::true_type {};

namespace utils::pipe {
enum class Error : int {
    Interrupted = 1,
    Timeout = 2,
    InvalidOperation = 3,
    InvalidState = 4,
    AddressNotFound = 5,
    Disconnected = 6,
    OverflowOnRead = 7,
    OverflowOnWrite = 8,
    NotOpen = 9,
};
}  // namespace utils::pipe
CORE_DECLARE_ERROR_ENUM(utils::pipe, Error)

namespace host::service {
enum class Error : int {
    ModuleDeclinedToOutput = 1,
    ModuleRequestedHandle = 2,
    InvalidPacketHeader = 3,
    ServerProtocolIncompatible = 4,
    ClientProtocolIncompatible = 5,
    RequestIdUnknown = 6,
    DeviceNotFound = 7,
    RebootRequired = 8,
};
enum class ClientError : int {
    ReserveSucceeded = 1,
    Unavailable = 2,
    UnknownServiceError = 3,
};
enum class SettingError : int {
    InvalidSettingResult = 1,
    SettingNotFound = 2,
    WrongSettingType = 3,
    InvalidSettingPath = 4,
    InvalidSettingType = 5,
    InternalSettingError = 6,
};
}  // namespace host::service
CORE_DECLARE_ERROR_ENUM(host::service, Error)
CORE_DECLARE_ERROR_ENUM(host::service, ClientError)
CORE_DECLARE_ERROR_ENUM(host::service, SettingError)

namespace host::proto {
// The status field of the service's replies.
enum class ServiceErrorCodes : std::uint16_t {
    Success = 0,
    InterfaceNotLocked = 1,
    InterfaceNotOwned = 2,
    Unavailable = 3,
    FileIoError = 4,
    FailedToFlash = 5,
    BinaryHeaderMissing = 6,
    SizeMismatch = 7,
    CrcMismatch = 8,
    Overflow = 9,
    InvalidFlags = 10,
    InvalidState = 11,
    TargetNotFound = 12,
    ReserveSuccess = 13,
    InterfaceAlreadyLocked = 14,
    BootConfigAlreadyLocked = 15,
    InvalidRequest = 16,
};
}  // namespace host::proto
CORE_DECLARE_ERROR_ENUM(host::proto, ServiceErrorCodes)

namespace file_io {
enum class Error : int { EndOfFile = 1, Unknown = 2 };
}
CORE_DECLARE_ERROR_ENUM(file_io, Error)

namespace packet_stream {
enum class Error : int {
    BufferTooSmall = 1,
    BadHeaderPrefix = 2,
    BadPacketLength = 3,
    BadPacketCompression = 4,
    CrcMismatch = 5,
    UnknownPacketType = 6,
    EndOfDataStream = 7,
};
}
CORE_DECLARE_ERROR_ENUM(packet_stream, Error)
