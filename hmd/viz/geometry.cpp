/*
 * Supplies the 2D affine and 3D rigid-transform arithmetic that the camera visualizer uses to map
 * image pixels to the window, the window to clip space, and world points into the camera.
 */
#include "hmd/viz/geometry.h"

#include <cmath>

namespace hmd::viz {

// Returns this after in, applying in first: the composed x' is a(in x) + c(in y) + e.
Affine2 Affine2::after(const Affine2& in) const {
    return {a * in.a + c * in.b,        b * in.a + d * in.b,        a * in.c + c * in.d,
            b * in.c + d * in.d,        a * in.e + c * in.f + e,    b * in.e + d * in.f + f};
}

// Assumes a unit quaternion and lists the matrix by columns; (0,0,0,1) gives the identity.
Mat3 quaternionToMatrix(const Quat& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
             {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
             {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}}};
}

Vec3 operator*(const Mat3& m, const Vec3& v) {
    const auto& [c0, c1, c2] = m.columns;
    return {c0.x * v.x + c1.x * v.y + c2.x * v.z, c0.y * v.x + c1.y * v.y + c2.y * v.z,
            c0.z * v.x + c1.z * v.y + c2.z * v.z};
}

// The translation is rotated, so x maps to R x + R t.
Transform3 poseToMatrix(const Quat& q, const Vec3& t) {
    const Mat3 r = quaternionToMatrix(q);
    return {r, r * t};
}

// Applies b and then a.
Transform3 composePoses(const Transform3& a, const Transform3& b) {
    Transform3 out;
    for (int i = 0; i < 3; ++i) out.rotation.columns[i] = a.rotation * b.rotation.columns[i];
    const Vec3 moved = a.rotation * b.translation;
    out.translation = {moved.x + a.translation.x, moved.y + a.translation.y, moved.z + a.translation.z};
    return out;
}

Vec3 apply(const Transform3& t, const Vec3& p) {
    const Vec3 r = t.rotation * p;
    return {r.x + t.translation.x, r.y + t.translation.y, r.z + t.translation.z};
}

// Maps window pixels to clip space and flips y; for width 800, x = 0 goes to -1 and x = 800 goes
// to 1.
Affine2 windowToClip(float width, float height) { return {2.0f / width, 0.0f, 0.0f, -2.0f / height, -1.0f, 1.0f}; }

float fitScale(float windowWidth, float windowHeight, std::uint32_t imageWidth, std::uint32_t imageHeight,
               bool smooth) {
    const auto iw = static_cast<float>(imageWidth), ih = static_cast<float>(imageHeight);
    // Fits whichever side is limiting; 640x480 in 1920x1080 compares 0.75 with 0.5625 and so fits
    // the height.
    float s = ih / iw >= windowHeight / windowWidth ? windowHeight / ih : windowWidth / iw;
    if (!smooth) {
        if (s > 1.0f) {
            s = std::floor(s);
        } else if (s > 0.0f) {
            // Reduces by whole factors only; s = 0.625 becomes 1/ceil(1.6) = 0.5.
            s = 1.0f / std::ceil(1.0f / s);
        }
    }
    return s;
}

Affine2 imageToWindow(float windowWidth, float windowHeight, std::uint32_t imageWidth, std::uint32_t imageHeight,
                      float s) {
    // Centres the image; 640 px at s = 2 in a 1920 px window is offset by 320 px.
    return {s,
            0.0f,
            0.0f,
            s,
            (windowWidth - static_cast<float>(imageWidth) * s) * 0.5f,
            (windowHeight - static_cast<float>(imageHeight) * s) * 0.5f};
}

}  // namespace hmd::viz
