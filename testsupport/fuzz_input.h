// Shared set-up of the fuzz targets: log lines go nowhere (decoders report every
// refusal, and a fuzzer makes millions), and each input is copied into a heap
// buffer of exactly its size, so that the sanitizer sees any read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "logg/log.h"

namespace testsupport {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : mBytes(std::make_unique<std::uint8_t[]>(size ? size : 1)), mSize(size) {
        silenceLogs();
        if (size) std::memcpy(mBytes.get(), data, size);
    }
    const std::uint8_t* data() const { return mBytes.get(); }
    std::size_t size() const { return mSize; }
    std::uint32_t size32() const { return static_cast<std::uint32_t>(mSize); }

private:
    static void silenceLogs() {
        struct Silent : logg::LogHandler {
            void log(int, const char*, std::size_t) override {}
        };
        static const auto previous = logg::setLogHandler(std::make_shared<Silent>());
        (void)previous;
    }

    std::unique_ptr<std::uint8_t[]> mBytes;
    std::size_t mSize;
};

}  // namespace testsupport
