// The "debris" stage: the debris of the instance routed through the frame. Before the main pass
// it decides whether debris runs this frame ("Material" not none, "Debris" above 0.001, and the
// debris resources ready) and then hands the main pass the debris effect target; after it, it
// simulates, captures and draws the debris, the last draw writing the host framebuffer.
#pragma once

#include "debris/debris.h"
#include "framework/frame_stage.h"
#include "host/build_steps.h"
#include "host/render_target.h"
#include "host/screen_quad.h"

namespace kx {

class DebrisStage : public FrameStage {
public:
    // Fixed before build(): the quad the passes draw with, and the material that "Auto" means.
    void configure(const ffglex::ScreenQuad* quad, int autoMaterial) {
        quad_ = quad;
        autoMaterial_ = autoMaterial;
    }
    Stage timer() const override { return Stage::Debris; }
    // Builds the debris programs; a failure keeps debris off and fails nothing (always true).
    bool build() override;
    // The same as steps: the programs, then one warm-up draw per material row.
    void addBuildSteps(ffglex::BuildSteps& steps);
    void release() override { debris_.release(); }

    // The target the main pass draws into while debris runs this frame (then f.debris is
    // set), else null.
    const ffglex::RenderTarget* claimTarget(FrameContext& f);
    // Simulates, captures and draws the debris when f.debris.
    void run(FrameContext& f) override;

    Debris& debris() { return debris_; }
    const Debris& debris() const { return debris_; }

private:
    const ffglex::ScreenQuad* quad_ = nullptr;
    int autoMaterial_ = 0;
    Debris debris_;
};

}  // namespace kx
