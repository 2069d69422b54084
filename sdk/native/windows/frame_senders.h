// Builds the frame sender that the process-wide graphics API asks for, on the
// graphics context the application hands to q7_hmdConnect: the OpenGL sender
// (a hidden context sharing the application's GLFW window, and the GL splitter
// built in the application's current context) or the Direct3D 11 sender (the
// splitter on the application's device). Other graphics API values build none.
#pragma once

#include <memory>

#include "hmd/client/frame_sender.h"
#include "hmd/client/usb_hmd_interface.h"
#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

// Q7_SUCCESS with `out` set (left empty for graphics APIs other than 1 and 2);
// 15 for a null context, 16 when the hidden GL context cannot be made, 17 when
// the splitter cannot be made, 18 when the sender cannot; whatever a failed step
// made is gone again, and no reference on the application's device is kept.
Q7_Result createFrameSender(int graphicsApi, void* graphicsContext,
                            const std::shared_ptr<hmd::client::UsbHmdInterface>& hmd,
                            std::unique_ptr<hmd::client::FrameSenderBase>& out);

}  // namespace vantrel::details
