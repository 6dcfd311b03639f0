// EchoHistory: up to four past frames of the input for an effect that asks for them. Frames are
// captured at a reduced size at a steady interval into a ring of RGBA8 slots; the main pass
// sees them newest first as echoTex0 .. echoTex3, with their ages (echoAge) and their number
// (echoCount). A host clock that runs back, or stalls for more than 1.5 s and more than two
// capture intervals, refills every slot from the current frame.
#pragma once

#include <array>
#include <optional>

#include "ffgl/render_target.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"
#include "framework/frame_stage.h"
#include "gpu/frame_sizes.h"
#include "gpu/texture_units.h"

namespace kx {

struct EchoSettings {
    int slots = 0;       // 0 .. 4; 0 switches the history off
    float scale = 0.5f;  // slot size relative to the host viewport
    float delay = 0.1f;  // capture interval, s, when the effect has no "Delay" parameter
};

constexpr int kMaxEchoSlots = 4;
// Slots hold at most this many pixels (1920 x 1080).
constexpr double kEchoMaxPixels = 2073600.0;

// The slot size for a host viewport: its size times the scale (at least 8 a side), scaled
// down evenly to the pixel budget.
Size echoSize(int hostWidth, int hostHeight, float scale);
// The capture interval: the "Delay" parameter (at least 0.02 s) or the configured delay.
double echoInterval(std::optional<float> delayParam, float configuredDelay);
// The slot that unit 9 + i shows, newest first; units past the last slot repeat the oldest.
int echoSlotFor(int i, int slots, int writePosition);

class EchoHistory : public FrameStage {
public:
    void configure(const EchoSettings& settings);
    bool on() const { return settings_.slots > 0; }
    const EchoSettings& settings() const { return settings_; }

    Stage timer() const override { return Stage::Hist; }
    bool compile();
    // The capture program when the history is on.
    bool build() override { return !on() || compile(); }
    // GL release: slots and program; the history starts again on the next capture.
    void release() override;

    // The "hist" stage on the frame: the current input captured at the frame's host time, at
    // the "Delay" parameter's interval (or the configured one), for the host viewport.
    void run(FrameContext& f) override;

    // The "hist" stage: (re)allocates the slots for the host viewport, then captures the
    // current input when the interval has passed or the history is reset. `now` is the host
    // time in seconds.
    void capture(const ffglex::ScreenQuad& quad, GLuint input, GLuint inputSampler, float maxU,
                 float maxV, int hostWidth, int hostHeight, double now, double interval);

    // For the main pass, when the history is on: the slots on units 9 .. 12 and their
    // uniforms. While the slots do not exist the units hold no texture and echoCount is 0.
    void bindForMain(ffglex::Shader& shader, TextureUnits& units, double now) const;

    Size size() const { return size_; }
    int writePosition() const { return write_; }
    double lastCapture() const { return lastCapture_; }
    // The texture of slot k (0 when it does not exist) and its capture time.
    GLuint slotTexture(int k) const { return slots_[static_cast<size_t>(k)].GetTextureID(); }
    double slotTime(int k) const { return times_[static_cast<size_t>(k)]; }

private:
    bool allocate(Size size);
    void drawSlot(int k, const ffglex::ScreenQuad& quad) const;

    EchoSettings settings_;
    ffglex::Shader program_;
    std::array<ffglex::RenderTarget, kMaxEchoSlots> slots_;
    std::array<double, kMaxEchoSlots> times_{};
    int write_ = 0;
    Size size_;
    double lastCapture_ = -1.0;
};

}  // namespace kx
