// The debris routing of the frame.
#include "debris_stage.h"

#include "debris/debris_materials.h"

namespace kx {

bool DebrisStage::build() {
    if (quad_) debris_.build(*quad_);
    return true;
}

void DebrisStage::addBuildSteps(ffglex::BuildSteps& steps) {
    using Result = ffglex::BuildSteps::Result;
    if (!quad_) return;
    steps.add([this](bool) {
        debris_.buildProgramsOnly();
        return Result::Done;
    });
    for (int row = 0; row < kDebrisMaterialCount; ++row)
        steps.add([this, row](bool) {
            if (!debris_.failed()) debris_.drawRowOnce(*quad_, row);
            return Result::Done;
        });
}

const ffglex::RenderTarget* DebrisStage::claimTarget(FrameContext& f) {
    const int material = roundHalfAway(f.params.material);
    if (material != 0 && f.params.debris > 0.001f &&
        debris_.prepare(f.internal.width, f.internal.height)) {
        const ffglex::RenderTarget* target = debris_.effectTarget();
        f.debris = target != nullptr;
        return target;
    }
    return nullptr;
}

void DebrisStage::run(FrameContext& f) {
    if (!f.debris) return;
    DebrisFrame frame;
    frame.quad = quad_;
    frame.dt = f.frameDt;
    frame.mask = f.tex.mask.id;
    frame.physics = f.tex.physics.id;
    frame.motion = f.tex.motion.id;
    for (int i = 0; i < 4; ++i) frame.hostViewport[i] = f.hostViewport[i];
    frame.hostScissor = f.hostScissor;
    DebrisParams params;
    params.amount = f.params.debris;
    params.materialRow = debrisMaterialRow(f.params.material, autoMaterial_);
    params.collide = f.params.collide;
    params.ground = f.params.ground;
    params.inertia = f.params.inertia;
    debris_.run(frame, params);
}

}  // namespace kx
