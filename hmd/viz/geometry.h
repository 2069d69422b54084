// The camera visualizer's arithmetic, apart from any GL: poses and their
// matrices, and where an image sits in a window (its fit, snap and centring).
// Pure functions on values.
#pragma once

#include <cstdint>

namespace hmd::viz {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A unit quaternion, x, y, z, w.
struct Quat {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

struct Pose {
    Quat rotation;
    Vec3 position;
};

// One blob centre; multiplied by the frame's image scale it gives image pixels.
struct Blob {
    float x = 0.0f;
    float y = 0.0f;
};

// Columns of a 3x3 matrix.
struct Mat3 {
    Vec3 columns[3];
};

// A 3x4 transform: x maps to rotation x + translation.
struct Transform3 {
    Mat3 rotation;
    Vec3 translation;
};

// A 2x3 affine map with columns (a, b), (c, d), (e, f): (x, y) maps to
// (a x + c y + e, b x + d y + f).
struct Affine2 {
    float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, e = 0.0f, f = 0.0f;

    Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // This map after inner.
    Affine2 after(const Affine2& inner) const;
};

Mat3 quaternionToMatrix(const Quat& q);
Vec3 operator*(const Mat3& m, const Vec3& v);
// Rotation R(q) and translation R(q) t: x maps to R(q) (x + t).
Transform3 poseToMatrix(const Quat& q, const Vec3& t);
// a after b.
Transform3 composePoses(const Transform3& a, const Transform3& b);
Vec3 apply(const Transform3& t, const Vec3& p);

// Window pixels (y down) to GL clip space.
Affine2 windowToClip(float width, float height);
// The scale that fits an image into a window keeping its aspect; unless smooth,
// snapped to a whole magnification (above 1) or a whole reduction (1 / n). Both
// sizes must be non-zero.
float fitScale(float windowWidth, float windowHeight, std::uint32_t imageWidth, std::uint32_t imageHeight,
               bool smooth);
// Image pixels to window pixels: scaled by s and centred.
Affine2 imageToWindow(float windowWidth, float windowHeight, std::uint32_t imageWidth, std::uint32_t imageHeight,
                      float s);

}  // namespace hmd::viz
