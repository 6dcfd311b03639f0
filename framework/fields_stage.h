// The "fields" stage: the analysis fields at field resolution, made for every frame. The frame
// runs it in two halves with the frame dt advanced between them: the mask (with its blurs and
// smoothing) and the motion field first, then the body physics and, for large pictures, the
// inertia pre-filter.
#pragma once

#include "fields/mask_field.h"
#include "fields/motion_field.h"
#include "fields/physics_field.h"
#include "framework/frame_context.h"

namespace kx {

class FieldsStage {
public:
    // Fixed before the programs are built: the motion field, and the inertia field of the
    // generic inertia.
    void configure(bool motion, bool genericInertia) {
        motionOn_ = motion;
        genericInertia_ = genericInertia;
    }

    // The programs, in the order the instance's initialisation builds them.
    bool buildMask() { return mask_.compileMaskPrograms(); }
    bool buildMotion() { return !motionOn_ || motion_.compile(); }
    bool buildPhysics() { return physics_.compilePhysics(); }
    bool buildSmoothing() { return mask_.compileSmoothingProgram(); }
    bool buildInertia() { return !genericInertia_ || physics_.compileInertia(); }
    void release();

    enum class Targets { Failed, Kept, Remade };
    // Makes sure every field target exists at `field` size; Remade when any was made anew.
    Targets ensureTargets(Size field);

    void runMaskAndMotion(FrameContext& f);
    // Also hands the fields to the frame (f.tex).
    void runPhysics(FrameContext& f);

    const MaskField& mask() const { return mask_; }
    const MotionField& motion() const { return motion_; }
    const PhysicsField& physics() const { return physics_; }
    PhysicsField& physics() { return physics_; }
    // The field size the targets were made at (0 x 0 before the first frame).
    Size size() const { return size_; }

private:
    bool motionOn_ = false;
    bool genericInertia_ = false;
    MaskField mask_;
    MotionField motion_;
    PhysicsField physics_;
    Size size_;
};

}  // namespace kx
