// What the effect's own extra passes (pre and state) read besides their own textures: the
// host's per-frame uniforms, the current input and the analysis fields, on the units the main
// pass uses for them.
#pragma once

#include <functional>

#include "gpu/texture_units.h"
#include "host/screen_quad.h"
#include "host/shader.h"

namespace kx {

struct EffectPassInputs {
    const ffglex::ScreenQuad* quad = nullptr;
    // Sends the standard and parameter uniforms, as the main program gets them.
    std::function<void(ffglex::Shader&)> sendHostUniforms;
    GLuint input = 0;         // the current input (stabilised when the "stab" stage ran)
    GLuint inputSampler = 0;  // read through this sampler (0: the texture's own parameters)
    float maxU = 1.0f, maxV = 1.0f;
    GLuint mask = 0;
    float fieldTexelX = 0.0f, fieldTexelY = 0.0f;
    bool motionEnabled = false;
    GLuint motion = 0;
    GLuint physics = 0;
    float beatClock = 0.0f;

    // Host uniforms first, then units 0 (input), 1 (mask), 3 (motion, when enabled) and 5
    // (physics) with their uniforms, maxUV, fieldTexel and beatClock. The program is bound.
    void apply(ffglex::Shader& shader, TextureUnits& units) const;
};

}  // namespace kx
