// The analysis fields of the frame.
#include "fields_stage.h"

#include <algorithm>
#include <cmath>

#include "ffgl/scoped_bindings.h"

namespace kx {

void FieldsStage::release() {
    mask_.releasePrograms();
    mask_.releaseTargets();
    motion_.releasePrograms();
    motion_.releaseTargets();
    physics_.releasePrograms();
    physics_.releaseTargets();
    rest_.releaseProgram();
    rest_.releaseTargets();
    size_ = {};
}

FieldsStage::Targets FieldsStage::ensureTargets(Size field) {
    // Every field target the frame samples is checked, so one whose creation failed on an
    // earlier frame is tried again rather than read as texture 0.
    const bool ready = mask_.targetsReady() && (!motionOn_ || motion_.targetsReady()) &&
                       physics_.targetsReady(genericInertia_);
    if (field == size_ && ready) {
        // Optional: a rest map that could not be made leaves the spiral whole.
        if (genericInertia_ && !rest_.ready()) rest_.allocate(field);
        return Targets::Kept;
    }
    // The clears below change the viewport; the host's is put back.
    ffglex::ScopedViewport keepViewport(0, 0, field.width, field.height);
    if (!mask_.allocate(field)) return Targets::Failed;
    size_ = field;
    if (motionOn_ && !motion_.allocate(field)) return Targets::Failed;
    if (!physics_.allocate(field, genericInertia_)) return Targets::Failed;
    if (genericInertia_) rest_.allocate(field);
    return Targets::Remade;
}

void FieldsStage::run(FrameContext& f) {
    mask_.run(f.field, f.tex.input.id, f.maskMode, f.params.lumaKey, f.amin);
    if (motionOn_) {
        const float decay =
            std::pow(std::clamp(f.params.motionDecay, 0.0f, 0.999f), 60.0f * f.frameDt);
        motion_.run(f.field, f.tex.input.id, f.params.motionSens, decay);
    }
}

void FieldsStage::runPhysics(FrameContext& f) {
    const float inertia = f.params.inertia;
    physics_.run(f.field, mask_.field().GetTextureID(), f.frameDt, inertia);
    if (f.inertiaPrefilter && inertia > 0.0f && physics_.hasInertiaTarget()) {
        const float aspYX = static_cast<float>(f.hostViewport[3]) /
                            static_cast<float>(std::max(1, f.hostViewport[2]));
        physics_.runInertiaPrefilter(f.field, aspYX);
    }
    f.tex.mask.id = mask_.field().GetTextureID();
    f.tex.motion.id = motionOn_ ? motion_.field().GetTextureID() : 0;
    f.tex.physics.id = physics_.field().GetTextureID();
    f.tex.inertia.id = physics_.inertia().GetTextureID();
}

void FieldsStage::runRest(FrameContext& f) {
    // The main pass runs the spiral: it reads the rest map (bound even when it was not drawn,
    // then with restAspYX 0, so that the pass binds the same kind of texture either way).
    f.tex.rest.id = 0;
    f.restAspYX = 0.0f;
    if (genericInertia_ && !f.inertiaPrefilter && f.params.inertia > 0.0f && rest_.ready()) {
        f.tex.rest.id = rest_.map().GetTextureID();
        // A hair above the bound, so that the main program's own division of its resolution
        // never comes out above it.
        const float aspYX = f.mainAspYXBound * 1.001f;
        if (restSkip_ && rest_.run(f.field, physics_.field().GetTextureID(), size_, aspYX))
            f.restAspYX = aspYX;
    }
}

}  // namespace kx
