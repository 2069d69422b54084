// Checks the header of one reply from the host service and maps the service's
// error code onto the host link's error categories. Everything here reads only
// the bytes that were really received.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "host/proto/packet_header.h"

namespace host::service {

// The service error code follows the header of an error-flagged reply.
inline constexpr std::size_t kErrorReplySize = kPacketHeaderSize + 8;

// Writes the 16-byte request header (protocol 0.1.0, flags 0) for requestId.
void writeRequestHeader(std::uint8_t* data, std::uint16_t requestId) noexcept;

// The reply's header, or the error the reply stands for:
//  - fewer than 16 bytes: Error::InvalidPacketHeader (logged);
//  - major version above 0: Error::ServerProtocolIncompatible;
//  - error flag with fewer than 24 bytes: Error::InvalidPacketHeader (logged);
//  - error flag with service code 1 / 3 / 4: Error 5 / 6 / 7;
//  - error flag with any other code: ClientError::UnknownServiceError (logged).
core::Result<PacketHeader> checkReplyHeader(const std::uint8_t* data, std::size_t size);

// The status of a handle-carrying reply: 0 succeeds; 13 is ClientError
// ReserveSucceeded, 3 ClientError Unavailable, anything else (logged) ClientError
// UnknownServiceError.
core::Result<void> mapHandleReplyStatus(std::uint16_t status);

}  // namespace host::service
