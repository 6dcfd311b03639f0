// The "fields" stage: the analysis fields at field resolution, made for every frame. The frame
// runs it in two halves with the frame dt advanced between them: the mask (with its blurs and
// smoothing) and the motion field first, then the body physics and, for large pictures, the
// inertia pre-filter; where the main pass runs the inertia spiral, the spiral's rest map last.
#pragma once

#include "fields/mask_field.h"
#include "fields/motion_field.h"
#include "fields/physics_field.h"
#include "fields/rest_map.h"
#include "framework/frame_context.h"
#include "framework/frame_stage.h"

namespace kx {

class FieldsStage : public FrameStage {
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
    // The rest map's programs too; without them every pixel runs the spiral's taps.
    bool buildInertia() {
        if (!genericInertia_) return true;
        rest_.compile();
        return physics_.compileInertia();
    }
    // All of them in that order. The instance's initialisation calls the steps one by one,
    // between the other stages' builds, so that its first failure stays the one it reported.
    bool build() override {
        return buildMask() && buildMotion() && buildPhysics() && buildSmoothing() &&
               buildInertia();
    }
    void release() override;
    Stage timer() const override { return Stage::Fields; }

    enum class Targets { Failed, Kept, Remade };
    // Makes sure every field target exists at `field` size; Remade when any was made anew.
    Targets ensureTargets(Size field);

    // The first half: the mask and the motion field.
    void run(FrameContext& f) override;
    // The second half, after the frame dt advanced; also hands the fields to the frame (f.tex).
    void runPhysics(FrameContext& f);
    // The spiral's rest map from the physics field as the frame leaves it (after the layers'
    // analysis, which may write it); also hands the map to the frame (f.tex.rest).
    void runRest(FrameContext& f);

    const MaskField& mask() const { return mask_; }
    const MotionField& motion() const { return motion_; }
    const PhysicsField& physics() const { return physics_; }
    PhysicsField& physics() { return physics_; }
    const RestMap& rest() const { return rest_; }
    RestMap& rest() { return rest_; }
    // Whether the rest map is drawn, so that the spiral skips the taps where the body is at rest
    // (on by default; tests and benchmarks compare the two).
    void useRestSkip(bool on) { restSkip_ = on; }

    // The field size the targets were made at (0 x 0 before the first frame).
    Size size() const { return size_; }

private:
    bool motionOn_ = false;
    bool genericInertia_ = false;
    MaskField mask_;
    MotionField motion_;
    PhysicsField physics_;
    RestMap rest_;
    bool restSkip_ = true;
    Size size_;
};

}  // namespace kx
