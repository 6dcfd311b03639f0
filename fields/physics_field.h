// PhysicsField: the body's velocity, from optical flow on the mask field spread over the body,
// and an inertial spring that the body's acceleration drives. physics: rg velocity (uv/s),
// ba spring displacement (uv); spring: rg spring velocity, b mask g, a mask a of the frame that
// wrote it. The optional inertia target holds a low-passed displacement for large outputs.
// The pass runs in two draws: the terms pass makes the flow window's gradient and temporal terms
// once per texel, and the window pass reads them at its taps.
#pragma once

#include <string>

#include "ffgl/context_objects.h"
#include "ffgl/shader.h"
#include "field_frame.h"
#include "gpu/ping_pong.h"

namespace kx {

class PhysicsField {
public:
    // The terms and window programs.
    bool compilePhysics();
    bool compileInertia();
    void releasePrograms();

    // The physics and spring pairs (and, withInertia, the inertia target) at the field size,
    // GL_RGBA16F (tests compare chains in GL_RGBA32F), cleared to 0; restarts the warm-up.
    bool allocate(Size field, bool withInertia, GLenum format = GL_RGBA16F);
    void releaseTargets();
    // Both pairs, the terms target and (withInertia) the inertia target exist.
    bool targetsReady(bool withInertia) const {
        return physics_.ready() && spring_.ready() && terms_.IsReady() &&
               (!withInertia || inertia_.IsReady());
    }

    // The physics pass from the current mask field: the terms pass, then the window pass
    // writing the other spring and physics targets in one draw; then the pairs flip.
    void run(const FieldFrame& frame, GLuint maskField, float dt, float inertia);
    // The 9-tap low-pass of the spring displacement into the inertia target. aspYX is the host
    // viewport's height / max(1, width).
    void runInertiaPrefilter(const FieldFrame& frame, float aspYX);

    bool hasInertiaTarget() const { return inertia_.IsReady(); }
    const ffglex::RenderTarget& field() const { return physics_.current(); }
    const ffglex::RenderTarget& spring() const { return spring_.current(); }
    const ffglex::RenderTarget& inertia() const { return inertia_; }

    // For tests: a one-draw program that reads the mask field and the spring target at every
    // window tap itself (the pass as first written), compiled by compilePhysics in place of the
    // window program; the terms pass is then left out. Empty: the usual two draws.
    void setReferenceProgram(std::string fragmentText) { referenceText_ = std::move(fragmentText); }

    // Texels the terms target reaches beyond the field on every side: the window's reach.
    static constexpr int kTermsMargin = kFieldTermsMargin;

private:
    void runTerms(const FieldFrame& frame, GLuint maskField, float dt);

    ffglex::Shader termsProgram_;
    ffglex::Shader physicsProgram_;
    ffglex::Shader inertiaProgram_;
    PingPong physics_;
    PingPong spring_;  // shares the physics pair's index: both flip together
    ffglex::RenderTarget inertia_;
    // The window's gradient (rg) and temporal derivative (b) per texel, GL_RGBA32F, the field
    // widened by kTermsMargin on every side.
    ffglex::RenderTarget terms_;
    std::string referenceText_;
    // Draws into the other spring target and the other physics target at once: one framebuffer
    // in each context the pass runs in, its attachments set at every run.
    kx::ContextObjects bothFbo_{kx::ContainerKind::Framebuffer};
};

}  // namespace kx
