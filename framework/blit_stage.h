// The "blit" stage and the target it copies from: below full scale the main pass draws into a
// shared internal target of the internal size, and the blit copies it, filtered, into the host
// framebuffer at the host viewport. Without the copy program (it failed to compile) the frame
// draws at full scale.
#pragma once

#include "ffgl/render_target.h"
#include "ffgl/shader.h"
#include "framework/frame_context.h"
#include "framework/frame_stage.h"
#include "gpu/render_target_pool.h"

namespace kx {

class BlitStage : public FrameStage {
public:
    Stage timer() const override { return Stage::Blit; }
    // Compiles the copy program; a failure is remembered until release(), and fails nothing
    // (always true).
    bool build() override;
    void release() override;
    // The shared internal target of `internal` size for this frame's main pass, or null (no
    // copy program, or the pool could not give one).
    const ffglex::RenderTarget* acquire(Size internal);
    // Copies the shared target into the host framebuffer (when f.internalTarget).
    void run(FrameContext& f) override;

private:
    ffglex::Shader copyProgram_;
    bool copyFailed_ = false;
    RenderTargetPool::Handle sharedTarget_ = nullptr;
    Size sharedSize_;
};

}  // namespace kx
