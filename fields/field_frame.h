// What the frame hands every analysis pass: the field resolution and texel, the part of the input
// texture that holds the picture, and the quad to draw.
#pragma once

#include "ffgl/screen_quad.h"
#include "gpu/frame_sizes.h"

namespace kx {

struct FieldFrame {
    Size field;                         // kFieldWidth x fh
    float texelX = 1.0f / kFieldWidth;  // fieldTexel
    float texelY = 1.0f;
    float maxU = 1.0f;  // maxUV
    float maxV = 1.0f;
    // The sampler the passes read the input through, on its unit (0: the texture's own).
    GLuint inputSampler = 0;
    const ffglex::ScreenQuad* quad = nullptr;
};

}  // namespace kx
