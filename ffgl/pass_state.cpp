// The frame's pass state: saved, set, and given back.
#include "pass_state.h"

#include "ffgl/gl_profile.h"

namespace ffglex {

namespace {

// Puts GL into one known state for the passes and gives the host's state back on destruction. The
// constructor reads each setting, keeps the host's value in a member and changes GL where that
// value differs; the destructor repeats the comparisons to find what to undo. The pause of a
// transform feedback encloses all of this, as the first change made and the last one undone.
void setCapability(GLenum capability, bool on) {
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

}  // namespace

// Each row holds the capability, the wanted setting and a starting value for the host's setting,
// which the loop below overwrites for every switch the profile has.
ScopedPassState::ScopedPassState()
    : switches_{{GL_BLEND, false, false},
                {GL_CULL_FACE, false, false},
                {GL_DEPTH_TEST, false, false},
                {GL_STENCIL_TEST, false, false},
                {GL_RASTERIZER_DISCARD, false, false},
                {GL_FRAMEBUFFER_SRGB, false, false},
                {GL_DITHER, true, true},
                {GL_COLOR_LOGIC_OP, false, false},
                {GL_PRIMITIVE_RESTART, false, false},
                {GL_SCISSOR_TEST, false, false},
                {GL_MULTISAMPLE, true, true},
                {GL_SAMPLE_ALPHA_TO_COVERAGE, false, false},
                {GL_SAMPLE_ALPHA_TO_ONE, false, false},
                {GL_SAMPLE_COVERAGE, false, false},
                {GL_SAMPLE_MASK, false, false},
                {GL_SAMPLE_SHADING, false, false},
                {GL_CLIP_DISTANCE0, false, false},
                {GL_CLIP_DISTANCE0 + 1, false, false},
                {GL_CLIP_DISTANCE0 + 2, false, false},
                {GL_CLIP_DISTANCE0 + 3, false, false},
                {GL_CLIP_DISTANCE0 + 4, false, false},
                {GL_CLIP_DISTANCE0 + 5, false, false},
                {GL_CLIP_DISTANCE0 + 6, false, false},
                {GL_CLIP_DISTANCE0 + 7, false, false}} {
    // The rows, kSwitches and this number have to change together: the compiler rejects a row too
    // many, but fills a missing one with capability 0.
    static_assert(kSwitches == 24);
    // First: while a transform feedback captures, no program may be bound, and draws would be
    // captured into the host's buffers.
    GLboolean feedbackActive = GL_FALSE, feedbackPaused = GL_FALSE;
    glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &feedbackActive);
    if (feedbackActive == GL_TRUE) {
        glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &feedbackPaused);
        // A feedback the host had already paused skips this block, so pausedFeedback_ stays false
        // and the destructor leaves it paused.
        if (feedbackPaused != GL_TRUE) {
            glPauseTransformFeedback();
            // The state is read back to learn whether the pause took effect. If it did not, ready_
            // turns false and nothing is resumed later.
            glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &feedbackPaused);
            pausedFeedback_ = feedbackPaused == GL_TRUE;
            ready_ = pausedFeedback_;
        }
    }
    for (Switch& s : switches_) {
        // A switch the profile lacks (WebGL2 has no logic op, say) cannot be on.
        s.present = kx::hasCapabilitySwitch(s.capability);
        if (!s.present) continue;
        s.was = glIsEnabled(s.capability) == GL_TRUE;
        // Copied out for hostScissor(), because the next line switches the test off.
        if (s.capability == GL_SCISSOR_TEST) scissor_ = s.was;
        if (s.was != s.wanted) setCapability(s.capability, s.wanted);
    }

    // Blending is off, but its equation and factors are set too: a pass that blends starts
    // from GL's defaults.
    GLint equation[2], func[4];
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation[0]);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equation[1]);
    glGetIntegerv(GL_BLEND_SRC_RGB, &func[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &func[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &func[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &func[3]);
    // Until they are overwritten below, blendEquation_ and blendFunc_ still hold their initial
    // values, which are the wanted ones. A single difference, such as a source factor of
    // GL_SRC_ALPHA, marks all six values to be set here and restored together.
    for (int i = 0; i < 2; ++i) blendChanged_ |= equation[i] != blendEquation_[i];
    for (int i = 0; i < 4; ++i) blendChanged_ |= func[i] != blendFunc_[i];
    if (blendChanged_) {
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        for (int i = 0; i < 2; ++i) blendEquation_[i] = equation[i];
        for (int i = 0; i < 4; ++i) blendFunc_[i] = func[i];
    }

    glGetIntegerv(GL_FRONT_FACE, &frontFace_);
    if (frontFace_ != GL_CCW) glFrontFace(GL_CCW);

    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask_);
    if (depthMask_ != GL_TRUE) glDepthMask(GL_TRUE);

    for (GLuint b = 0; b < kDrawBuffers; ++b) {
        kx::getColourMask(b, colourMask_[b]);
        // One channel switched off is enough: a host mask of true, true, true, false sets the
        // flag, and the destructor then writes back all four.
        for (GLboolean m : colourMask_[b]) colourMaskChanged_[b] |= m != GL_TRUE;
        if (colourMaskChanged_[b]) kx::setColourMask(b, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    // A core context answers one value, a compatibility one front and back.
    kx::getPolygonMode(polygonMode_);
    if (polygonMode_[0] != GL_FILL) kx::setPolygonMode(GL_FILL);

    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLuint u = 0; u < kUnits; ++u) {
        // GL answers GL_SAMPLER_BINDING for the active unit, so each unit has to be made active
        // before the query. glBindSampler takes the unit's number instead, which is why the
        // destructor can restore samplers without touching the active unit.
        glActiveTexture(GL_TEXTURE0 + u);
        glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[u]);
        if (samplers_[u] != 0) glBindSampler(u, 0);
    }
    glActiveTexture(static_cast<GLenum>(active));
}

// Repeats the constructor's tests on the saved values, which nothing changes in between. Samplers,
// polygon mode, depth mask and front face need no flag, since a saved value other than the wanted
// one already shows that it was changed.
ScopedPassState::~ScopedPassState() {
    for (GLuint u = 0; u < kUnits; ++u)
        if (samplers_[u] != 0) glBindSampler(u, static_cast<GLuint>(samplers_[u]));
    if (polygonMode_[0] != GL_FILL) kx::setPolygonMode(static_cast<GLenum>(polygonMode_[0]));
    for (GLuint b = 0; b < kDrawBuffers; ++b)
        if (colourMaskChanged_[b])
            kx::setColourMask(b, colourMask_[b][0], colourMask_[b][1], colourMask_[b][2],
                              colourMask_[b][3]);
    if (depthMask_ != GL_TRUE) glDepthMask(depthMask_);
    if (frontFace_ != GL_CCW) glFrontFace(static_cast<GLenum>(frontFace_));
    if (blendChanged_) {
        glBlendEquationSeparate(static_cast<GLenum>(blendEquation_[0]),
                                static_cast<GLenum>(blendEquation_[1]));
        glBlendFuncSeparate(static_cast<GLenum>(blendFunc_[0]), static_cast<GLenum>(blendFunc_[1]),
                            static_cast<GLenum>(blendFunc_[2]), static_cast<GLenum>(blendFunc_[3]));
    }
    for (const Switch& s : switches_)
        if (s.present && s.was != s.wanted) setCapability(s.capability, s.was);
    // Last, with the host's program current again.
    if (pausedFeedback_) glResumeTransformFeedback();
}

}  // namespace ffglex
