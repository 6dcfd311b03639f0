// The "stab" stage: the stabilised copy of the input and, behind it, the motion reveal. It runs
// while stabilisation is wanted ("Scope" "Person" and "Edge_Smooth" above 0.001) or the reveal
// is active; each (re)start warms its history up again. From here on the frame's input is the
// stabilised copy.
#pragma once

#include "fields/stabiliser.h"
#include "framework/frame_context.h"
#include "framework/frame_stage.h"
#include "framework/reveal_pass.h"

namespace kx {

class StabiliseStage : public FrameStage {
public:
    // Fixed before the first frame: whether the effect has the motion reveal.
    void configure(bool motionReveal) { motionReveal_ = motionReveal; }
    Stage timer() const override { return Stage::Stab; }
    bool build() override { return stabiliser_.compile(); }
    // The programs, the textures and the memory of the last frames.
    void release() override;
    // Sets f.amin; runs when it is wanted (the reveal only with the motion reveal), and then
    // replaces f.tex.input and sets f.stabilised and f.revealed.
    void run(FrameContext& f) override;

    const RevealPass& reveal() const { return reveal_; }

private:
    void runReveal(FrameContext& f);

    bool motionReveal_ = false;
    Stabiliser stabiliser_;
    RevealPass reveal_;
    bool stabActiveLast_ = false;
    bool revealActiveLast_ = false;
};

// 1 - (0.9 x Edge_Smooth)^(60 x frame dt); 1 (no smoothing) at or below 0.001.
float smoothingRate(float edgeSmooth, float frameDt);

}  // namespace kx
