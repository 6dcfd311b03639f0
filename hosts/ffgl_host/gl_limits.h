// The picture sizes the current GL context can hold, checked by a host before it makes its
// textures, and the size GL really gave a texture.
#pragma once

#include "ffgl/gl_api.h"

#include <cstdint>
#include <string>

namespace kx {

// "WxH"
std::string sizeText(uint32_t width, uint32_t height);

// One line naming the limit (GL_MAX_TEXTURE_SIZE, GL_MAX_VIEWPORT_DIMS) that an input or an
// output size exceeds on the current context, or empty. `outputHint`, when not empty, follows a
// message about the output after ": ".
std::string sizeBeyondLimits(uint32_t inputWidth, uint32_t inputHeight, uint32_t outputWidth,
                             uint32_t outputHeight, const std::string& outputHint = {});

// The size GL gave a texture (0 x 0 when it could not make it); desktop GL only
// (texture_size.cpp).
void textureSize(GLuint texture, GLint& width, GLint& height);

}  // namespace kx
