// The stabilisation pass and its RGBA8 ping-pong pair.
#include "stabiliser.h"

#include "ffgl/scoped_bindings.h"
#include "glsl/fields/stabilise.frag.glsl.h"
#include "gpu/pass_draw.h"

namespace kx {

bool Stabiliser::compile() {
    return program_.Compile(passVertexText(), glsl::fields_stabilise_frag_glsl);
}

void Stabiliser::releasePrograms() {
    program_.FreeGLResources();
}

bool Stabiliser::ensure(Size size, bool* remade) {
    if (remade) *remade = false;
    if (pair_.ready() && size == this->size()) return true;
    if (!pair_.create(size.width, size.height, GL_RGBA8)) {
        pair_.release();
        return false;
    }
    // Near-transparent texels take their colour from the previous frame even during the
    // warm-up; a fresh pair must hold transparent black there, not whatever the memory held.
    pair_.clear();
    if (remade) *remade = true;
    return true;
}

void Stabiliser::releaseTargets() {
    pair_.release();
}

void Stabiliser::run(const ffglex::ScreenQuad& quad, GLuint input, float amin) {
    FieldFrame frame;
    frame.quad = &quad;
    run(frame, input, amin);
}

void Stabiliser::run(const FieldFrame& frame, GLuint input, float amin) {
    if (!pair_.ready() || !program_.IsReady() || frame.quad == nullptr) return;
    const ffglex::ScreenQuad& quad = *frame.quad;
    {
        ffglex::ScopedShaderBinding program(program_.GetGLID());
        ffglex::ScopedTextureBinding inputBinding(0, input);
        ffglex::ScopedSamplerBinding inputSampler(0, frame.inputSampler);
        ffglex::ScopedTextureBinding previous(1, pair_.current().GetTextureID());
        program_.Set("inputTexture", 0);
        program_.Set("prevTex", 1);
        program_.Set("maxUV", frame.maxU, frame.maxV);
        program_.Set("amin", amin);
        program_.Set("warm", pair_.warm());
        drawInto(pair_.other(), quad);
    }
    pair_.flip();
    pair_.stepWarmUp();
}

}  // namespace kx
