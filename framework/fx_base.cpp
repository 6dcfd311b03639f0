// The frame of the framework: the frame context filled, then the list of stages over it.
#include "fx_base.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "framework/pass_timers.h"
#include "host/gl_log.h"
#include "host/gl_profile.h"
#include "host/scoped_bindings.h"

namespace {

// Above this many internal pixels the inertia low-pass runs once per frame at field resolution
// instead of per pixel in the main pass.
constexpr double kInertiaPrefilterPixels = 4000000.0;

}  // namespace

FXBase::FXBase() = default;

float FXBase::ParamOr(const char* name, float fallback) const {
    const auto param = FindParam(name);
    return param ? param->GetValue() : fallback;
}

std::optional<float> FXBase::ParamIfDeclared(const char* name) const {
    const auto param = FindParam(name);
    if (!param) return std::nullopt;
    return param->GetValue();
}

void FXBase::AddProgramSwitch(std::string parameter, float offAtOrBelow, std::string define) {
    main_.addSwitch(std::move(parameter), offAtOrBelow, std::move(define));
}

void FXBase::AddProgramSwitch(std::string define, std::function<bool()> off) {
    main_.addSwitch(std::move(define), std::move(off));
}

ffgl::FFResult FXBase::Init() {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // Without it (GL gave no name) the input is read with its texture's own parameters.
    if (inputSampler_.create() && !inputSampler_.skipsSrgbDecode() &&
        kx::glProfile().hasSrgbHostInputs)
        kx::writeEffectLog(
            "this GL context has no EXT_texture_sRGB_decode: an sRGB input texture is read "
            "decoded, so its picture is darker than the same bytes in a plain RGBA8 texture "
            "give");
    // The frames before the programs are built draw this one.
    if (!passThrough_.build()) return ffgl::kFail;
    stabilise_.configure(motionReveal_);
    fields_.configure(motionFieldEnabled_, genericInertia_);
    if (state_.on()) state_.setProgramTexts(MainVertexText(), BuildFragmentProgram(stateText_));
    if (pre_.on()) pre_.setProgramTexts(MainVertexText(), BuildFragmentProgram(preText_));
    state_.readsPre(&pre_);
    // The programs every frame may use, in a fixed order across the stages, one stage a step;
    // the first failure fails the start.
    using Result = ffglex::BuildSteps::Result;
    ffglex::BuildSteps& steps = StartSteps();
    for (bool (*build)(FXBase&) : {
             +[](FXBase& fx) { return fx.fields_.buildMask(); },
             +[](FXBase& fx) { return fx.fields_.buildMotion(); },
             +[](FXBase& fx) { return fx.state_.build(); },
             +[](FXBase& fx) { return fx.pre_.build(); },
             +[](FXBase& fx) { return fx.echo_.build(); },
             +[](FXBase& fx) { return fx.fields_.buildPhysics(); },
             +[](FXBase& fx) { return fx.stabilise_.build(); },
             +[](FXBase& fx) { return fx.fields_.buildSmoothing(); },
             +[](FXBase& fx) { return fx.fields_.buildInertia(); },
         })
        steps.add([this, build](bool) { return build(*this) ? Result::Done : Result::Failed; });
    // Everything a parameter can switch on later is built before the first frame too, so that no
    // frame compiles: the main program's variants (each drawn once), the debris programs (each
    // drawn once) and the copy program. None of them fails the start: without a variant the
    // frame draws with the full program, without debris programs debris stays off, without the
    // copy program the frame draws at full scale.
    kx::MainStage::Hooks hooks;
    hooks.hostProgram = [this]() -> ffglex::Shader& { return MainShader(); };
    hooks.param = [this](const char* name) { return ParamOr(name, 0.0f); };
    hooks.setEffectUniforms = [this] { setEffectUniforms(); };
    hooks.afterEffectDraw = [this] { afterEffectDraw(); };
    main_.configure(&Quad(), motionFieldEnabled_, motionReveal_, genericInertia_, std::move(hooks));
    main_.setProgramTexts(MainVertexText(), BuildMainFragmentProgram());
    main_.addBuildSteps(steps);
    debris_.configure(&Quad(), autoMaterial_);
    debris_.addBuildSteps(steps);
    steps.add([this](bool) {
        blit_.build();
        return Result::Done;
    });
    return ffgl::kSuccess;
}

