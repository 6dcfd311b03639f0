// The pre pass: its size rules, its target and its draw.
#include "pre_pass.h"

#include <algorithm>
#include <utility>

#include "gpu/pass_draw.h"

namespace kx {

namespace {
constexpr int kMinPreSide = 8;
constexpr float kPreMinRows = 720.0f;
constexpr double kMinPreBudget = 4096.0;
constexpr GLuint kPreUnit = 4;
}  // namespace

Size preSize(Size internal, int internalHeightBeforeMin, const PreSettings& settings) {
    if (settings.fixedSize.width > 0) return settings.fixedSize;
    const float ih = static_cast<float>(internal.height);
    float s = settings.scale;
    float ph = ih * s;
    if (internalHeightBeforeMin > kPreMinRows) {
        if (ph < kPreMinRows) {
            s = kPreMinRows / ih;
            ph = kPreMinRows;
        }
    } else if (ph < ih) {
        s = 1.0f;
        ph = ih;
    }
    return fitPixelBudget({roundHalfAway(internal.width * s), roundHalfAway(ph)},
                          std::max(kMinPreBudget, settings.maxPixels), kMinPreSide);
}

bool PrePass::compile(const std::string& vertexText, const std::string& fragmentProgram) {
    return program_.Compile(vertexText, fragmentProgram);
}

void PrePass::setProgramTexts(std::string vertexText, std::string fragmentProgram) {
    vertexText_ = std::move(vertexText);
    fragmentProgram_ = std::move(fragmentProgram);
}

void PrePass::release() {
    target_.Release();
    program_.FreeGLResources();
    size_ = {};
}

void PrePass::run(const EffectPassInputs& inputs, Size internal, int internalHeightBeforeMin) {
    if (!on() || !program_.IsReady() || inputs.quad == nullptr) return;
    const Size wanted = preSize(internal, internalHeightBeforeMin, settings_);
    if (wanted != size_ || !target_.IsReady()) {
        const GLenum format = settings_.fixedSize.width > 0 ? GL_RGBA32F : GL_RGBA16F;
        size_ = target_.Create(wanted.width, wanted.height, format) ? wanted : Size{};
    }
    if (size_.width < 1) return;

    ffglex::ScopedShaderBinding program(program_.GetGLID());
    TextureUnits units;
    inputs.apply(program_, units);
    program_.Set("resolution", static_cast<float>(internal.width),
                 static_cast<float>(internal.height));
    program_.Set("preTexel", 1.0f / static_cast<float>(size_.width),
                 1.0f / static_cast<float>(size_.height));
    drawInto(target_, *inputs.quad);
}

void PrePass::bindTo(ffglex::Shader& shader, TextureUnits& units) const {
    if (!on()) return;
    // Without a target the unit holds no texture, so preTex reads zero, never a texture the
    // host left on that unit.
    const bool ready = size_.width > 0;
    units.bind(kPreUnit, ready ? target_.GetTextureID() : 0);
    shader.Set("preTex", static_cast<int>(kPreUnit));
    if (ready)
        shader.Set("preTexel", 1.0f / static_cast<float>(size_.width),
                   1.0f / static_cast<float>(size_.height));
}

void PrePass::run(FrameContext& f) {
    if (on()) run(passInputsOf(f), f.internal, f.internalHeightRaw);
}

}  // namespace kx
