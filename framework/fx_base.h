// FXBase: the effect framework that a family of effects shares. An effect declares its own
// parameters, then hands its GLSL body to SetupEffect, which declares the framework parameters
// and assembles the main program text. At GL time FXBase runs the frame: Render fills one plain
// frame context (kx::FrameContext: the host's record and sizes, the parameters read once, the
// clocks, the textures by role) and runs the frame's list of stages over it, each under its pass
// timer: "stab" (stabilisation and reveal), "fields" (with the frame dt advanced between its
// halves, and the analysis hook), "hist" (echo), "pre", "state", "main" (the bar counter advanced
// first), "blit" and "debris". Every stage is a unit of its own (kx::FrameStage: its timer,
// build, release and run on the context) that owns its programs, textures and memories; FXBase
// keeps the configuration, the class chain, SetupEffect, the hooks and the order.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debris/debris.h"
#include "framework/blit_stage.h"
#include "framework/debris_stage.h"
#include "framework/echo_history.h"
#include "framework/effect_pass_inputs.h"
#include "framework/fields_stage.h"
#include "framework/frame_clock.h"
#include "framework/frame_context.h"
#include "framework/main_stage.h"
#include "framework/pass_through.h"
#include "framework/perf_monitor.h"
#include "framework/pre_pass.h"
#include "framework/stabilise_stage.h"
#include "framework/state_pass.h"
#include "gpu/frame_sizes.h"
#include "gpu/input_sampler.h"
#include "gpu/render_target_pool.h"
#include "host/qs_plugin.h"

class FXBase : public ffglqs::Effect {
public:
    // Framework configuration, fixed during construction.
    int GetAutoMaterial() const { return autoMaterial_; }
    bool MotionFieldEnabled() const { return motionFieldEnabled_; }
    bool MotionReveal() const { return motionReveal_; }
    bool GenericInertia() const { return genericInertia_; }
    bool Make3D() const { return make3D_; }

    // A parameter's current value by name, or `fallback` when the effect does not declare it.
    float ParamOr(const char* name, float fallback) const;
    std::optional<float> ParamIfDeclared(const char* name) const;

    // What the last frame worked with (for tools and tests).
    struct FrameInfo {
        float renderScale = 1.0f;
        kx::Size internal;
        kx::Size field;
        bool usedInternalTarget = false;
        bool debris = false;  // the main pass drew into the debris effect target
        bool stabilised = false;
        bool revealed = false;  // the reveal pass ran
        bool inertiaPrefilter = false;
    };
    const FrameInfo& LastFrame() const { return lastFrame_; }
    float FrameDt() const { return clock_.frameDt(); }
    float BeatClock() const { return clock_.lastBeatClock(); }

protected:
    FXBase();

    // Declares the framework parameters and stores the assembled main fragment text. Called once
    // by the effect's constructor, after its own parameters. Mask presets: 1 "Person" with
    // "Luma Key", 2 "Full Frame" with "Alpha (KelvoAlpha)", anything else "Person" with
    // "Alpha (KelvoAlpha)".
    void SetupEffect(const std::string& body, bool with3D, int autoMaterial, int maskPreset);

