// The reveal pass and its RGBA8 pair.
#include "reveal_pass.h"

#include <algorithm>
#include <cmath>

#include "ffgl/scoped_bindings.h"
#include "glsl/framework/reveal.frag.glsl.h"
#include "gpu/pass_draw.h"

namespace kx {

float RevealPass::threshold(float motionSens) {
    return 0.14f - 0.11f * motionSens;
}

float RevealPass::decay(float motionDecay, float frameDt) {
    const double d = std::clamp(static_cast<double>(motionDecay), 0.0, 0.999);
    return static_cast<float>(std::pow(d, 60.0 * static_cast<double>(frameDt)));
}

bool RevealPass::run(const ffglex::ScreenQuad& quad, GLuint current, GLuint previous, Size size,
                     float stabWarm, float thr, float decayFactor) {
    if (failed_) return false;
    if (!program_.IsReady() &&
        !program_.Compile(passVertexText(), glsl::framework_reveal_frag_glsl)) {
        failed_ = true;  // reveal stays off until the GL release
        return false;
    }
    if (!pair_.ready() || pair_.width() != size.width || pair_.height() != size.height) {
        if (!pair_.create(size.width, size.height, GL_RGBA8)) {
            pair_.release();
            pair_.restartWarmUp();
            return false;
        }
        // The first frames read the last field as the trail: it must hold no motion.
        pair_.clear();
    }
    {
        ffglex::ScopedShaderBinding program(program_.GetGLID());
        ffglex::ScopedTextureBinding cur(0, current);
        ffglex::ScopedTextureBinding prev(1, previous);
        ffglex::ScopedTextureBinding hist(2, pair_.current().GetTextureID());
        program_.Set("curTex", 0);
        program_.Set("prevTex", 1);
        program_.Set("histTex", 2);
        program_.Set("texel", 1.0f / static_cast<float>(size.width),
                     1.0f / static_cast<float>(size.height));
        program_.Set("thr", thr);
        program_.Set("decay", decayFactor);
        program_.Set("warm", pair_.warm() * stabWarm);
        drawInto(pair_.other(), quad);
    }
    pair_.flip();
    pair_.stepWarmUp();
    return true;
}

void RevealPass::releaseTargets() {
    pair_.release();
    pair_.restartWarmUp();
}

void RevealPass::release() {
    releaseTargets();
    program_.FreeGLResources();
    failed_ = false;
}

}  // namespace kx
