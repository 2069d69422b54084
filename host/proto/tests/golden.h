// Builds golden payload bytes by absolute offset, straight from the record
// tables, independently of the codec's cursors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace golden {

struct Bytes {
    explicit Bytes(std::size_t n, std::uint8_t fill = 0) : b(n, fill) {}
    Bytes& le(std::size_t offset, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    Bytes& f32(std::size_t offset, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return le(offset, bits, 4);
    }
    Bytes& f64(std::size_t offset, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return le(offset, bits, 8);
    }
    Bytes& text(std::size_t offset, const std::string& s) {
        std::memcpy(b.data() + offset, s.data(), s.size());
        return *this;
    }
    std::vector<std::uint8_t> b;
};

}  // namespace golden
