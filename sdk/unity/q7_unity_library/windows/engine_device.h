// vantrel::unity::EngineDevice: the plug-in's counted reference to the engine's
// Direct3D 11 device, so that the device outlives every use the plug-in makes
// of it. Holds nothing but the reference.
#pragma once

#include "hmd/client/d3d/windows/com_ref.h"

struct ID3D11Device;

namespace vantrel::unity {

class EngineDevice {
public:
    EngineDevice() noexcept;
    ~EngineDevice();
    EngineDevice(const EngineDevice&) = delete;
    EngineDevice& operator=(const EngineDevice&) = delete;

    // Takes a reference on a new device (null allowed) and gives back the one on
    // the device held before.
    void assign(ID3D11Device* device) noexcept;
    void reset() noexcept;
    ID3D11Device* get() const noexcept;

private:
    hmd::client::d3d::ComRef<ID3D11Device> mDevice;
};

}  // namespace vantrel::unity