void FXBase::Clean() {
    inputSampler_.release();
    passThrough_.release();
    kx::PassTimers::instance().releaseContext();
    stabilise_.release();
    fields_.release();
    blit_.release();
    main_.release();
    debris_.release();
    echo_.release();
    pre_.release();
    state_.release();
    perf_.release();
}

const ffgl::FFGLTextureStruct* FXBase::frameInput(const ffgl::ProcessOpenGLStruct& record) {
    if (record.numInputTextures < 1 || !record.inputTextures || !record.inputTextures[0])
        return nullptr;
    // A texture with no allocated size has no picture to read: treated as a missing input. So
    // is a handle that names no texture: binding it would leave an error in the host's queue.
    const ffgl::FFGLTextureStruct& input = *record.inputTextures[0];
    if (input.HardwareWidth == 0 || input.HardwareHeight == 0 || input.Handle == 0 ||
        glIsTexture(input.Handle) != GL_TRUE)
        return nullptr;
    return &input;
}

ffgl::FFResult FXBase::PassThrough(const ffgl::ProcessOpenGLStruct& record) {
    const ffgl::FFGLTextureStruct* input = frameInput(record);
    if (!input) return ffgl::kFail;
    // Drawn as the main pass draws into the host's framebuffer: with the passes' state (the host
    // interface holds it for the call), the host's scissor kept.
    ffglex::ScopedCapability hostScissor(GL_SCISSOR_TEST, HostScissor());
    passThrough_.draw(
        Quad(), input->Handle, inputSampler_.id(),
        static_cast<float>(input->Width) / static_cast<float>(input->HardwareWidth),
        static_cast<float>(input->Height) / static_cast<float>(input->HardwareHeight));
    return ffgl::kSuccess;
}

ffgl::FFResult FXBase::Render(const ffgl::ProcessOpenGLStruct& record) {
    if (!frameInput(record)) return ffgl::kFail;

    // The passes draw with state of their own, whatever the host left set (the host interface
    // holds the pass state for the call); the host's comes back on every way out. A host that
    // draws into one region of a larger framebuffer may box it with the scissor test: that must
    // not clip the passes into the framework's own targets, so it is off too, and the draws into
    // the host's framebuffer switch it back (its box was never touched).
    kx::FrameContext f;
    f.hostScissor = HostScissor();
    if (!beginFrame(record, f)) return ffgl::kFail;

    runStages(f);
    kx::PassTimers::instance().report();
    perf_.frameEnd(f.hostViewport[2], f.hostViewport[3], f.scale);

    lastFrame_.renderScale = f.scale;
    lastFrame_.internal = f.internal;
    lastFrame_.field = f.field.field;
    lastFrame_.usedInternalTarget = f.internalTarget;
    lastFrame_.debris = f.debris;
    lastFrame_.stabilised = f.stabilised;
    lastFrame_.revealed = f.revealed;
    lastFrame_.inertiaPrefilter = f.inertiaPrefilter;
    return ffgl::kSuccess;
}

