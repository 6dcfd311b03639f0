// The binder of the main program's inputs.
#include "effect_pass_inputs.h"

#include "framework/frame_context.h"

namespace kx {

void EffectPassInputs::apply(ffglex::Shader& shader, TextureUnits& units) const {
    if (sendHostUniforms) sendHostUniforms(shader);
    units.bind(kUnitInput, input);
    units.bindSampler(kUnitInput, inputSampler);
    shader.Set("inputTexture", static_cast<int>(kUnitInput));
    shader.Set("maxUV", maxU, maxV);
    units.bind(kUnitMask, mask);
    shader.Set("maskField", static_cast<int>(kUnitMask));
    shader.Set("fieldTexel", fieldTexelX, fieldTexelY);
    shader.Set("beatClock", beatClock);
    units.bind(kUnitMotion, motionEnabled ? motion : 0);
    if (motionEnabled) shader.Set("motionField", static_cast<int>(kUnitMotion));
    units.bind(kUnitPhysics, physics);
    shader.Set("physField", static_cast<int>(kUnitPhysics));
    if (genericInertia) {
        units.bind(kUnitInertia, inertiaPrefilter ? inertia : 0);
        if (inertiaPrefilter) shader.Set("inertiaField", static_cast<int>(kUnitInertia));
        shader.Set("fxInertiaPre", inertiaPrefilter ? 1.0f : 0.0f);
        units.bind(kUnitRest, rest);
        shader.Set("restMap", static_cast<int>(kUnitRest));
        shader.Set("restAspYX", rest != 0 ? restAspYX : 0.0f);
    }
}

EffectPassInputs passInputsOf(const FrameContext& f) {
    EffectPassInputs in;
    in.quad = f.field.quad;
    in.sendHostUniforms = f.sendHostUniforms;
    in.input = f.tex.input.id;
    in.inputSampler = f.field.inputSampler;
    in.maxU = f.maxU;
    in.maxV = f.maxV;
    in.mask = f.tex.mask.id;
    in.fieldTexelX = f.field.texelX;
    in.fieldTexelY = f.field.texelY;
    in.motionEnabled = f.motionEnabled;
    in.motion = f.tex.motion.id;
    in.physics = f.tex.physics.id;
    in.beatClock = f.beatClock;
    return in;
}

}  // namespace kx
