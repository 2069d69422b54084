/*
 * Renders one camera frame and its vector overlays with OpenGL ES. create builds two programs, two
 * vertex arrays and their buffers once. update pulls the newest frame from a DataSource and stores
 * the poses to mark. draw computes the window-to-clip and image-to-window transforms, draws the
 * image as one textured quad, then draws the overlays over it. The overlays are built each draw
 * into a private Dear ImGui draw list, mapped to window pixels through project and
 * mImageTransform, and then uploaded and drawn with the overlay program.
 */
#include "hmd/viz/camera_viz.h"

#include <cmath>
#include <cstddef>

#include <imgui.h>
#include <imgui_internal.h>

#include "logg/log.h"
#include "utils/gl/error.h"
#include "utils/gl/shader.h"

namespace hmd::viz {

namespace {

// Positions arrive already in clip space, because drawImage transforms the four corners on the
// CPU, so this shader only passes them on.
constexpr const char* kImageVertexShader = R"(#version 310 es
precision highp float;
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texCoord;
out vec2 vTexCoord;
void main() {
    vTexCoord = texCoord;
    gl_Position = position;
}
)";

// Worked through for gain 1: i = 0.75 gives (1.5, 0.5, -1.5) and i = -0.75 gives (-1.5, 0.5, 1.5),
// so the sign of i picks the red or the blue channel and green rises only once |i| passes 0.5.
constexpr const char* kImageFragmentShader = R"(#version 310 es
precision highp float;
layout(binding = 0) uniform highp sampler2D tex;
layout(location = 0) uniform float gain;
in vec2 vTexCoord;
layout(location = 0) out vec4 color;
void main() {
    float i = texture(tex, vTexCoord).r * gain;
    color = vec4(2.0 * i, 2.0 * (abs(i) - 0.5), -2.0 * i, 1.0);
}
)";

// Overlay vertices in window pixels, with their colour.
constexpr const char* kOverlayVertexShader = R"(#version 310 es
precision highp float;
layout(location = 0) uniform mat3x2 windowToClip;
layout(location = 0) in vec2 position;
layout(location = 2) in vec4 vertexColor;
out vec4 vColor;
void main() {
    vColor = vertexColor;
    gl_Position = vec4(windowToClip * vec3(position, 1.0), 0.0, 1.0);
}
)";

constexpr const char* kOverlayFragmentShader = R"(#version 310 es
precision highp float;
in vec4 vColor;
layout(location = 0) out vec4 color;
void main() {
    color = vColor;
}
)";

// Pairs in order with the corners drawImage writes, (0,0), (0,ih), (iw,ih), (iw,0), so texture
// coordinate (0,0) lands on image pixel (0,0).
constexpr GLfloat kTexCoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};

// In window pixels, since blob rings are added after mImageTransform and do not grow with the
// image scale.
constexpr float kBlobRadius = 5.0f;
constexpr float kSquareHalfSide = 0.35f;  // the square game board, 0.7 m
// Each edge of the square is sampled 16 times, not just at its corners, so the polyline can follow
// an edge that the lens model bends.
constexpr int kSquareStepsPerEdge = 16;
// Uses the same units as pose positions; against the 0.7 m board this is 5 cm.
constexpr float kAxisLength = 0.05f;

// Dear ImGui strokes a circle half a pixel inside the radius it is given.
constexpr float kImGuiCircleInset = 0.5f;

ImVec2 toImVec2(Vec2 v) { return {v.x, v.y}; }

}  // namespace

// The overlay draw list and the tables it needs, without a Dear ImGui context.
struct CameraVisualizer::OverlayList {
    OverlayList() : list(&shared) {
        // Builds the circle segment table that AddCircle reads from the shared data.
        shared.SetCircleTessellationMaxError(0.30f);
        // With vertex offsets allowed, a list too large for 16-bit indices is split into commands
        // with their own VtxOffset, which is why drawOverlays rebinds the attribute pointers for
        // each command.
        shared.InitialFlags = ImDrawListFlags_AllowVtxOffset;  // no antialiasing
    }
    // Must run before each frame's drawing, because PushClipRectFullScreen copies
    // ClipRectFullscreen and _ResetForNewFrame empties the previous frame's buffers.
    void reset(float width, float height) {
        shared.ClipRectFullscreen = ImVec4(0.0f, 0.0f, width, height);
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
    }

    ImDrawListSharedData shared;
    ImDrawList list;
};

void CameraVisualizer::OverlayListDeleter::operator()(OverlayList* list) const noexcept { delete list; }