bool FXBase::beginFrame(const ffgl::ProcessOpenGLStruct& record, kx::FrameContext& f) {
    // The host's record: the input and the part of its texture that holds the picture.
    f.hostInput = *record.inputTextures[0];
    f.tex.input.id = f.hostInput.Handle;
    f.maxU = static_cast<float>(f.hostInput.Width) / static_cast<float>(f.hostInput.HardwareWidth);
    f.maxV =
        static_cast<float>(f.hostInput.Height) / static_cast<float>(f.hostInput.HardwareHeight);
    // This frame's parameters, read once.
    f.params = kx::readFrameParams([this](const char* name) { return ParamIfDeclared(name); });

    // The field size comes from the stored viewport; the field targets must exist at it.
    const auto& stored = GetViewport();
    f.field.field = kx::fieldResolution(static_cast<int>(stored.width),
                                        static_cast<int>(stored.height), maxTextureSize_);
    f.field.texelX = 1.0f / static_cast<float>(kx::kFieldWidth);
    f.field.texelY = 1.0f / static_cast<float>(f.field.field.height);
    f.field.maxU = f.maxU;
    f.field.maxV = f.maxV;
    f.field.inputSampler = inputSampler_.id();
    f.field.quad = &Quad();
    f.sendHostUniforms = [this](ffglex::Shader& shader) { SendHostUniforms(shader); };
    f.motionEnabled = motionFieldEnabled_;
    const auto targets = fields_.ensureTargets(f.field.field);
    if (targets == kx::FieldsStage::Targets::Failed) return false;
    if (targets == kx::FieldsStage::Targets::Remade) clock_.forgetHostTime();

    f.maskMode = f.params.scope < 0.5f ? 2.0f : f.params.maskSource;

    // The internal size comes from the host viewport and the render scale.
    glGetIntegerv(GL_VIEWPORT, f.hostViewport);
    perf_.frameStart();
    f.scale = kx::renderScale(f.params.renderScale, f.hostViewport[2], f.hostViewport[3]);
    f.internal = kx::internalResolution(f.hostViewport[2], f.hostViewport[3], f.scale);
    f.internalHeightRaw = static_cast<int>(std::lroundf(f.hostViewport[3] * f.scale));
    f.inertiaPrefilter = genericInertia_ && static_cast<double>(f.internal.width) *
                                                    static_cast<double>(f.internal.height) >
                                                kInertiaPrefilterPixels;
    {
        const auto aspYX = [](int width, int height) {
            return static_cast<float>(height) / static_cast<float>(std::max(1, width));
        };
        f.mainAspYXBound =
            std::max({aspYX(f.hostViewport[2], f.hostViewport[3]),
                      aspYX(f.internal.width, f.internal.height),
                      aspYX(static_cast<int>(stored.width), static_cast<int>(stored.height))});
    }

    // The clocks as the previous frame left them: the stages before the frame dt line see the
    // previous frame dt, the stages before the main pass the bar counter before it advances.
    f.now = hostNow();
    f.frameDt = clock_.frameDt();
    f.beatClock = clock_.beatClock(GetBarPhase());
    return true;
}

void FXBase::runStages(kx::FrameContext& frame) {
    using kx::Stage;
    using Run = void (*)(FXBase&, kx::FrameContext&);
    struct Line {
        Stage timer;  // the pass-timer stage the line runs under
        Run run;
    };
    static constexpr Line kFrame[] = {
        {Stage::Stab, [](FXBase& fx, kx::FrameContext& f) { fx.stabilise_.run(f); }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext& f) { fx.fields_.run(f); }},
        {Stage::Fields,
         [](FXBase& fx, kx::FrameContext& f) {
             fx.clock_.advanceFrameDt(fx.GetHostClock().seconds());
             f.frameDt = fx.clock_.frameDt();
         }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext& f) { fx.fields_.runPhysics(f); }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext&) { fx.analyseFrame(); }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext& f) { fx.fields_.runRest(f); }},
        {Stage::Hist, [](FXBase& fx, kx::FrameContext& f) { fx.echo_.run(f); }},
        {Stage::Pre, [](FXBase& fx, kx::FrameContext& f) { fx.pre_.run(f); }},
        {Stage::State, [](FXBase& fx, kx::FrameContext& f) { fx.state_.run(f); }},
        {Stage::Main,
         [](FXBase& fx, kx::FrameContext& f) {
             const float phase = fx.GetBarPhase();
             fx.clock_.advanceBar(phase);
             f.beatClock = fx.clock_.beatClock(phase);
         }},
        {Stage::Main, [](FXBase& fx, kx::FrameContext& f) { fx.main_.run(f); }},
        {Stage::Blit, [](FXBase& fx, kx::FrameContext& f) { fx.blit_.run(f); }},
        {Stage::Debris, [](FXBase& fx, kx::FrameContext& f) { fx.debris_.run(f); }},
    };
    auto& timers = kx::PassTimers::instance();
    const Line* previous = nullptr;
    for (const Line& line : kFrame) {
        if (!previous || previous->timer != line.timer) timers.start(line.timer);
        line.run(*this, frame);
        previous = &line;
    }
}

double FXBase::hostNow() const {
    if (const auto seconds = GetHostClock().seconds()) return *seconds;
    return GetTimeSeconds();
}

std::array<float, 2> FXBase::EffectResolution() const {
    if (const auto& size = main_.targetResolution()) return *size;
    const auto& stored = GetViewport();
    return {static_cast<float>(stored.width), static_cast<float>(stored.height)};
}

bool FXBase::prepareDebris(int width, int height) {
    return debris_.debris().prepare(width, height);
}