    void EnableMotionField() { motionFieldEnabled_ = true; }
    // A define that the main program's variants set when `parameter` is at or below
    // `offAtOrBelow`, for code of the body that does nothing then (it leaves that code out
    // under #ifdef). Fixed before Init; at most MainVariants::kMaxSwitches in all, with the
    // framework's own "Studio_3D".
    void AddProgramSwitch(std::string parameter, float offAtOrBelow, std::string define);
    // The same for code that a layer's frame state switches off: the define is set when `off`
    // answers true, asked once a frame after analyseFrame().
    void AddProgramSwitch(std::string define, std::function<bool()> off);
    // The frame draws with the main program's variant for its parameter values (on by default),
    // or with the full program (tests and benchmarks compare the two).
    void UseProgramVariants(bool on) { main_.useVariants(on); }
    // The inertia spiral leaves out its taps where the rest map shows the body at rest (on by
    // default), or runs them in every pixel (tests and benchmarks compare the two).
    void UseInertiaRestSkip(bool on) { fields_.useRestSkip(on); }
    // The optional passes of the family; each is fixed before Init. EnablePre and EnableState
    // come before SetupEffect, which assembles their programs from the body.
    void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, kx::Size fixedSize = {});
    void EnableState(float scale = 1.0f, int iterations = 1);
    // Up to four past frames of the input (0 slots: off), at `scale` of the host viewport, one
    // every `delaySeconds` unless the effect declares a "Delay" parameter.
    void EnableHistory(int slots, float scale = 0.5f, float delaySeconds = 0.1f);

    ffgl::FFResult Init() override;
    ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) override;
    ffgl::FFResult PassThrough(const ffgl::ProcessOpenGLStruct& frame) override;
    void Clean() override;

    // The texture unit on which a layer hands the main program its table of network tiles
    // (an integer texture, "netTiles"); the warm-up draws bind a stand-in of its format there.
    static constexpr GLuint kNetworkTilesUnit = kx::MainStage::kNetworkTilesUnit;

    // Hooks of the derived layers, in this slot order.
    virtual void setEffectUniforms() {}
    virtual void afterEffectDraw() {}
    virtual void analyseFrame() {}

    // The program the main pass of this frame draws with (a variant, or the host's main
    // program), bound when setEffectUniforms runs.
    ffglex::Shader& EffectShader() { return main_.chosen() ? *main_.chosen() : MainShader(); }
    // The resolution uniform that program holds this frame: the size of the target the pass drew
    // into, or the stored viewport when it drew into the host framebuffer.
    std::array<float, 2> EffectResolution() const;

    // The analysis fields of this frame, for the derived layers.
    const kx::MaskField& Mask() const { return fields_.mask(); }
    const kx::MotionField& Motion() const { return fields_.motion(); }
    const kx::PhysicsField& Physics() const { return fields_.physics(); }
    kx::PhysicsField& Physics() { return fields_.physics(); }
    // The inertia spiral's rest map of this frame (drawn only when the spiral runs).
    const kx::RestMap& InertiaRest() const { return fields_.rest(); }
    kx::RestMap& InertiaRest() { return fields_.rest(); }
    // The optional passes.
    const kx::RevealPass& Reveal() const { return stabilise_.reveal(); }
    const kx::EchoHistory& Echoes() const { return echo_; }
    const kx::PrePass& Pre() const { return pre_; }
    const kx::StatePass& State() const { return state_; }
    const kx::PerfMonitor& Perf() const { return perf_; }
    // The assembled pre and state program texts (empty when the pass is off).
    const std::string& PreText() const { return preText_; }
    const std::string& StateText() const { return stateText_; }
    // The field resolution the fields of this frame were made at (0 x 0 before the first frame).
    kx::Size FieldSize() const { return fields_.size(); }
    // The debris of this instance: its state, clock and effect target.
    kx::Debris& DebrisSystem() { return debris_.debris(); }
    const kx::Debris& DebrisSystem() const { return debris_.debris(); }

    // Makes the debris resources ready for an internal picture of width x height; true when
    // debris runs this frame (the main pass then draws into the debris effect target).
    bool prepareDebris(int width, int height);

private:
    void declareFrameworkParams(bool with3D, int maskPreset);
    // The host's input texture of a frame record; null when the frame has none to read.
    static const ffgl::FFGLTextureStruct* frameInput(const ffgl::ProcessOpenGLStruct& record);
    // Fills the frame context before the first stage; false when the frame cannot run.
    bool beginFrame(const ffgl::ProcessOpenGLStruct& record, kx::FrameContext& f);
    // The frame's stages, in order, each under its pass timer.
    void runStages(kx::FrameContext& f);
    // The host time in seconds; the instance's own clock before the host has sent one.
    double hostNow() const;

    int autoMaterial_ = 0;
    bool motionFieldEnabled_ = false;
    bool motionReveal_ = false;
    bool genericInertia_ = false;
    bool make3D_ = false;

    kx::InputSampler inputSampler_;  // every read of the input (or its stabilised copy)
    kx::PassThrough passThrough_;    // the frames before the programs are built
    kx::FrameClock clock_;
    // The stages, in frame order.
    kx::StabiliseStage stabilise_;
    kx::FieldsStage fields_;
    kx::EchoHistory echo_;
    kx::PrePass pre_;
    kx::StatePass state_;
    kx::MainStage main_{debris_, blit_, stabilise_, echo_, state_, pre_};
    kx::BlitStage blit_;
    kx::DebrisStage debris_;
    int maxTextureSize_ = 0;  // GL_MAX_TEXTURE_SIZE of the context, read at Init
    kx::PerfMonitor perf_;
    bool setUp_ = false;  // SetupEffect has run
    std::string body_;    // the effect's body as given to SetupEffect
    std::string preText_;
    std::string stateText_;

    FrameInfo lastFrame_;
};