CameraVisualizer::CameraVisualizer(CameraVisualizer&&) noexcept = default;
CameraVisualizer& CameraVisualizer::operator=(CameraVisualizer&&) noexcept = default;
CameraVisualizer::~CameraVisualizer() = default;

// Any failed step returns early, and v's members release whatever was created up to that point.
core::Result<CameraVisualizer> CameraVisualizer::create() {
    CameraVisualizer v;
    // Allocated first, since OverlayList needs no GL and drawOverlays dereferences it without a
    // check.
    v.mOverlayList.reset(new OverlayList);

    auto texture = gl::createTexture();
    if (!texture) return logg::logError(LOGG_HERE, texture.error(), "error creating camera texture object");
    v.mFrame.texture = std::move(texture).value();

    auto program = gl::createProgram(kImageVertexShader, kImageFragmentShader);
    if (!program) return logg::logError(LOGG_HERE, program.error(), "error creating image drawing program");
    v.mImageProgram = std::move(program).value();

    auto framebuffer = gl::createFramebuffer();
    if (!framebuffer) return logg::logError(LOGG_HERE, framebuffer.error(), "error creating readback fbo");
    v.mReadbackFramebuffer = std::move(framebuffer).value();

    auto vertexArray = gl::createVertexArray();
    if (!vertexArray) return logg::logError(LOGG_HERE, vertexArray.error(), "error creating vao");
    v.mVertexArray = std::move(vertexArray).value();

    for (gl::Buffer* buffer : {&v.mPositionBuffer, &v.mTexCoordBuffer}) {
        auto made = gl::createBuffer();
        if (!made) return logg::logError(LOGG_HERE, made.error(), "error creating buffer object");
        *buffer = std::move(made).value();
    }

    auto overlayProgram = gl::createProgram(kOverlayVertexShader, kOverlayFragmentShader);
    if (!overlayProgram) return logg::logError(LOGG_HERE, overlayProgram.error(), "error creating overlay program");
    v.mOverlayProgram = std::move(overlayProgram).value();
    auto overlayArray = gl::createVertexArray();
    if (!overlayArray) return logg::logError(LOGG_HERE, overlayArray.error(), "error creating vao");
    v.mOverlayVertexArray = std::move(overlayArray).value();
    for (gl::Buffer* buffer : {&v.mOverlayVertices, &v.mOverlayIndices}) {
        auto made = gl::createBuffer();
        if (!made) return logg::logError(LOGG_HERE, made.error(), "error creating buffer object");
        *buffer = std::move(made).value();
    }

    glBindVertexArray(v.mVertexArray.get());
    glBindBuffer(GL_ARRAY_BUFFER, v.mPositionBuffer.get());
    // 32 bytes hold four corners of two floats each; drawImage refills them on every draw with
    // glBufferSubData.
    glBufferData(GL_ARRAY_BUFFER, 32, nullptr, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, v.mTexCoordBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);

    // The overlay's attribute pointers are set at each draw, where the draw
    // list's vertex offsets are known.
    glBindVertexArray(v.mOverlayVertexArray.get());
    // The element array binding is stored in the vertex array, so it is bound while the overlay
    // array is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, v.mOverlayIndices.get());
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    glBindVertexArray(0);
    // Unbound only after the vertex array, because unbinding it first would clear the index buffer
    // from the overlay array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    // One check covers every GL call above, because gl::checkError is called only here.
    if (const std::error_code code = gl::checkError()) {
        return logg::logError(LOGG_HERE, code, "error initializing camera visualizer");
    }
    return v;
}

core::Result<void> CameraVisualizer::update(DataSource& source, std::vector<std::optional<Pose>> poses) {
    if (auto r = source.updateFrameData(mFrame, mWantedFormat); !r) {
        return logg::logError(LOGG_HERE, r.error(), "error updating camera frame data");
    }
    mPoses = std::move(poses);
    return {};
}

core::Result<void> CameraVisualizer::draw(int width, int height, float pixelRatio) {
    // Line widths are in window pixels and the viewport scales them with the
    // framebuffer, so the pixel ratio changes nothing here.
    (void)pixelRatio;
    // Also protects fitScale and windowToClip, which divide by these sizes.
    if (width <= 0 || height <= 0 || mFrame.width == 0 || mFrame.height == 0) return {};
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    // Stored in members because drawOverlays uploads mWindowTransform and project reads
    // mImageTransform, so both must be set before drawing.
    mWindowTransform = windowToClip(w, h);
    // For example, a 640x480 image in a 1920x1080 window gets s = 2.25, or 2 when smoothScaling is
    // off.
    const float s = fitScale(w, h, mFrame.width, mFrame.height, mOverlays.smoothScaling);
    mImageTransform = imageToWindow(w, h, mFrame.width, mFrame.height, s);
    drawImage();
    drawOverlays(width, height);
    return {};
}

