// PrePass: the effect's fxPre function rendered once a frame into a floating-point texture
// smaller than the picture, read by the state and main passes as preTex. Never below 720 rows
// when the internal picture is taller than that, never below the internal size when it is not,
// and within a pixel budget; or exactly a fixed size, then in 32-bit floats.
#pragma once

#include <string>

#include "effect_pass_inputs.h"
#include "ffgl/render_target.h"
#include "framework/frame_stage.h"
#include "gpu/frame_sizes.h"

namespace kx {

struct PreSettings {
    bool on = false;
    float scale = 0.5f;            // relative to the internal resolution
    double maxPixels = 1036800.0;  // budget; below 4096 counts as 4096
    Size fixedSize;                // width above 0: exactly this size, GL_RGBA32F
};

// The pre size for an internal resolution; `internalHeightBeforeMin` is the internal height
// before its minimum of 16 was applied.
Size preSize(Size internal, int internalHeightBeforeMin, const PreSettings& settings);

class PrePass : public FrameStage {
public:
    void configure(const PreSettings& settings) { settings_ = settings; }
    bool on() const { return settings_.on; }
    const PreSettings& settings() const { return settings_; }

    // The pre program: the main program's vertex stage and the full pre fragment program.
    bool compile(const std::string& vertexText, const std::string& fragmentProgram);
    // The texts that build() compiles.
    void setProgramTexts(std::string vertexText, std::string fragmentProgram);
    Stage timer() const override { return Stage::Pre; }
    // The pre program when the pass is on.
    bool build() override { return !on() || compile(vertexText_, fragmentProgram_); }
    void release() override;

    // The "pre" stage.
    void run(const EffectPassInputs& inputs, Size internal, int internalHeightBeforeMin);
    // The same on the frame: its inputs and internal size.
    void run(FrameContext& f) override;

    // Unit 4 with preTex and preTexel when the pass is on; while the target does not exist the
    // unit holds no texture.
    void bindTo(ffglex::Shader& shader, TextureUnits& units) const;

    Size size() const { return size_; }
    const ffglex::RenderTarget& target() const { return target_; }

private:
    PreSettings settings_;
    std::string vertexText_, fragmentProgram_;
    ffglex::Shader program_;
    ffglex::RenderTarget target_;
    Size size_;
};

}  // namespace kx
