// The plain record of one frame. FXBase::Render fills it from the host's frame record, the
// parameters (read once) and the clocks, and every stage of the frame reads it and writes what
// it made: the frame's textures by role, and what the output stages decided.
#pragma once

#include "ffgl/gl_api.h"

#include <functional>

#include "ffgl/ffgl_abi.h"
#include "ffgl/shader.h"
#include "fields/field_frame.h"
#include "framework/frame_params.h"
#include "gpu/frame_sizes.h"

namespace kx {

// A texture name that says what it holds, so that a stage cannot hand the mask where the input
// belongs. 0: no texture.
template <class Role>
struct TextureOf {
    GLuint id = 0;
};
using InputTexture = TextureOf<struct InputRole>;
using MaskTexture = TextureOf<struct MaskRole>;
using MotionTexture = TextureOf<struct MotionRole>;
using PhysicsTexture = TextureOf<struct PhysicsRole>;
using InertiaTexture = TextureOf<struct InertiaRole>;
using RestTexture = TextureOf<struct RestRole>;

struct FrameTextures {
    InputTexture input;  // the current input: the host's, or its stabilised copy after "stab"
    // The analysis fields, after "fields" (motion: 0 when the motion field is off).
    MaskTexture mask;
    MotionTexture motion;
    PhysicsTexture physics;
    InertiaTexture inertia;  // the pre-filtered inertia field (0 without generic inertia)
    // The rest map of the inertia spiral: set when the main pass runs the spiral, 0 otherwise.
    RestTexture rest;
};

struct FrameContext {
    // The host's record and the sizes.
    ffgl::FFGLTextureStruct hostInput{};
    float maxU = 1.0f, maxV = 1.0f;
    FieldFrame field;
    GLint hostViewport[4] = {0, 0, 0, 0};
    bool hostScissor = false;  // the host's scissor test, for the draws into its framebuffer
    float scale = 1.0f;        // the render scale
    Size internal;
    int internalHeightRaw = 0;  // before the minimum of 16
    bool inertiaPrefilter = false;
    // The largest height / max(1, width) the main pass's resolution uniform can hold this frame
    // (its target: the host viewport, the stored viewport, or the internal size).
    float mainAspYXBound = 0.0f;
    // The aspect the rest map was drawn for this frame; 0: it was not, and nothing is skipped.
    float restAspYX = 0.0f;
    // What the passes that read the main program's inputs share (with the quad and the input
    // sampler of `field`): the host's standard and parameter uniforms, sent to a program of
    // their own, and whether the effect has the motion field.
    std::function<void(ffglex::Shader&)> sendHostUniforms;
    bool motionEnabled = false;

    // This frame's parameters and what the frame makes of them.
    FrameParams params;
    float maskMode = 0.0f;
    float amin = 1.0f;  // the smoothing rate of the stabilisation and the mask

    // The clocks: the host time, and the frame dt and beat clock as the stages see them.
    double now = 0.0;
    float frameDt = 0.0f;
    float beatClock = 0.0f;

    FrameTextures tex;

    // What the stages decided.
    bool stabilised = false;
    bool revealed = false;
    bool internalTarget = false;  // the main pass drew into the shared internal target
    bool debris = false;          // ... into the debris effect target
};

}  // namespace kx
