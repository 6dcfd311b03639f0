// The mask field's three passes: mask, separable blur (two draws) and temporal smoothing.
#include "mask_field.h"

#include "gpu/pass_draw.h"
#include "glsl/fields/blur.frag.glsl.h"
#include "glsl/fields/mask.frag.glsl.h"
#include "glsl/fields/mask_smooth.frag.glsl.h"
#include "ffgl/scoped_bindings.h"

namespace kx {

namespace {
constexpr GLenum kFieldFormat = GL_RGBA16F;
}  // namespace

bool MaskField::compileMaskPrograms() {
    return maskProgram_.Compile(passVertexText(), glsl::fields_mask_frag_glsl) &&
           blurProgram_.Compile(passVertexText(), glsl::fields_blur_frag_glsl);
}

bool MaskField::compileSmoothingProgram() {
    return smoothProgram_.Compile(passVertexText(), glsl::fields_mask_smooth_frag_glsl);
}

void MaskField::releasePrograms() {
    maskProgram_.FreeGLResources();
    blurProgram_.FreeGLResources();
    smoothProgram_.FreeGLResources();
}

bool MaskField::allocate(Size field) {
    const bool made = workA_.Create(field.width, field.height, kFieldFormat) &&
                      workB_.Create(field.width, field.height, kFieldFormat) &&
                      smooth_.create(field.width, field.height, kFieldFormat);
    if (!made) {
        // Nothing half-made stays behind, so targetsReady() asks for another attempt.
        releaseTargets();
        return false;
    }
    // The warm-up never reads the pair, but consumers may sample it before a frame has run.
    smooth_.clear();
    return true;
}

void MaskField::releaseTargets() {
    workA_.Release();
    workB_.Release();
    smooth_.release();
}

bool MaskField::ready(const FieldFrame& frame) const {
    return frame.quad && targetsReady() && smooth_.ready() && maskProgram_.IsReady() &&
           blurProgram_.IsReady() && smoothProgram_.IsReady();
}

void MaskField::run(const FieldFrame& frame, GLuint input, float maskMode, float lumaKey,
                    float amin) {
    if (!ready(frame)) return;
    runMaskPass(frame, input, maskMode, lumaKey);
    runBlurs(frame);
    runSmoothing(frame, amin);
}

// Mask pass: input -> A.
void MaskField::runMaskPass(const FieldFrame& frame, GLuint input, float maskMode,
                            float lumaKey) {
    if (!ready(frame)) return;
    ffglex::ScopedShaderBinding program(maskProgram_.GetGLID());
    ffglex::ScopedTextureBinding inputBinding(0, input);
    ffglex::ScopedSamplerBinding inputSampler(0, frame.inputSampler);
    maskProgram_.Set("inputTexture", 0);
    maskProgram_.Set("maxUV", frame.maxU, frame.maxV);
    maskProgram_.Set("fieldTexel", frame.texelX, frame.texelY);
    maskProgram_.Set("maskMode", maskMode);
    maskProgram_.Set("lumaKey", lumaKey);
    drawInto(workA_, *frame.quad);
}

// Blur: A -> B along x, then B -> A along y.
void MaskField::runBlurs(const FieldFrame& frame) {
    if (!ready(frame)) return;
    ffglex::ScopedShaderBinding program(blurProgram_.GetGLID());
    blurProgram_.Set("src", 0);
    {
        ffglex::ScopedTextureBinding source(0, workA_.GetTextureID());
        blurProgram_.Set("dir", frame.texelX, 0.0f);
        blurProgram_.Set("passIndex", 0.0f);
        drawInto(workB_, *frame.quad);
    }
    {
        ffglex::ScopedTextureBinding source(0, workB_.GetTextureID());
        blurProgram_.Set("dir", 0.0f, frame.texelY);
        blurProgram_.Set("passIndex", 1.0f);
        drawInto(workA_, *frame.quad);
    }
}

// Smoothing: A against the current smoothed field, into the other one, which becomes current.
void MaskField::runSmoothing(const FieldFrame& frame, float amin) {
    if (!ready(frame)) return;
    {
        ffglex::ScopedShaderBinding program(smoothProgram_.GetGLID());
        ffglex::ScopedTextureBinding current(0, workA_.GetTextureID());
        ffglex::ScopedTextureBinding previous(1, smooth_.current().GetTextureID());
        smoothProgram_.Set("curTex", 0);
        smoothProgram_.Set("prevTex", 1);
        smoothProgram_.Set("amin", amin);
        smoothProgram_.Set("warm", smooth_.warm());
        drawInto(smooth_.other(), *frame.quad);
    }
    smooth_.flip();
    smooth_.stepWarmUp();
}

}  // namespace kx