void CameraVisualizer::drawImage() {
    // Composes image pixels to window pixels and then to clip space, so the quad needs no matrix
    // uniform.
    const Affine2 toClip = mWindowTransform.after(mImageTransform);
    const auto iw = static_cast<float>(mFrame.width), ih = static_cast<float>(mFrame.height);
    const Vec2 corners[4] = {toClip.apply({0, 0}), toClip.apply({0, ih}), toClip.apply({iw, ih}),
                             toClip.apply({iw, 0})};
    GLfloat positions[8];
    for (int i = 0; i < 4; ++i) {
        positions[2 * i] = corners[i].x;
        positions[2 * i + 1] = corners[i].y;
    }

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mFrame.texture.get());
    // Set again on every draw so that toggling smoothScaling takes effect without re-uploading the
    // texture.
    const GLint filter = mOverlays.smoothScaling ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glBindBuffer(GL_ARRAY_BUFFER, mPositionBuffer.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof positions, positions);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glBindVertexArray(mVertexArray.get());
    glUseProgram(mImageProgram.get());
    // R16F frames use mHalfFloatGain, which starts at -1 and so swaps the two colour ramps; every
    // other format uses mGain.
    glUniform1f(0, mFrame.format == ImageFormat::R16F ? mHalfFloatGain : mGain);
    // The four corners in order form a fan of two triangles covering the image rectangle.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    // Resets bindings to zero so that later UI drawing finds no state left over from this quad.
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Both mFrame.pose and mFrame.cameraModel must hold values; drawOverlays checks this through
// canProject before any call.
std::optional<Vec2> CameraVisualizer::project(const Vec3& point) const {
    const auto& camera = *mFrame.cameraModel;
    const auto& pose = *mFrame.pose;
    const Vec3 minusCamera{-camera.position.x, -camera.position.y, -camera.position.z};
    const Vec3 minusPose{-pose.position.x, -pose.position.y, -pose.position.z};
    // poseToMatrix with the negated position maps x to R(x - t); composing applies the frame pose
    // first and then the camera's.
    const Transform3 toCamera =
        composePoses(poseToMatrix(camera.rotation, minusCamera), poseToMatrix(pose.rotation, minusPose));
    const Vec3 c = apply(toCamera, point);
    // Divides by depth to normalized image coordinates and passes them through the lens model to
    // get image pixels.
    const auto pixel = hmd::client::sdr_reader::distortPoint(camera.lens, {c.x / c.z, c.y / c.z});
    const Vec2 window = mImageTransform.apply({pixel[0], pixel[1]});
    // A point in the camera's plane has no image.
    if (!std::isfinite(window.x) || !std::isfinite(window.y)) return std::nullopt;
    return window;
}

