// StatePass: the effect's memory from frame to frame. A floating-point ping-pong pair that the
// effect's fxState function advances a set number of times a frame, each time reading the
// newest state (stateTex) and writing the other; the main pass reads the newest. The state has
// its own time step from the host clock, and starts again, cleared, on first use, after a
// resize, when the host clock runs back, and after a pause of more than a second.
#pragma once

#include <string>

#include "effect_pass_inputs.h"
#include "framework/frame_stage.h"
#include "gpu/frame_sizes.h"
#include "gpu/ping_pong.h"
#include "pre_pass.h"

namespace kx {

struct StateSettings {
    bool on = false;
    float scale = 1.0f;  // relative to the host viewport
    int iterations = 1;  // fxState runs per frame; 0 or less: none
};

// Slots hold at most this many pixels (1920 x 1080).
constexpr double kStateMaxPixels = 2073600.0;

// The state size for a host viewport: its size times the scale (at least 8 a side), scaled
// down evenly to the pixel budget.
Size stateSize(int hostWidth, int hostHeight, float scale);

// The state's time step. `advance` takes the host time and whether the textures were just
// made, and tells whether the state starts again this frame.
class StateClock {
public:
    bool advance(double now, bool reallocated);
    float dt() const { return dt_; }
    void reset() { previous_ = -1.0; }

private:
    double previous_ = -1.0;
    float dt_ = 1.0f / 60.0f;
};

class StatePass : public FrameStage {
public:
    void configure(const StateSettings& settings) { settings_ = settings; }
    bool on() const { return settings_.on; }
    const StateSettings& settings() const { return settings_; }

    // The state program: the main program's vertex stage and the full state fragment program.
    bool compile(const std::string& vertexText, const std::string& fragmentProgram);
    // The texts that build() compiles.
    void setProgramTexts(std::string vertexText, std::string fragmentProgram);
    // The pre pass that the frame's run binds (see below).
    void readsPre(const PrePass* pre) { pre_ = pre; }
    Stage timer() const override { return Stage::State; }
    // The state program when the pass is on.
    bool build() override { return !on() || compile(vertexText_, fragmentProgram_); }
    void release() override;

    // The "state" stage; `pre` is bound on unit 4 when it is on and has a target.
    void run(const EffectPassInputs& inputs, int hostWidth, int hostHeight, double now,
             const PrePass& pre);
    // The same on the frame: its inputs, host viewport and host time, with the pre pass given
    // to readsPre (a state pass without one reads none).
    void run(FrameContext& f) override;

    // Unit 8 with stateTex, stateTexel and stateDt when the pass is on; while the textures do
    // not exist the unit holds no texture.
    void bindTo(ffglex::Shader& shader, TextureUnits& units) const;

    Size size() const { return size_; }
    float dt() const { return clock_.dt(); }
    // The newest state.
    const ffglex::RenderTarget& current() const { return pair_.current(); }

private:
    StateSettings settings_;
    std::string vertexText_, fragmentProgram_;
    const PrePass* pre_ = nullptr;
    ffglex::Shader program_;
    PingPong pair_;
    Size size_;
    StateClock clock_;
};

}  // namespace kx
