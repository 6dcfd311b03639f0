// The motion pass and its ping-pong pair.
#include "motion_field.h"

#include "gpu/pass_draw.h"
#include "glsl/fields/motion.frag.glsl.h"
#include "ffgl/scoped_bindings.h"

namespace kx {

bool MotionField::compile() {
    return program_.Compile(passVertexText(), glsl::fields_motion_frag_glsl);
}

void MotionField::releasePrograms() {
    program_.FreeGLResources();
}

bool MotionField::allocate(Size field) {
    if (!pair_.create(field.width, field.height, GL_RGBA16F)) {
        pair_.release();
        return false;
    }
    // The zero luma a fresh pair holds is not a real frame: the warm-up keeps it from reading
    // as motion while the first two frames record their luma.
    pair_.clear();
    pair_.restartWarmUp();
    return true;
}

void MotionField::releaseTargets() {
    pair_.release();
}

void MotionField::run(const FieldFrame& frame, GLuint input, float sens, float decay) {
    if (!pair_.ready() || !program_.IsReady() || frame.quad == nullptr) return;
    {
        ffglex::ScopedShaderBinding program(program_.GetGLID());
        ffglex::ScopedTextureBinding inputBinding(0, input);
        ffglex::ScopedSamplerBinding inputSampler(0, frame.inputSampler);
        ffglex::ScopedTextureBinding previous(1, pair_.current().GetTextureID());
        program_.Set("inputTexture", 0);
        program_.Set("prevTex", 1);
        program_.Set("maxUV", frame.maxU, frame.maxV);
        program_.Set("fieldTexel", frame.texelX, frame.texelY);
        program_.Set("sens", sens);
        program_.Set("decay", decay);
        program_.Set("warm", pair_.warm());
        drawInto(pair_.other(), *frame.quad);
    }
    pair_.flip();
    pair_.stepWarmUp();
}

}  // namespace kx
