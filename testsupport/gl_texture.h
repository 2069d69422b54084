// An RGBA test image as a GL texture of the current context, for tests and
// benchmarks that hand eye textures to the OpenGL packing path. Users link the GL
// utilities.
#pragma once

#include <utility>

#include "testsupport/frame_images.h"
#include "utils/gl/objects.h"

namespace testsupport {

inline gl::Texture uploadTexture(const RgbaImage& image) {
    auto texture = gl::createTexture();
    glBindTexture(GL_TEXTURE_2D, texture->get());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height),
                    GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return std::move(texture).value();
}

}  // namespace testsupport
