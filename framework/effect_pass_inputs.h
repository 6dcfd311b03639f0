// The main program's inputs, and the one place that binds them: the main pass, the warm-up draws
// of its variants, and the effect's own extra passes (pre and state), which read the same host
// uniforms, current input and analysis fields on the same units.
#pragma once

#include <functional>

#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"
#include "gpu/texture_units.h"

namespace kx {

// The fixed texture units of the main program.
enum MainUnit : GLuint {
    kUnitInput = 0,
    kUnitMask = 1,
    kUnitMotion = 3,
    kUnitPhysics = 5,
    kUnitReveal = 6,
    kUnitNetworkTiles = 13,  // a layer's table of network tiles ("netTiles"), an integer texture
    kUnitRest = 14,          // the inertia spiral's rest map ("restMap")
    kUnitInertia = 15,
};

struct FrameContext;

struct EffectPassInputs {
    const ffglex::ScreenQuad* quad = nullptr;
    // Sends the standard and parameter uniforms, as the main program gets them (empty: the
    // program has them already).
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
    // The main program with generic inertia also reads fxInertiaPre and, when the inertia
    // pre-filter ran, the inertia field on unit 15; the pre and state passes leave both out.
    bool genericInertia = false;
    bool inertiaPrefilter = false;
    GLuint inertia = 0;
    // The spiral's rest map on unit 14 (0: none) and the aspect it was drawn for (0: not drawn
    // this frame, nothing skipped).
    GLuint rest = 0;
    float restAspYX = 0.0f;

    // Host uniforms first, then units 0 (input), 1 (mask), 3 (motion: no texture when the
    // motion field is off) and 5 (physics) with their uniforms, maxUV, fieldTexel and
    // beatClock, then the inertia inputs (with the rest map). The program is bound.
    void apply(ffglex::Shader& shader, TextureUnits& units) const;
};

// The inputs that the pre, state and main passes share, as the frame context holds them now
// (the main pass adds the inertia inputs).
EffectPassInputs passInputsOf(const FrameContext& f);

}  // namespace kx
