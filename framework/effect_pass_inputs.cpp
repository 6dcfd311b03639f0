// The binder of the main program's inputs.
#include "effect_pass_inputs.h"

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
    }
}

}  // namespace kx
