// Fixed-size text fields of the host payloads: a 32-byte id holds at most 31
// characters, a 261-byte text at most 260; both end with a NUL and are
// zero-filled. Fields received from the service may lack the NUL: reading one is
// bounded by its size, and a field without a NUL is taken whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace host::proto {

inline constexpr std::size_t kIdFieldSize = 32;
inline constexpr std::size_t kTextFieldSize = 261;

// Fills a field from text, cut at the field's size less one and at the text's first NUL.
template <std::size_t N>
void setTextField(char (&field)[N], std::string_view text) noexcept {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memset(field, 0, N);
    if (n) std::memcpy(field, text.data(), n);
}

template <std::size_t N>
std::string_view textFieldView(const char (&field)[N]) noexcept {
    const void* nul = std::memchr(field, 0, N);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N};
}

template <std::size_t N>
std::string textFieldString(const char (&field)[N]) {
    return std::string(textFieldView(field));
}

}  // namespace host::proto
