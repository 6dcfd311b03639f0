// The two clocks of the frame. The frame dt advances once a frame, inside the "fields" stage
// after the motion pass: the time since the previous frame's host time, held to [1/240, 1/15] s,
// 1/60 s when there is no earlier time or the host time stands still or runs back. The bar
// counter advances in the main pass only: by one when the bar phase wrapped (fell by more than
// 0.5 since the last main pass); the beat clock is the counter plus the phase.
#pragma once

#include <optional>

namespace kx {

class FrameClock {
public:
    static constexpr float kFirstFrameDt = 1.0f / 60.0f;
    static constexpr float kMinFrameDt = 1.0f / 240.0f;
    static constexpr float kMaxFrameDt = 1.0f / 15.0f;

    // `hostSeconds` is the host's time, or nullopt before the host has sent one.
    void advanceFrameDt(std::optional<double> hostSeconds);
    // The next frame dt counts from no earlier time (the fields were made again).
    void forgetHostTime() { prevHostTime_ = -1.0; }
    void advanceBar(float phase);

    float frameDt() const { return frameDt_; }
    // The counter as it stands, plus `phase`.
    float beatClock(float phase) const { return barCounter_ + phase; }
    // The counter plus the phase the last main pass saw.
    float lastBeatClock() const { return barCounter_ + prevBarPhase_; }

private:
    float frameDt_ = kFirstFrameDt;
    double prevHostTime_ = -1.0;
    float barCounter_ = 0.0f;
    float prevBarPhase_ = 0.0f;
};

}  // namespace kx