void CameraVisualizer::drawOverlays(int width, int height) {
    OverlayList& overlay = *mOverlayList;
    overlay.reset(static_cast<float>(width), static_cast<float>(height));
    ImDrawList& list = overlay.list;

    if (mOverlays.blobs) {
        // The ring colour shows which format the frame has: red for R16F and green otherwise.
        const ImU32 colour =
            mFrame.format == ImageFormat::R16F ? IM_COL32(255, 0, 0, 195) : IM_COL32(0, 255, 0, 195);
        for (const Blob& blob : mFrame.blobs) {
            // Blob coordinates are first scaled by imageScale into image pixels and then mapped to
            // the window.
            const Vec2 at = mImageTransform.apply({blob.x * mFrame.imageScale, blob.y * mFrame.imageScale});
            list.AddCircle(toImVec2(at), kBlobRadius + kImGuiCircleInset, colour, 0, 3.0f);
        }
    }

    const bool canProject = mFrame.pose.has_value() && mFrame.cameraModel.has_value();
    if (mOverlays.projectedSquare && canProject) {
        const Vec3 corners[4] = {{-kSquareHalfSide, -kSquareHalfSide, 0.0f},
                                 {kSquareHalfSide, -kSquareHalfSide, 0.0f},
                                 {kSquareHalfSide, kSquareHalfSide, 0.0f},
                                 {-kSquareHalfSide, kSquareHalfSide, 0.0f}};
        // 64 points; each edge holds its start corner plus 15 points in between, and the closed
        // flag draws the final edge back to the first corner.
        ImVec2 path[4 * kSquareStepsPerEdge];
        bool whole = true;
        // If any sample fails to project, the whole square is dropped rather than drawn with a
        // gap.
        for (int i = 0; i < 4 && whole; ++i) {
            const Vec3& a = corners[i];
            const Vec3& b = corners[(i + 1) % 4];
            for (int j = 0; j < kSquareStepsPerEdge && whole; ++j) {
                // t runs from 0 to 15/16, so the end corner of an edge is left to the next edge as
                // its start.
                const float t = static_cast<float>(j) / kSquareStepsPerEdge;
                const auto p = project({a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t, a.z * (1 - t) + b.z * t});
                if (p) {
                    path[i * kSquareStepsPerEdge + j] = toImVec2(*p);
                } else {
                    whole = false;
                }
            }
        }
        // The wider black line is drawn first, and the narrower orange line over it leaves a dark
        // outline.
        if (whole) {
            list.AddPolyline(path, 4 * kSquareStepsPerEdge, IM_COL32(0, 0, 0, 255), ImDrawFlags_Closed, 5.0f);
            list.AddPolyline(path, 4 * kSquareStepsPerEdge, IM_COL32(255, 127, 0, 255), ImDrawFlags_Closed, 3.0f);
        }
    }

    if (mOverlays.poseAxes && canProject) {
        const ImU32 axisColours[3] = {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 255)};
        // Pass 0 draws every black 5 px outline before pass 1 draws any coloured axis, so no
        // outline covers another pose's colours.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& pose : mPoses) {
                if (!pose) continue;
                // The conjugate's matrix is the transpose of the pose's rotation, so its columns k
                // are the rows of the pose's own matrix.
                const Quat conjugate{-pose->rotation.x, -pose->rotation.y, -pose->rotation.z, pose->rotation.w};
                const Mat3 axes = quaternionToMatrix(conjugate);
                for (int k = 0; k < 3; ++k) {
                    const Vec3& o = pose->position;
                    const Vec3& axis = axes.columns[k];
                    const auto from = project(o);
                    const auto to = project(
                        {o.x + kAxisLength * axis.x, o.y + kAxisLength * axis.y, o.z + kAxisLength * axis.z});
                    // An axis is skipped when either end fails to project, and the other axes of
                    // the pose are still drawn.
                    if (!from || !to) continue;
                    list.PathLineTo(toImVec2(*from));
                    list.PathLineTo(toImVec2(*to));
                    list.PathStroke(pass == 0 ? IM_COL32(0, 0, 0, 255) : axisColours[k], ImDrawFlags_Closed,
                                    pass == 0 ? 5.0f : 3.0f);
                }
            }
        }
    }

    // With nothing to draw, GL state is left untouched.
    if (list.VtxBuffer.Size == 0) return;

    glBindVertexArray(mOverlayVertexArray.get());
    glBindBuffer(GL_ARRAY_BUFFER, mOverlayVertices.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.VtxBuffer.Size) * sizeof(ImDrawVert),
                 list.VtxBuffer.Data, GL_STREAM_DRAW);
    // Goes to mOverlayIndices through the element binding stored in the bound overlay vertex
    // array.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.IdxBuffer.Size) * sizeof(ImDrawIdx),
                 list.IdxBuffer.Data, GL_STREAM_DRAW);
    glUseProgram(mOverlayProgram.get());
    // Matches GLSL's column-major mat3x2: the columns (a,b), (c,d) and (e,f) give x' = a x + c y +
    // e and y' = b x + d y + f.
    const GLfloat toClip[6] = {mWindowTransform.a, mWindowTransform.b, mWindowTransform.c,
                               mWindowTransform.d, mWindowTransform.e, mWindowTransform.f};
    glUniformMatrix3x2fv(0, 1, GL_FALSE, toClip);
    // Only the GL_BLEND enable flag is saved and restored later; the blend equation and factors
    // are left as set here.
    const GLboolean blending = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    // Matches the index size Dear ImGui was built with.
    const GLenum indexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.ElemCount == 0) continue;
        // Rebasing both attribute pointers at VtxOffset takes the place of a base-vertex draw
        // call, so each command's indices start from zero.
        const std::size_t base = std::size_t{cmd.VtxOffset} * sizeof(ImDrawVert);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              reinterpret_cast<const void*>(base + offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                              reinterpret_cast<const void*>(base + offsetof(ImDrawVert, col)));
        // For example, IdxOffset 6 with 16-bit indices becomes a byte offset of 12 into the
        // element buffer.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), indexType,
                       reinterpret_cast<const void*>(std::size_t{cmd.IdxOffset} * sizeof(ImDrawIdx)));
    }

    if (!blending) glDisable(GL_BLEND);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

}  // namespace hmd::viz
