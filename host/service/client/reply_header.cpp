/*
 * Validates the header of each reply from the service and turns the service's codes into client
 * errors. checkReplyHeader requires a full header and refuses any major version above 0. A header
 * without the error flag passes through; for an error-flagged reply it reads the 64-bit big-endian
 * code after the header to choose the error. decodeStatusReply and mapHandleReplyStatus handle the
 * little-endian 16-bit status carried in reply payloads.
 */
#include "host/service/client/reply_header.h"

#include "core/errors.h"
#include "host/service/client/payload_codec.h"
#include "logg/log.h"

namespace host::service {

core::Result<void> decodeStatusReply(ByteSpan span, std::uint16_t& out) {
    if (span.size < 2 || !span.data) return std::errc::invalid_argument;
    // Little-endian: bytes 0x0D 0x00 give 13, and bytes 0x00 0x01 give 256.
    out = static_cast<std::uint16_t>(span.data[0] | (span.data[1] << 8));
    return {};
}

void writeRequestHeader(std::uint8_t* data, std::uint16_t requestId) noexcept {
    PacketHeader header;
    // Only the request id is set; every other header field keeps PacketHeader's defaults.
    header.requestId = requestId;
    // The 16-byte window always fits.
    (void)encodePacketHeader(data, kPacketHeaderSize, header);
}

core::Result<PacketHeader> checkReplyHeader(const std::uint8_t* data, std::size_t size) {
    if (size < kPacketHeaderSize) {
        return logg::logErrorFmt(LOGG_HERE, Error::InvalidPacketHeader, "Header too small ({:#x} < {:#x})", size,
                                 kPacketHeaderSize);
    }
    PacketHeader header;
    (void)decodePacketHeader(data, size, header);
    // Only major version 0 is accepted; a different minor or patch version still passes.
    if (header.major > 0) return Error::ServerProtocolIncompatible;
    if (!(header.flags & kPacketFlagError)) return header;

    // An error reply too short for its code is refused rather than read from
    // whatever bytes an earlier message left behind.
    if (size < kErrorReplySize) {
        return logg::logErrorFmt(LOGG_HERE, Error::InvalidPacketHeader,
                                 "Error reply too short ({:#x} < {:#x}) [RequestID:{:#06x}]", size, kErrorReplySize,
                                 header.requestId);
    }
    // The reader starts right after the header, and size is at least kErrorReplySize here, so all
    // eight bytes of the code are present.
    BigEndianReader reader(data + kPacketHeaderSize, size - kPacketHeaderSize);
    std::uint64_t code = 0;
    (void)reader.readU64BE(code);
    switch (code) {
        case 1:
            return Error::ClientProtocolIncompatible;
        case 3:
            return Error::RequestIdUnknown;
        case 4:
            return Error::DeviceNotFound;
        default:
            return logg::logErrorFmt(LOGG_HERE, ClientError::UnknownServiceError,
                                     "Service error {:#x} is unknown [RequestID:{:#06x}] [ProtoVer:{}.{}.{}]", code,
                                     header.requestId, header.major, header.minor, header.patch);
    }
}

core::Result<void> mapHandleReplyStatus(std::uint16_t status) {
    switch (status) {
        case 0:
            return {};
        case 13:
            return ClientError::ReserveSucceeded;
        case 3:
            return ClientError::Unavailable;
        default:
            logg::error("Service reports error : {:#x}", status);
            return ClientError::UnknownServiceError;
    }
}

}  // namespace host::service
