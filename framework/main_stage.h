// The "main" stage: the effect's main program drawn once a frame. It owns the program switches
// and the program variants built from them (the frame draws with the variant for its parameter
// values, or with the host's full main program), the warm-up draws of the variants, and the
// routing of the pass: into the debris effect target while debris runs, else into the shared
// internal target below full scale, else into the host framebuffer. The one binder
// (EffectPassInputs) sets the program's inputs; the reveal field, the echoes, the state and the
// pre texture follow, then the effect's own uniforms and, after the draw, its hook.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/blit_stage.h"
#include "framework/debris_stage.h"
#include "framework/echo_history.h"
#include "framework/effect_pass_inputs.h"
#include "framework/frame_stage.h"
#include "framework/main_variants.h"
#include "framework/pre_pass.h"
#include "framework/stabilise_stage.h"
#include "framework/state_pass.h"
#include "host/build_steps.h"

namespace kx {

class MainStage : public FrameStage {
public:
    // What the pass asks of the instance: the host's main program (the full program), a
    // parameter's value by name (0 when it is not declared), and the effect's hooks around the
    // draw.
    struct Hooks {
        std::function<ffglex::Shader&()> hostProgram;
        std::function<float(const char*)> param;
        std::function<void()> setEffectUniforms;
        std::function<void()> afterEffectDraw;
    };

    // The stages whose targets the pass draws into and whose textures it reads.
    MainStage(DebrisStage& debris, BlitStage& blit, const StabiliseStage& stabilise,
              const EchoHistory& echo, const StatePass& state, const PrePass& pre)
        : debris_(debris),
          blit_(blit),
          stabilise_(stabilise),
          echo_(echo),
          state_(state),
          pre_(pre) {}

    // A define set when `parameter` is at or below `offAtOrBelow`, or when `off` answers true
    // (asked once a frame, before the draw); fixed before build().
    void addSwitch(std::string parameter, float offAtOrBelow, std::string define);
    void addSwitch(std::string define, std::function<bool()> off);
    // Variants (on by default) or the full program always.
    void useVariants(bool on) { useVariants_ = on; }

    // Fixed before build(): the effect's configuration, the texts of the main program and the
    // instance's hooks.
    void configure(const ffglex::ScreenQuad* quad, bool motionField, bool motionReveal,
                   bool genericInertia, Hooks hooks);
    void setProgramTexts(std::string vertexText, std::string fragmentText);

    Stage timer() const override { return Stage::Main; }
    // Builds every variant and draws each once; a variant that fails is left out, and the
    // frame draws with the full program then (always true).
    bool build() override;
    // The same as steps: every variant's compile and link submitted, one a step, then each one
    // finished, then each drawn once.
    void addBuildSteps(ffglex::BuildSteps& steps);
    void release() override;
    void run(FrameContext& f) override;

    // The program of this frame's pass: a variant, or null for the host's main program.
    ffglex::Shader* chosen() const { return effectShader_; }
    // The size of the target this frame's pass drew into, the value its program's resolution
    // uniform holds; unset when it drew into the host framebuffer.
    const std::optional<std::array<float, 2>>& targetResolution() const {
        return targetResolution_;
    }

    // The unit of a layer's table of network tiles; the warm-up draws bind a stand-in there.
    static constexpr GLuint kNetworkTilesUnit = kUnitNetworkTiles;

private:
    // Draws a main program variant once on small stand-ins (see build()).
    void drawVariantOnce(const VariantChoice& choice);
    // The main program variant for this frame's parameter values; null for the full program.
    ffglex::Shader* chooseVariant(const FrameContext& f);
    void bindOptionalInputs(const FrameContext& f, ffglex::Shader& shader, TextureUnits& units);
    const ffglex::ScreenQuad& Quad() const { return *quad_; }

    DebrisStage& debris_;
    BlitStage& blit_;
    const StabiliseStage& stabilise_;
    const EchoHistory& echo_;
    const StatePass& state_;
    const PrePass& pre_;

    const ffglex::ScreenQuad* quad_ = nullptr;
    bool motionFieldEnabled_ = false;
    bool motionReveal_ = false;
    bool genericInertia_ = false;
    Hooks hooks_;
    std::string vertexText_, fragmentText_;

    struct ProgramSwitch {
        std::string parameter;
        float offAtOrBelow;
        std::string define;
        std::function<bool()> off;  // set: decides instead of the parameter
    };
    std::vector<ProgramSwitch> switches_;
    MainVariants variants_;
    bool useVariants_ = true;
    ffglex::Shader* effectShader_ = nullptr;  // this frame's, null for the host's main program
    std::optional<std::array<float, 2>> targetResolution_;  // this frame's, unset for the host's
};

}  // namespace kx
