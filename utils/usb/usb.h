// Platform-neutral pieces of the USB link: the completion record a caller owns
// for each transfer, the description of the interface a device offers, and the
// decoding of a string descriptor. The operating-system side (opening a device,
// the transfers themselves) lives in the platform folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace usb {

// One transfer's completion record. state 0: nothing in flight.
struct TransferToken {
    std::uint8_t state = 0;
    std::uint32_t bytes = 0;
};

// What a device's interface is known by. The Windows side takes nothing from it
// (the handle the service hands over already designates the interface); it is
// carried so that callers name the interface in their messages.
struct InterfaceDescription {
    std::string_view name;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint8_t interfaceClass;
    std::uint8_t guid[16];
    std::uint8_t sequence[5];
};

// Decodes a USB string descriptor (bLength, bDescriptorType, UTF-16LE text) into
// UTF-8. Only the given bytes are read: the text is cut at the shorter of bLength
// and the span. An unpaired surrogate becomes U+FFFD. Fails with
// not_enough_memory when the span is shorter than the two header bytes, without
// a log line.
core::Result<std::string> decodeStringDescriptor(std::span<const std::uint8_t> bytes);

}  // namespace usb
