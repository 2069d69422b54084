// Helpers for the 261-byte text fields of the host payloads, whose text part
// holds at most 260 characters.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel::details {

inline constexpr std::size_t kMaxFieldText = 260;

// The bytes up to the first NUL, looking at no more than min(length, 260) bytes.
std::string copyFixedString(const char* buffer, std::size_t length);

// The text cut to at most 260 characters; the source is left empty.
std::string truncateString(std::string&& text);

}  // namespace vantrel::details
