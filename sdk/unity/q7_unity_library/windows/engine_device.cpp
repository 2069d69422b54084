/*
 * Keeps one counted reference to the engine's Direct3D 11 device: assign swaps references unless
 * the same device comes again, reset drops it, and get returns the raw pointer.
 */
#include "sdk/unity/q7_unity_library/windows/engine_device.h"

#include <d3d11.h>

namespace vantrel::unity {

EngineDevice::EngineDevice() noexcept = default;
EngineDevice::~EngineDevice() = default;

void EngineDevice::assign(ID3D11Device* device) noexcept {
    if (device == mDevice.get()) return;
    mDevice = hmd::client::d3d::ComRef<ID3D11Device>::retain(device);
}

void EngineDevice::reset() noexcept { mDevice.reset(); }

ID3D11Device* EngineDevice::get() const noexcept { return mDevice.get(); }

}  // namespace vantrel::unity
