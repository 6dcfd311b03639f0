// Echo slots: sizes, capture rhythm and reset, and the main pass's view of them.
#include "echo_history.h"

#include <algorithm>

#include "glsl/framework/echo_capture.frag.glsl.h"
#include "gpu/pass_draw.h"
#include "ffgl/scoped_bindings.h"

namespace kx {

namespace {
constexpr int kMinEchoSide = 8;
constexpr double kMinInterval = 0.02;
// A host clock that stalls longer than this, and than two capture intervals, restarts the
// history.
constexpr double kMaxGap = 1.5;
constexpr GLuint kFirstEchoUnit = 9;
}  // namespace

Size echoSize(int hostWidth, int hostHeight, float scale) {
    return fitPixelBudget({roundHalfAway(hostWidth * scale), roundHalfAway(hostHeight * scale)},
                          kEchoMaxPixels, kMinEchoSide);
}

double echoInterval(std::optional<float> delayParam, float configuredDelay) {
    if (!delayParam) return configuredDelay;
    return *delayParam > kMinInterval ? static_cast<double>(*delayParam) : kMinInterval;
}

int echoSlotFor(int i, int slots, int writePosition) {
    const int back = writePosition - 1 - std::min(i, slots - 1);
    return ((back % slots) + slots) % slots;
}

void EchoHistory::configure(const EchoSettings& settings) {
    settings_ = settings;
    settings_.slots = std::clamp(settings.slots, 0, kMaxEchoSlots);
}

bool EchoHistory::compile() {
    return program_.Compile(passVertexText(), glsl::framework_echo_capture_frag_glsl);
}

void EchoHistory::release() {
    for (auto& slot : slots_) slot.Release();
    program_.FreeGLResources();
    size_ = {};
    write_ = 0;
    lastCapture_ = -1.0;
}

bool EchoHistory::allocate(Size size) {
    for (auto& slot : slots_) slot.Release();
    for (int k = 0; k < settings_.slots; ++k) {
        if (!slots_[static_cast<size_t>(k)].Create(size.width, size.height, GL_RGBA8)) {
            size_ = {};
            return false;
        }
    }
    size_ = size;
    return true;
}

void EchoHistory::drawSlot(int k, const ffglex::ScreenQuad& quad) const {
    drawInto(slots_[static_cast<size_t>(k)], quad);
}

void EchoHistory::capture(const ffglex::ScreenQuad& quad, GLuint input, GLuint inputSampler,
                          float maxU, float maxV, int hostWidth, int hostHeight, double now,
                          double interval) {
    if (!on()) return;
    const Size wanted = echoSize(hostWidth, hostHeight, settings_.scale);
    bool reallocated = false;
    if (wanted != size_ || !slots_[0].IsReady()) {
        allocate(wanted);
        reallocated = true;
    }
    const double gap = now - lastCapture_;
    // A pause is a gap beyond both 1.5 s and two intervals: with an interval above 1.5 s every
    // regular capture would otherwise count as one and refill every slot with the same frame.
    const bool reset =
        reallocated || lastCapture_ < 0.0 || gap < 0.0 || gap > std::max(kMaxGap, 2.0 * interval);
    if (size_.width <= 0 || !program_.IsReady() || (!reset && gap < interval)) return;

    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::ScopedTextureBinding source(0, input);
    ffglex::ScopedSamplerBinding sampler(0, inputSampler);
    program_.Set("inputTexture", 0);
    program_.Set("maxUV", maxU, maxV);
    if (reset) {
        for (int k = 0; k < settings_.slots; ++k) {
            drawSlot(k, quad);
            times_[static_cast<size_t>(k)] = now;
        }
        write_ = 0;
    } else {
        drawSlot(write_, quad);
        times_[static_cast<size_t>(write_)] = now;
        write_ = (write_ + 1) % settings_.slots;
    }
    lastCapture_ = now;
}

void EchoHistory::bindForMain(ffglex::Shader& shader, TextureUnits& units, double now) const {
    if (!on()) return;
    // Without slots the units hold no texture and the count is 0, so no echo reads a texture
    // the host left on those units.
    const bool ready = size_.width > 0;
    static constexpr const char* kSamplers[kMaxEchoSlots] = {"echoTex0", "echoTex1", "echoTex2",
                                                             "echoTex3"};
    float ages[kMaxEchoSlots] = {};
    for (int i = 0; i < kMaxEchoSlots; ++i) {
        const int slot = echoSlotFor(i, settings_.slots, write_);
        units.bind(kFirstEchoUnit + static_cast<GLuint>(i), ready ? slotTexture(slot) : 0);
        shader.Set(kSamplers[i], static_cast<int>(kFirstEchoUnit) + i);
        const double captured = times_[static_cast<size_t>(slot)];
        ages[i] = ready && captured > 0.0 ? static_cast<float>(now - captured) : 0.0f;
    }
    shader.Set("echoAge", ages[0], ages[1], ages[2], ages[3]);
    shader.Set("echoCount", ready ? settings_.slots : 0);
}

void EchoHistory::run(FrameContext& f) {
    if (!on()) return;
    const double interval = echoInterval(f.params.delay, settings_.delay);
    capture(*f.field.quad, f.tex.input.id, f.field.inputSampler, f.maxU, f.maxV,
            f.hostViewport[2], f.hostViewport[3], f.now, interval);
}

}  // namespace kx
