/*
 * Checks each category's name and message for every enumerator and for values outside its table,
 * that a code's category identity is the instance get() returns, and that a category already works
 * inside a static initialiser. The first test is table-driven. Each Row pairs an error_code with
 * the expected category name and text. The code comes either from an enumerator, through the
 * implicit conversion that the is_error_code_enum specialisation enables, or from a raw value
 * passed through code().
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The code field accepts enumerators directly because each enumeration is marked as an error-code
// enum, which routes construction through its make_error_code.
struct Row {
    std::error_code code;
    const char* name;
    const char* message;
};

// Builds a code from any int in a given category, bypassing the enumerations, so values with no
// enumerator reach message() and exercise the fallback and the mask.
std::error_code code(const std::error_category& c, int v) { return {v, c}; }

TEST(ErrorCategories, NamesAndMessages) {
    // Each get() returns a reference to that category's single constinit instance, so these
    // references are used below only to build out-of-table codes.
    const auto& pipe = utils::pipe::ErrorErrorCategory::get();
    const auto& svc = host::service::ErrorErrorCategory::get();
    const auto& client = host::service::ClientErrorErrorCategory::get();
    const auto& proto = host::proto::ServiceErrorCodesErrorCategory::get();
    const auto& setting = host::service::SettingErrorErrorCategory::get();
    const auto& fileio = file_io::ErrorErrorCategory::get();
    const auto& ps = packet_stream::ErrorErrorCategory::get();
    // The fallback rows cover 0 for tables starting at 1, one past the last value (10, 9, 7, 3),
    // and -1, which the default mask keeps whole. The protocol rows show its mask at work: 17 is
    // unrecognised, but 65536 & 0xFFFF = 0 reads "success" and 65539 & 0xFFFF = 3 reads
    // "unavailable".
    const Row rows[] = {
        {utils::pipe::Error::Interrupted, "Pipe", "Interrupted"},
        {utils::pipe::Error::Timeout, "Pipe", "Timeout"},
        {utils::pipe::Error::InvalidOperation, "Pipe", "Invalid Operation"},
        {utils::pipe::Error::InvalidState, "Pipe", "Invalid State"},
        {utils::pipe::Error::AddressNotFound, "Pipe", "Address not found"},
        {utils::pipe::Error::Disconnected, "Pipe", "Disconnected"},
        {utils::pipe::Error::OverflowOnRead, "Pipe", "Overflow on read"},
        {utils::pipe::Error::OverflowOnWrite, "Pipe", "Overflow on write"},
        {utils::pipe::Error::NotOpen, "Pipe", "Not Open"},
        {code(pipe, 0), "Pipe", "Unrecognized pipe error"},
        {code(pipe, 10), "Pipe", "Unrecognized pipe error"},
        {host::service::Error::ModuleDeclinedToOutput, "Host Service", "Module declined to output"},
        {host::service::Error::ModuleRequestedHandle, "Host Service", "Module requested to send a handle"},
        {host::service::Error::InvalidPacketHeader, "Host Service", "Invalid packet header"},
        {host::service::Error::ServerProtocolIncompatible, "Host Service", "Server protocol incompatible"},
        {host::service::Error::ClientProtocolIncompatible, "Host Service", "Client protocol incompatible"},
        {host::service::Error::RequestIdUnknown, "Host Service", "RequestID unknown"},
        {host::service::Error::DeviceNotFound, "Host Service", "Device not found"},
        {host::service::Error::RebootRequired, "Host Service", "Reboot required"},
        {code(svc, 9), "Host Service", "Unrecognized host/service error"},
        {host::service::ClientError::ReserveSucceeded, "Host Client", "Reserve succeeded"},
        {host::service::ClientError::Unavailable, "Host Client", "Unavailable"},
        {host::service::ClientError::UnknownServiceError, "Host Client", "Unknown service error"},
        {code(client, 0), "Host Client", "Unrecognized host/client error"},
        {host::proto::ServiceErrorCodes::Success, "service protocol", "success"},
        {host::proto::ServiceErrorCodes::InterfaceNotLocked, "service protocol", "interface not locked"},
        {host::proto::ServiceErrorCodes::InterfaceNotOwned, "service protocol", "interface not owned"},
        {host::proto::ServiceErrorCodes::Unavailable, "service protocol", "unavailable"},
        {host::proto::ServiceErrorCodes::FileIoError, "service protocol", "file i/o error"},
        {host::proto::ServiceErrorCodes::FailedToFlash, "service protocol", "failed to flash"},
        {host::proto::ServiceErrorCodes::BinaryHeaderMissing, "service protocol", "binary header missing"},
        {host::proto::ServiceErrorCodes::SizeMismatch, "service protocol", "size mismatch"},
        {host::proto::ServiceErrorCodes::CrcMismatch, "service protocol", "crc mismatch"},
        {host::proto::ServiceErrorCodes::Overflow, "service protocol", "overflow"},
        {host::proto::ServiceErrorCodes::InvalidFlags, "service protocol", "invalid flags"},
        {host::proto::ServiceErrorCodes::InvalidState, "service protocol", "invalid state"},
        {host::proto::ServiceErrorCodes::TargetNotFound, "service protocol", "target not found"},
        {host::proto::ServiceErrorCodes::ReserveSuccess, "service protocol", "reserve success"},
        {host::proto::ServiceErrorCodes::InterfaceAlreadyLocked, "service protocol", "interface already locked"},
        {host::proto::ServiceErrorCodes::BootConfigAlreadyLocked, "service protocol", "boot config already locked"},
        {host::proto::ServiceErrorCodes::InvalidRequest, "service protocol", "invalid request"},
        {code(proto, 17), "service protocol", "unrecognized service protocol error"},
        {code(proto, 65536), "service protocol", "success"},
        {code(proto, 65539), "service protocol", "unavailable"},
        {host::service::SettingError::InvalidSettingResult, "service setting error", "invalid setting result"},
        {host::service::SettingError::SettingNotFound, "service setting error", "setting not found"},
        {host::service::SettingError::WrongSettingType, "service setting error", "wrong setting type"},
        {host::service::SettingError::InvalidSettingPath, "service setting error", "invalid setting path"},
        {host::service::SettingError::InvalidSettingType, "service setting error", "invalid setting type"},
        {host::service::SettingError::InternalSettingError, "service setting error", "internal setting error"},
        {code(setting, 7), "service setting error", "unrecognized service setting error"},
        {file_io::Error::EndOfFile, "file_io", "end-of-file encountered"},
        {file_io::Error::Unknown, "file_io", "an unknown i/o error occurred"},
        {code(fileio, 3), "file_io", "unrecognized file_io error"},
        {packet_stream::Error::BufferTooSmall, "packet_stream", "packet buffer too small"},
        {packet_stream::Error::BadHeaderPrefix, "packet_stream", "bad header prefix"},
        {packet_stream::Error::BadPacketLength, "packet_stream", "bad packet length"},
        {packet_stream::Error::BadPacketCompression, "packet_stream", "bad packet compression"},
        {packet_stream::Error::CrcMismatch, "packet_stream", "crc mismatch"},
        {packet_stream::Error::UnknownPacketType, "packet_stream", "unknown packet type"},
        {packet_stream::Error::EndOfDataStream, "packet_stream", "end of data stream encountered"},
        {code(ps, -1), "packet_stream", "unrecognized packet_stream error"},
    };
    // Expected texts repeat across rows (the fallbacks, and "crc mismatch" in two categories), so
    // the name check is what ties a message to its category.
    for (const Row& row : rows) {
        // Labels each failure with the row's expected text so that a failing row can be found in
        // the output.
        SCOPED_TRACE(row.message);
        // EXPECT_STREQ compares the characters of name(), not the pointers.
        EXPECT_STREQ(row.code.category().name(), row.name);
        // message() returns a std::string, so EXPECT_EQ against the C string compares contents.
        EXPECT_EQ(row.code.message(), row.message);
    }
}

// std::error_code equality compares the value and the category, and the category is compared by
// object identity. Value 5 alone therefore never makes two codes equal.
TEST(ErrorCategories, IdentityIsTheInstance) {
    const std::error_code pipe5 = utils::pipe::Error::AddressNotFound;
    // The same value in the generic category is a different code.
    EXPECT_NE(pipe5, std::error_code(5, std::generic_category()));
    EXPECT_EQ(pipe5, std::error_code(5, utils::pipe::ErrorErrorCategory::get()));
    // The same value in another table-backed category is also a different code, even though both
    // derive from TableErrorCategory.
    EXPECT_NE(pipe5, std::error_code(5, host::service::ErrorErrorCategory::get()));
    // The enumerator on the right is converted through make_error_code, so it lands in the same
    // instance as pipe5.
    EXPECT_EQ(pipe5, utils::pipe::Error::AddressNotFound);
}

// Categories are constant-initialised: a static of another unit may use one while
// it is itself being initialised.
const std::string gEarlyText = std::error_code(utils::pipe::Error::Timeout).message();
// gEarlyText is computed during this unit's dynamic initialisation, before main. This test only
// reads the result, which would be wrong or crash if the category instance were not yet
// constructed.
TEST(ErrorCategories, UsableDuringStaticInitialisation) { EXPECT_EQ(gEarlyText, "Timeout"); }

}  // namespace
