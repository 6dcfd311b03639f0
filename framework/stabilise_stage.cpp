// The stabilisation and the motion reveal.
#include "stabilise_stage.h"

#include <algorithm>
#include <cmath>

namespace kx {

float smoothingRate(float edgeSmooth, float frameDt) {
    if (edgeSmooth <= 0.001f) return 1.0f;
    return 1.0f - std::pow(0.9f * edgeSmooth, 60.0f * frameDt);
}

void StabiliseStage::release() {
    stabiliser_.releasePrograms();
    stabiliser_.releaseTargets();
    reveal_.release();
    stabActiveLast_ = false;
    revealActiveLast_ = false;
}

void StabiliseStage::run(FrameContext& f) {
    const FrameParams& p = f.params;
    const float edgeSmooth = p.edgeSmooth;
    f.amin = smoothingRate(edgeSmooth, f.frameDt);
    const bool revealActive = motionReveal_ && p.motionMode > 0.5f && p.motion > 0.001f;
    const bool wanted = p.scope >= 0.5f && edgeSmooth > 0.001f;
    f.stabilised = false;
    f.revealed = false;
    if (!wanted && !revealActive) {
        stabActiveLast_ = false;
        revealActiveLast_ = false;
        return;
    }
    if (!stabActiveLast_) {
        stabiliser_.restartWarmUp();
        reveal_.restartWarmUp();
    }
    if (revealActive && !revealActiveLast_) reveal_.restartWarmUp();
    stabActiveLast_ = true;
    revealActiveLast_ = revealActive;

    // The stabilised copy keeps the input texture's layout, so maxUV stays valid for it.
    Size size{std::max<int>(1, static_cast<int>(f.hostInput.HardwareWidth)),
              std::max<int>(1, static_cast<int>(f.hostInput.HardwareHeight))};
    if (f.scale < 0.999f) {
        size.width = std::min(size.width, f.internal.width);
        size.height = std::min(size.height, f.internal.height);
    }
    bool remade = false;
    if (!stabiliser_.ensure(size, &remade)) return;  // the frame goes on with the host input
    if (remade) reveal_.releaseTargets();
    stabiliser_.run(f.field, f.tex.input.id, f.amin);
    f.tex.input.id = stabiliser_.current().GetTextureID();
    f.stabilised = true;
    if (revealActive) runReveal(f);
}

void StabiliseStage::runReveal(FrameContext& f) {
    // The trail fades with the frame dt the previous frame left.
    const float thr = RevealPass::threshold(f.params.revealSens);
    const float decay = RevealPass::decay(f.params.revealDecay, f.frameDt);
    f.revealed = reveal_.run(*f.field.quad, f.tex.input.id, stabiliser_.previous().GetTextureID(),
                             stabiliser_.size(), stabiliser_.warm(), thr, decay);
}

}  // namespace kx
