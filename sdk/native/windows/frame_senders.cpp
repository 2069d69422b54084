/*
 * Creates a frame sender for the GL or Direct3D 11 graphics API from the application's context.
 * createFrameSender checks the API value and the context, then a per-API helper builds a texture
 * splitter and wraps it in a sender for the USB headset. Each failing step returns its own error
 * code.
 */
#include "sdk/native/windows/frame_senders.h"

#include <d3d11.h>

#include "hmd/client/d3d/windows/d3d_frame_sender.h"
#include "hmd/client/frame_sender_gl.h"
#include "hmd/client/gl/glfw_context.h"

namespace vantrel::details {
namespace {

// Work-group size of the GL packing shader.
constexpr int kGlWorkGroupSize = 16;

Q7_Result createGlSender(GLFWwindow* window, const std::shared_ptr<hmd::client::UsbHmdInterface>& hmd,
                         std::unique_ptr<hmd::client::FrameSenderBase>& out) {
    using namespace hmd::client::gl;
    // Makes a hidden GLFW context from the application's window; the splitter takes ownership of
    // it.
    auto hidden = GlfwContext::create(window);
    if (!hidden) return Q7_ERROR_GRAPHICS_CONTEXT_INIT_FAILED;
    auto splitter = GLTextureSplitter::create(std::make_unique<GlfwContext>(std::move(hidden).value()),
                                              kGlWorkGroupSize, kGlWorkGroupSize);
    if (!splitter) return Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED;
    auto sender = hmd::client::GLFrameSender::create(hmd, std::move(splitter).value());
    if (!sender) return Q7_ERROR_FRAME_SENDER_INIT_FAILED;
    out = std::move(sender).value();
    return Q7_SUCCESS;
}

Q7_Result createD3DSender(ID3D11Device* device, const std::shared_ptr<hmd::client::UsbHmdInterface>& hmd,
                          std::unique_ptr<hmd::client::FrameSenderBase>& out) {
    using hmd::client::d3d::ComRef;
    // Held for the length of the call, whatever the application does meanwhile.
    const auto held = ComRef<ID3D11Device>::retain(device);
    // The splitter gets a reference of its own; `held` is released when the call returns, on
    // success or failure.
    auto splitter = hmd::client::d3d::D3DTextureSplitter::create(ComRef<ID3D11Device>::retain(device));
    if (!splitter) return Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED;
    auto sender = hmd::client::D3DFrameSender::create(hmd, std::move(splitter).value());
    if (!sender) return Q7_ERROR_FRAME_SENDER_INIT_FAILED;
    out = std::move(sender).value();
    return Q7_SUCCESS;
}

}  // namespace

Q7_Result createFrameSender(int graphicsApi, void* graphicsContext,
                            const std::shared_ptr<hmd::client::UsbHmdInterface>& hmd,
                            std::unique_ptr<hmd::client::FrameSenderBase>& out) {
    // Cleared first, so `out` is empty on every failure and for APIs that build no sender.
    out.reset();
    if (graphicsApi != Q7_GRAPHICS_API_GL && graphicsApi != Q7_GRAPHICS_API_D3D11) return Q7_SUCCESS;
    // Checked before anything takes a reference on it.
    if (graphicsContext == nullptr) return Q7_ERROR_INVALID_GRAPHICS_CONTEXT;
    // The untyped context is cast according to the API: a GLFW window for GL, a device for
    // Direct3D 11.
    if (graphicsApi == Q7_GRAPHICS_API_GL) return createGlSender(static_cast<GLFWwindow*>(graphicsContext), hmd, out);
    return createD3DSender(static_cast<ID3D11Device*>(graphicsContext), hmd, out);
}

}  // namespace vantrel::details
