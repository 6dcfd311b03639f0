// The internal target and its copy into the host framebuffer.
#include "blit_stage.h"

#include "ffgl/scoped_bindings.h"
#include "glsl/framework/copy.frag.glsl.h"
#include "gpu/pass_draw.h"

namespace kx {

bool BlitStage::build() {
    copyFailed_ = !copyProgram_.Compile(passVertexText(), glsl::framework_copy_frag_glsl);
    return true;
}

void BlitStage::release() {
    copyProgram_.FreeGLResources();
    copyFailed_ = false;
    RenderTargetPool::instance().release(sharedTarget_);
    sharedSize_ = {};
}

const ffglex::RenderTarget* BlitStage::acquire(Size internal) {
    if (!copyFailed_ && copyProgram_.IsReady() &&
        RenderTargetPool::instance().acquire(sharedTarget_, internal.width, internal.height)) {
        sharedSize_ = internal;
        return &sharedTarget_->target;
    }
    sharedSize_ = {};
    return nullptr;
}

void BlitStage::run(FrameContext& f) {
    if (!f.internalTarget) return;
    ffglex::ScopedViewport viewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2],
                                    f.hostViewport[3]);
    ffglex::ScopedCapability hostScissor(GL_SCISSOR_TEST, f.hostScissor);
    ffglex::ScopedShaderBinding program(copyProgram_.GetGLID());
    ffglex::ScopedTextureBinding source(0,
                                        sharedTarget_ ? sharedTarget_->target.GetTextureID() : 0);
    copyProgram_.Set("src", 0);
    f.field.quad->Draw();
}

}  // namespace kx
