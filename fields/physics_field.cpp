// The physics pass (the terms draw, then one draw into the spring and physics pairs) and the
// inertia pre-filter.
#include "physics_field.h"

#include "ffgl/scoped_bindings.h"
#include "glsl/fields/inertia.frag.glsl.h"
#include "glsl/fields/physics.frag.glsl.h"
#include "glsl/fields/physics_terms.frag.glsl.h"
#include "gpu/pass_draw.h"

namespace kx {

bool PhysicsField::compilePhysics() {
    if (!referenceText_.empty()) {
        termsProgram_.FreeGLResources();
        return physicsProgram_.Compile(passVertexText(), referenceText_);
    }
    return termsProgram_.Compile(passVertexText(), glsl::fields_physics_terms_frag_glsl) &&
           physicsProgram_.Compile(passVertexText(), glsl::fields_physics_frag_glsl);
}

bool PhysicsField::compileInertia() {
    return inertiaProgram_.Compile(passVertexText(), glsl::fields_inertia_frag_glsl);
}

void PhysicsField::releasePrograms() {
    termsProgram_.FreeGLResources();
    physicsProgram_.FreeGLResources();
    inertiaProgram_.FreeGLResources();
}

bool PhysicsField::allocate(Size field, bool withInertia, GLenum format) {
    // create() starts both pairs at index 0, so they share it from here on.
    const bool made = physics_.create(field.width, field.height, format) &&
                      spring_.create(field.width, field.height, format) &&
                      // 32-bit: the terms are sums of the window, not stored field values.
                      terms_.Create(field.width + 2 * kTermsMargin, field.height + 2 * kTermsMargin,
                                    GL_RGBA32F) &&
                      (!withInertia || inertia_.Create(field.width, field.height, format));
    if (!made) {
        releaseTargets();
        return false;
    }
    if (!withInertia) inertia_.Release();
    physics_.clear();
    spring_.clear();
    inertia_.Clear();
    physics_.restartWarmUp();
    return true;
}

void PhysicsField::releaseTargets() {
    physics_.release();
    spring_.release();
    terms_.Release();
    inertia_.Release();
    bothFbo_.release();
}

void PhysicsField::runTerms(const FieldFrame& frame, GLuint maskField, float dt) {
    ffglex::ScopedShaderBinding program(termsProgram_.GetGLID());
    ffglex::ScopedTextureBinding mask(0, maskField);
    ffglex::ScopedTextureBinding spring(1, spring_.current().GetTextureID());
    termsProgram_.Set("fieldTex", 0);
    termsProgram_.Set("physVTex", 1);
    termsProgram_.Set("fieldTexel", frame.texelX, frame.texelY);
    termsProgram_.Set("dt", dt);
    drawInto(terms_, *frame.quad);
}

void PhysicsField::run(const FieldFrame& frame, GLuint maskField, float dt, float inertia) {
    const bool reference = !referenceText_.empty();
    if (!physics_.ready() || !spring_.ready() || !physicsProgram_.IsReady() ||
        frame.quad == nullptr || (!reference && (!termsProgram_.IsReady() || !terms_.IsReady())))
        return;
    GLuint both = bothFbo_.current();
    if (!both) {
        glGenFramebuffers(1, &both);
        if (!both) return;
        bothFbo_.add(both);
    }
    if (!reference) runTerms(frame, maskField, dt);
    {
        ffglex::ScopedShaderBinding program(physicsProgram_.GetGLID());
        ffglex::ScopedTextureBinding mask(0, maskField);
        ffglex::ScopedTextureBinding physics(1, physics_.current().GetTextureID());
        ffglex::ScopedTextureBinding spring(2, spring_.current().GetTextureID());
        ffglex::ScopedTextureBinding terms(3, terms_.GetTextureID());
        physicsProgram_.Set("fieldTex", 0);
        physicsProgram_.Set("physTex", 1);
        physicsProgram_.Set("physVTex", 2);
        physicsProgram_.Set("termsTex", 3);
        physicsProgram_.Set("fieldTexel", frame.texelX, frame.texelY);
        physicsProgram_.Set("dt", dt);
        physicsProgram_.Set("warm", physics_.warm());
        physicsProgram_.Set("inertia", inertia);
        // Both outputs are computed from the same reads of the current targets, so one draw
        // writes the spring (colour 0) and the physics field (colour 1).
        ffglex::ScopedFBOBinding framebuffer(both);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               spring_.other().GetTextureID(), 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                               physics_.other().GetTextureID(), 0);
        static constexpr GLenum kBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, kBuffers);
        ffglex::ScopedViewport viewport(0, 0, physics_.width(), physics_.height());
        frame.quad->Draw();
    }
    physics_.flip();
    spring_.flip();
    physics_.stepWarmUp();
}

void PhysicsField::runInertiaPrefilter(const FieldFrame& frame, float aspYX) {
    if (!inertia_.IsReady() || !physics_.ready() || !inertiaProgram_.IsReady() ||
        frame.quad == nullptr)
        return;
    ffglex::ScopedShaderBinding program(inertiaProgram_.GetGLID());
    ffglex::ScopedTextureBinding physics(0, physics_.current().GetTextureID());
    inertiaProgram_.Set("physTex", 0);
    inertiaProgram_.Set("aspYX", aspYX);
    drawInto(inertia_, *frame.quad);
}

}  // namespace kx
