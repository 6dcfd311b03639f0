// FXBase construction, parameter lookup and the frame.
#include "fx_base.h"

#include <cmath>

#include "host/scoped_bindings.h"

FXBase::FXBase() = default;

float FXBase::ParamOr(const char* name, float fallback) const {
    const auto param = FindParam(name);
    return param ? param->GetValue() : fallback;
}

ffgl::FFResult FXBase::Init() { return ffgl::kSuccess; }

void FXBase::Clean() {}

ffgl::FFResult FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    if (frame.numInputTextures < 1 || !frame.inputTextures || !frame.inputTextures[0])
        return ffgl::kFail;
    const ffgl::FFGLTextureStruct input = *frame.inputTextures[0];
    // A texture with no allocated size has no picture to read: treated as a missing input.
    if (input.HardwareWidth == 0 || input.HardwareHeight == 0) return ffgl::kFail;

    ffglex::Shader& shader = MainShader();
    ffglex::ScopedShaderBinding program(shader.GetGLID());
    ffglex::ScopedTextureBinding inputBinding(0, input.Handle);
    shader.Set("inputTexture", 0);
    shader.Set("maxUV", static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth),
               static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight));
    setEffectUniforms();
    Quad().Draw();
    afterEffectDraw();
    return ffgl::kSuccess;
}
