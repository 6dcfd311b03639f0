// The debris simulation passes.
#include "debris_simulation.h"

#include "ffgl/scoped_bindings.h"
#include "gpu/pass_draw.h"

namespace kx {

namespace {

enum Unit : GLuint {
    kUnitEffect = 0,
    kUnitS0 = 1,
    kUnitS1 = 2,
    kUnitS2 = 3,
    kUnitPhysics = 4,
    kUnitMask = 5,
    kUnitMotion = 6,
    kUnitS3 = 7,
};

}  // namespace

bool DebrisSimulation::compile(const char* fragmentText) {
    return program_.Compile(passVertexText(), fragmentText);
}

void DebrisSimulation::release() {
    program_.FreeGLResources();
}

void DebrisSimulation::run(const ffglex::ScreenQuad& quad, const DebrisSimInputs& in,
                           const DebrisState& state) {
    if (!program_.IsReady() || !state.ready() || in.material == nullptr) return;
    const DebrisMaterial& m = *in.material;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding effect(kUnitEffect, in.effect);
    ffglex::ScopedTextureBinding s0(kUnitS0, state.current(0).GetTextureID());
    ffglex::ScopedTextureBinding s1(kUnitS1, state.current(1).GetTextureID());
    ffglex::ScopedTextureBinding s2(kUnitS2, state.current(2).GetTextureID());
    ffglex::ScopedTextureBinding s3(kUnitS3, state.current(3).GetTextureID());
    ffglex::ScopedTextureBinding physics(kUnitPhysics, in.physics);
    ffglex::ScopedTextureBinding mask(kUnitMask, in.mask);
    ffglex::ScopedTextureBinding motion(kUnitMotion, in.motion);

    program_.Set("fxTex", static_cast<int>(kUnitEffect));
    program_.Set("s0Tex", static_cast<int>(kUnitS0));
    program_.Set("s1Tex", static_cast<int>(kUnitS1));
    program_.Set("s2Tex", static_cast<int>(kUnitS2));
    program_.Set("s3Tex", static_cast<int>(kUnitS3));
    program_.Set("physTex", static_cast<int>(kUnitPhysics));
    program_.Set("fieldTex", static_cast<int>(kUnitMask));
    program_.Set("motionTex", static_cast<int>(kUnitMotion));
    program_.Set("useMotion", in.useMotion ? 1.0f : 0.0f);
    program_.Set("dt", in.dt);
    program_.Set("amount", in.amount);
    program_.Set("inertia", in.inertia);
    program_.Set("seed", in.seed);
    program_.Set("aspect", in.aspect);
    program_.Set("mG", m.mG);
    program_.Set("mTau", m.mTau);
    program_.Set("mInherit", m.mInherit);
    program_.Set("mPop", m.mPop);
    program_.Set("mSpin", m.mSpin);
    program_.Set("mLife", m.mLife);
    program_.Set("mSizeMin", m.mSizeMin);
    program_.Set("mSizeMax", m.mSizeMax);
    program_.Set("mSpawn", m.mSpawn);
    program_.Set("mDrip", m.mDrip);
    program_.Set("mTurb", m.mTurb);
    program_.Set("mSizeBy", m.mSizeBy);
    program_.Set("mRest", m.mRest);
    program_.Set("mFric", m.mFric);
    program_.Set("mCollide", m.mCollide * in.collide);
    program_.Set("mFloor", in.ground);
    for (int stage = 0; stage < kDebrisStateTextures; ++stage) {
        program_.Set("stage", static_cast<float>(stage));
        drawInto(state.next(stage), quad);
    }
}

}  // namespace kx
