// The common inputs of the pre and state passes.
#include "effect_pass_inputs.h"

namespace kx {

void EffectPassInputs::apply(ffglex::Shader& shader, TextureUnits& units) const {
    if (sendHostUniforms) sendHostUniforms(shader);
    units.bind(0, input);
    units.bindSampler(0, inputSampler);
    shader.Set("inputTexture", 0);
    shader.Set("maxUV", maxU, maxV);
    units.bind(1, mask);
    shader.Set("maskField", 1);
    shader.Set("fieldTexel", fieldTexelX, fieldTexelY);
    shader.Set("beatClock", beatClock);
    if (motionEnabled) {
        units.bind(3, motion);
        shader.Set("motionField", 3);
    }
    units.bind(5, physics);
    shader.Set("physField", 5);
}

}  // namespace kx
