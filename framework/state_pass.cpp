// The state pass: its size, its clock and reset rules, and its iterations.
#include "state_pass.h"

#include <algorithm>
#include <utility>

#include "gpu/pass_draw.h"

namespace kx {

namespace {
constexpr int kMinStateSide = 8;
constexpr float kResetDt = 1.0f / 60.0f;
constexpr double kMinDt = 1.0 / 240.0;
constexpr double kMaxDt = 1.0 / 15.0;
// A host clock that stalls longer than this starts the state again.
constexpr double kMaxPause = 1.0;
constexpr GLuint kStateUnit = 8;
}  // namespace

Size stateSize(int hostWidth, int hostHeight, float scale) {
    return fitPixelBudget({roundHalfAway(hostWidth * scale), roundHalfAway(hostHeight * scale)},
                          kStateMaxPixels, kMinStateSide);
}

bool StateClock::advance(double now, bool reallocated) {
    const double step = now - previous_;
    const bool reset = previous_ < 0.0 || reallocated || step < 0.0 || step > kMaxPause;
    dt_ = reset ? kResetDt : static_cast<float>(std::clamp(step, kMinDt, kMaxDt));
    previous_ = now;
    return reset;
}

bool StatePass::compile(const std::string& vertexText, const std::string& fragmentProgram) {
    return program_.Compile(vertexText, fragmentProgram);
}

void StatePass::setProgramTexts(std::string vertexText, std::string fragmentProgram) {
    vertexText_ = std::move(vertexText);
    fragmentProgram_ = std::move(fragmentProgram);
}

void StatePass::release() {
    pair_.release();
    program_.FreeGLResources();
    size_ = {};
    clock_.reset();
}

void StatePass::run(const EffectPassInputs& inputs, int hostWidth, int hostHeight, double now,
                    const PrePass& pre) {
    if (!on()) return;
    const Size wanted = stateSize(hostWidth, hostHeight, settings_.scale);
    bool reallocated = false;
    if (wanted != size_ || !pair_.ready()) {
        if (pair_.create(wanted.width, wanted.height, GL_RGBA16F)) {
            size_ = wanted;
            reallocated = true;
        } else {
            pair_.release();
            size_ = {};
        }
    }
    const bool reset = clock_.advance(now, reallocated);
    if (size_.width < 1 || !program_.IsReady() || inputs.quad == nullptr) return;
    if (reset) pair_.clear();

    for (int k = 0; k < settings_.iterations; ++k) {
        {
            ffglex::ScopedShaderBinding program(program_.GetGLID());
            program_.Set("stateIter", k);
            TextureUnits units;
            inputs.apply(program_, units);
            program_.Set("resolution", static_cast<float>(hostWidth),
                         static_cast<float>(hostHeight));
            units.bind(kStateUnit, pair_.current().GetTextureID());
            program_.Set("stateTex", static_cast<int>(kStateUnit));
            program_.Set("stateTexel", 1.0f / static_cast<float>(size_.width),
                         1.0f / static_cast<float>(size_.height));
            program_.Set("stateDt", clock_.dt());
            pre.bindTo(program_, units);
            drawInto(pair_.other(), *inputs.quad);
        }
        pair_.flip();
    }
}

void StatePass::bindTo(ffglex::Shader& shader, TextureUnits& units) const {
    if (!on()) return;
    const bool ready = size_.width > 0;
    units.bind(kStateUnit, ready ? pair_.current().GetTextureID() : 0);
    shader.Set("stateTex", static_cast<int>(kStateUnit));
    shader.Set("stateDt", clock_.dt());
    if (ready)
        shader.Set("stateTexel", 1.0f / static_cast<float>(size_.width),
                   1.0f / static_cast<float>(size_.height));
}

void StatePass::run(FrameContext& f) {
    if (!on()) return;
    static const PrePass kNoPre;  // off: binds nothing
    run(passInputsOf(f), f.hostViewport[2], f.hostViewport[3], f.now, pre_ ? *pre_ : kNoPre);
}

}  // namespace kx
