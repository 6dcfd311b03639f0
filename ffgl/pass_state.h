// ScopedPassState: the fixed-function state every pass of a frame draws with, set once when the
// frame starts and given back as the host had it when the guard goes out of scope (on every exit
// path). A host may leave any of this on between calls (a compositing host keeps blending on, a
// 3D host keeps culling, a host with a multisampled output keeps its sample mask); the passes
// would otherwise draw with it. The host interface makes it first in each call that draws (GL
// initialisation and the frame), before it binds the main program, and drops it last.
//
// What it saves, sets for the passes, and restores:
//   - blending off, equation add (colour and alpha), factors (1, 0) (colour and alpha)
//   - culling off, front face counter-clockwise
//   - depth test off, depth writes on
//   - stencil test off
//   - colour write masks all on, for draw buffers 0 and 1 (the passes write at most two)
//   - polygon mode fill
//   - rasterizer discard off
//   - sRGB framebuffer writes off
//   - dithering on (GL's own default, so that a tidy host's picture is the one it always was)
//   - colour logic op off
//   - primitive restart off
//   - clip distances 0 to 7 off (no pass writes gl_ClipDistance)
//   - multisampling on (GL's own default: a full-target quad covers every sample of a pixel, so
//     a multisampled host framebuffer gets the picture a single-sampled one gets)
//   - sample alpha to coverage, sample alpha to one, sample coverage, the sample mask and
//     per-sample shading off (each would thin out or move the samples a pass writes)
//   - no sampler object on texture units 0 to kUnits - 1 (a pass binds its own where it wants one)
//   - a transform feedback the host left active and unpaused is paused, and resumed on the way
//     out; GL resumes it only with the program that began it current, so the guard is dropped
//     after the host's program is given back. Where it cannot be paused, ready() is false and
//     the call draws nothing.
//   - the scissor test off; the host's choice is kept for the draws into its framebuffer, which
//     switch it back on with the host's box (the box itself is never touched)
// A value is changed only where the host's differs, and put back only where it was changed, so a
// tidy host costs the queries alone. What the GL profile lacks (WebGL2: polygon mode, logic op,
// clip distances, sRGB writes, the primitive restart switch, per-buffer colour masks) is left
// out: there it cannot be set, so it is at GL's default.
#pragma once

#include "ffgl/gl_api.h"

namespace ffglex {

class ScopedPassState {
public:
    // Texture units whose sampler binding is cleared: every unit a pass binds a texture on.
    static constexpr int kUnits = 16;
    static constexpr int kDrawBuffers = 2;
    static constexpr int kClipDistances = 8;

    ScopedPassState();
    ~ScopedPassState();
    ScopedPassState(const ScopedPassState&) = delete;
    ScopedPassState& operator=(const ScopedPassState&) = delete;

    // Whether the host had the scissor test on: the draws into its framebuffer keep its box.
    bool hostScissor() const { return scissor_; }
    // False when the passes cannot draw: a transform feedback of the host's is capturing and
    // could not be paused.
    bool ready() const { return ready_; }

private:
    struct Switch {
        GLenum capability;
        bool wanted;
        bool was;
        bool present = true;  // the profile has it
    };
    static constexpr int kSwitches = 16 + kClipDistances;

    Switch switches_[kSwitches];
    bool scissor_ = false;
    bool ready_ = true;
    bool pausedFeedback_ = false;  // this guard paused the host's transform feedback

    GLint blendEquation_[2] = {GL_FUNC_ADD, GL_FUNC_ADD};      // colour, alpha
    GLint blendFunc_[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};  // src/dst colour, src/dst alpha
    bool blendChanged_ = false;
    GLint frontFace_ = GL_CCW;
    GLboolean depthMask_ = GL_TRUE;
    GLboolean colourMask_[kDrawBuffers][4] = {};
    bool colourMaskChanged_[kDrawBuffers] = {};
    GLint polygonMode_[2] = {GL_FILL, GL_FILL};
    GLint samplers_[kUnits] = {};
};

}  // namespace ffglex
