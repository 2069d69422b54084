/*
 * Bounds text to the 260-character field limit, either by copying a fixed buffer up to its first
 * NUL or by cutting a moved-in string.
 */
#include "sdk/native/text_utils.h"

#include <cstring>
#include <utility>

namespace vantrel::details {

std::string copyFixedString(const char* buffer, std::size_t length) {
    const std::size_t limit = length < kMaxFieldText ? length : kMaxFieldText;
    if (!buffer || limit == 0) return {};
    const void* nul = std::memchr(buffer, 0, limit);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : limit;
    return std::string(buffer, n);
}

std::string truncateString(std::string&& text) {
    std::string out = std::move(text);
    // Cleared so the moved-from source is reliably empty.
    text.clear();
    if (out.size() > kMaxFieldText) out.resize(kMaxFieldText);
    return out;
}

}  // namespace vantrel::details
