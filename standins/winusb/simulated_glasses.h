// C++ side of the simulated glasses' control interface for tests: one pair of
// glasses for the lifetime of the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standins/winusb/sim_glasses.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins {

class SimulatedGlasses {
public:
    SimulatedGlasses() : mId(simglasses_create()) {}
    ~SimulatedGlasses() { simglasses_destroy(mId); }
    SimulatedGlasses(const SimulatedGlasses&) = delete;
    SimulatedGlasses& operator=(const SimulatedGlasses&) = delete;

    int id() const { return mId; }
    bool created() const { return mId > 0; }

    // A new device handle, as the host service would hand it over.
    utils::handle::UniqueHandle openHandle() const {
        return utils::handle::UniqueHandle::invalidValueInvalid(simglasses_openDeviceHandle(mId));
    }
    std::wstring path() const {
        std::wstring out(simglasses_devicePath(mId, nullptr, 0) + 1, L'\0');
        out.resize(simglasses_devicePath(mId, out.data(), static_cast<std::uint32_t>(out.size())));
        return out;
    }
    // Whether any handle on the glasses is still open anywhere.
    bool handleOpen() const { return simglasses_deviceHandleOpen(mId) != 0; }
    SimGlassesStats stats() const {
        SimGlassesStats s{};
        simglasses_getStats(mId, &s);
        return s;
    }
    void inject(const std::vector<std::uint8_t>& packet) const {
        simglasses_injectPacket(mId, packet.data(), static_cast<std::uint32_t>(packet.size()));
    }
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::vector<std::vector<std::uint8_t>> out;
        const std::uint32_t n = simglasses_writeCount(mId);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::vector<std::uint8_t> bytes(simglasses_getWrite(mId, i, nullptr, 0));
            simglasses_getWrite(mId, i, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            out.push_back(std::move(bytes));
        }
        return out;
    }

private:
    int mId;
};

}  // namespace standins
