// The frame of the framework: the frame context filled, then the list of stages over it.
#include "fx_base.h"

#include <cmath>
#include <optional>

#include "framework/pass_timers.h"
#include "host/pass_state.h"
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
    switches_.push_back({std::move(parameter), offAtOrBelow, std::move(define), {}});
}

void FXBase::AddProgramSwitch(std::string define, std::function<bool()> off) {
    switches_.push_back({{}, 0.0f, std::move(define), std::move(off)});
}

ffgl::FFResult FXBase::Init() {
    // The warm-up draws below run with the same state as a frame's passes.
    ffglex::ScopedPassState passState;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // Without it (GL gave no name) the input is read with its texture's own parameters.
    inputSampler_.create();
    fields_.configure(motionFieldEnabled_, genericInertia_);
    // The programs every frame may use, in a fixed order across the stages; the first failure
    // fails the initialisation.
    const bool ok =
        fields_.buildMask() && fields_.buildMotion() &&
        (!state_.on() || state_.compile(MainVertexText(), BuildFragmentProgram(stateText_))) &&
        (!pre_.on() || pre_.compile(MainVertexText(), BuildFragmentProgram(preText_))) &&
        (!echo_.on() || echo_.compile()) && fields_.buildPhysics() && stabilise_.build() &&
        fields_.buildSmoothing() && fields_.buildInertia();
    if (!ok) return ffgl::kFail;
    // Everything a parameter can switch on later is built now, so that no frame compiles: the
    // main program's variants, the debris programs and the copy program. None of them fails the
    // initialisation: without a variant the frame draws with the full program, without debris
    // programs debris stays off, without the copy program the frame draws at full scale.
    std::vector<std::string> defines;
    for (const auto& s : switches_) defines.push_back(s.define);
    variants_.build(MainVertexText(), BuildMainFragmentProgram(), defines, genericInertia_);
    drawVariantsOnce();
    debris_.build(Quad());
    blit_.build();
    return ffgl::kSuccess;
}

void FXBase::drawVariantsOnce() {
    // A software renderer (llvmpipe) makes a program's machine code at its first draw with a
    // given set of texture formats, not at link: each variant draws once here, with stand-ins of
    // the frame's formats on the main pass's units (the input GL_RGBA8, the fields GL_RGBA16F,
    // sizes that are not powers of two), so that the frame that first uses it does not.
    ffglex::RenderTarget input, field, output;
    if (input.Create(48, 27, GL_RGBA8) && field.Create(48, 27, GL_RGBA16F) &&
        output.Create(80, 48, GL_RGBA8)) {
        ffglex::ScopedFBOBinding framebuffer(output.GetFBO());
        ffglex::ScopedViewport viewport(0, 0, output.GetWidth(), output.GetHeight());
        kx::EffectPassInputs in;
        in.input = input.GetTextureID();
        in.mask = field.GetTextureID();
        in.motionEnabled = motionFieldEnabled_;
        in.motion = field.GetTextureID();
        in.physics = field.GetTextureID();
        in.genericInertia = genericInertia_;
        in.inertia = field.GetTextureID();
        // A one-tile table that skips nothing, of the format the blob layer hands over.
        GLuint tiles = 0;
        glGenTextures(1, &tiles);
        {
            const GLuint none = 0;
            GLint active = GL_TEXTURE0;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            glActiveTexture(GL_TEXTURE0);
            ffglex::ScopedTextureBinding fill(0, tiles);
            ffglex::ScopedUnpackState unpack(4);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, 1, 1, 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                         &none);
            glActiveTexture(static_cast<GLenum>(active));
        }
        ffglex::ScopedTextureBinding tileTable(kNetworkTilesUnit, tiles);
        variants_.forEach([&](const kx::VariantChoice& choice, ffglex::Shader& shader) {
            in.inertiaPrefilter = choice.inertia == kx::InertiaSource::Field;
            ffglex::ScopedShaderBinding program(shader.GetGLID());
            kx::TextureUnits units;
            in.apply(shader, units);
            shader.Set("netTiles", static_cast<int>(kNetworkTilesUnit));
            Quad().Draw();
        });
        glDeleteTextures(1, &tiles);
    }
    input.Release();
    field.Release();
    output.Release();
}

void FXBase::Clean() {
    inputSampler_.release();
    kx::PassTimers::instance().releaseContext();
    stabilise_.release();
    fields_.release();
    blit_.release();
    variants_.release();
    effectShader_ = nullptr;
    debris_.release();
    echo_.release();
    pre_.release();
    state_.release();
    perf_.release();
}

ffgl::FFResult FXBase::Render(const ffgl::ProcessOpenGLStruct& record) {
    if (record.numInputTextures < 1 || !record.inputTextures || !record.inputTextures[0])
        return ffgl::kFail;
    // A texture with no allocated size has no picture to read: treated as a missing input. So
    // is a handle that names no texture: binding it would leave an error in the host's queue.
    const ffgl::FFGLTextureStruct& input = *record.inputTextures[0];
    if (input.HardwareWidth == 0 || input.HardwareHeight == 0 || input.Handle == 0 ||
        glIsTexture(input.Handle) != GL_TRUE)
        return ffgl::kFail;

    // The passes draw with state of their own, whatever the host left set; the host's comes
    // back on every way out. A host that draws into one region of a larger framebuffer may box
    // it with the scissor test: that must not clip the passes into the framework's own targets,
    // so it is off too, and the draws into the host's framebuffer switch it back (its box was
    // never touched).
    ffglex::ScopedPassState passState;
    kx::FrameContext f;
    f.hostScissor = passState.hostScissor();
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
        {Stage::Stab,
         [](FXBase& fx, kx::FrameContext& f) { fx.stabilise_.run(f, fx.motionReveal_); }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext& f) { fx.fields_.runMaskAndMotion(f); }},
        {Stage::Fields,
         [](FXBase& fx, kx::FrameContext& f) {
             fx.clock_.advanceFrameDt(fx.GetHostClock().seconds());
             f.frameDt = fx.clock_.frameDt();
         }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext& f) { fx.fields_.runPhysics(f); }},
        {Stage::Fields, [](FXBase& fx, kx::FrameContext&) { fx.analyseFrame(); }},
        {Stage::Hist, [](FXBase& fx, kx::FrameContext& f) { fx.runEchoCapture(f); }},
        {Stage::Pre, [](FXBase& fx, kx::FrameContext& f) { fx.runPre(f); }},
        {Stage::State, [](FXBase& fx, kx::FrameContext& f) { fx.runState(f); }},
        {Stage::Main,
         [](FXBase& fx, kx::FrameContext& f) {
             const float phase = fx.GetBarPhase();
             fx.clock_.advanceBar(phase);
             f.beatClock = fx.clock_.beatClock(phase);
         }},
        {Stage::Main, [](FXBase& fx, kx::FrameContext& f) { fx.runMainPass(f); }},
        {Stage::Blit, [](FXBase& fx, kx::FrameContext& f) { fx.blit_.run(f); }},
        {Stage::Debris,
         [](FXBase& fx, kx::FrameContext& f) {
             if (f.debris) fx.runDebris(f);
         }},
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

kx::EffectPassInputs FXBase::effectPassInputs(const kx::FrameContext& f) {
    kx::EffectPassInputs in;
    in.quad = &Quad();
    in.sendHostUniforms = [this](ffglex::Shader& shader) { SendHostUniforms(shader); };
    in.input = f.tex.input.id;
    in.inputSampler = inputSampler_.id();
    in.maxU = f.maxU;
    in.maxV = f.maxV;
    in.mask = f.tex.mask.id;
    in.fieldTexelX = f.field.texelX;
    in.fieldTexelY = f.field.texelY;
    in.motionEnabled = motionFieldEnabled_;
    in.motion = f.tex.motion.id;
    in.physics = f.tex.physics.id;
    in.beatClock = f.beatClock;
    return in;
}

void FXBase::runEchoCapture(const kx::FrameContext& f) {
    if (!echo_.on()) return;
    const double interval = kx::echoInterval(f.params.delay, echo_.settings().delay);
    echo_.capture(Quad(), f.tex.input.id, inputSampler_.id(), f.maxU, f.maxV, f.hostViewport[2],
                  f.hostViewport[3], f.now, interval);
}

void FXBase::runPre(const kx::FrameContext& f) {
    if (pre_.on()) pre_.run(effectPassInputs(f), f.internal, f.internalHeightRaw);
}

void FXBase::runState(const kx::FrameContext& f) {
    if (state_.on())
        state_.run(effectPassInputs(f), f.hostViewport[2], f.hostViewport[3], f.now, pre_);
}

bool FXBase::prepareDebris(int width, int height) {
    return debris_.prepare(width, height);
}

void FXBase::runDebris(const kx::FrameContext& f) {
    kx::DebrisFrame frame;
    frame.quad = &Quad();
    frame.dt = f.frameDt;
    frame.mask = f.tex.mask.id;
    frame.physics = f.tex.physics.id;
    frame.motion = f.tex.motion.id;
    for (int i = 0; i < 4; ++i) frame.hostViewport[i] = f.hostViewport[i];
    frame.hostScissor = f.hostScissor;
    kx::DebrisParams params;
    params.amount = f.params.debris;
    params.materialRow = kx::debrisMaterialRow(f.params.material, autoMaterial_);
    params.collide = f.params.collide;
    params.ground = f.params.ground;
    params.inertia = f.params.inertia;
    debris_.run(frame, params);
}

void FXBase::runMainPass(kx::FrameContext& f) {
    // The target: the debris effect target while debris runs (no blit follows: the debris draw
    // writes the final picture), else the shared internal target below full scale, else the
    // host framebuffer.
    const ffglex::RenderTarget* target = nullptr;
    const int material = kx::roundHalfAway(f.params.material);
    if (material != 0 && f.params.debris > 0.001f &&
        prepareDebris(f.internal.width, f.internal.height)) {
        target = debris_.effectTarget();
        f.debris = target != nullptr;
    }
    if (!target && f.scale < 0.999f) target = blit_.acquire(f.internal);
    f.internalTarget = target != nullptr && !f.debris;

    // Into a target of its own: bound, cleared, with its own viewport; the host's framebuffer
    // and viewport come back when these go out of scope. Otherwise the pass draws into what the
    // host has bound, at the host's viewport.
    std::optional<ffglex::ScopedFBOBinding> framebuffer;
    std::optional<ffglex::ScopedViewport> viewport;
    std::optional<ffglex::ScopedCapability> hostScissor;
    if (!target) hostScissor.emplace(GL_SCISSOR_TEST, f.hostScissor);
    if (target) {
        framebuffer.emplace(target->GetFBO());
        viewport.emplace(0, 0, target->GetWidth(), target->GetHeight());
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
    }

    effectShader_ = chooseVariant(f);
    ffglex::Shader& shader = EffectShader();
    ffglex::ScopedShaderBinding program(shader.GetGLID());
    kx::EffectPassInputs in = effectPassInputs(f);
    // The host interface sent its uniforms to its main program; a variant gets the same.
    if (!effectShader_) in.sendHostUniforms = nullptr;
    in.genericInertia = genericInertia_;
    in.inertiaPrefilter = f.inertiaPrefilter;
    in.inertia = f.tex.inertia.id;
    kx::TextureUnits units;
    in.apply(shader, units);
    if (target)
        shader.Set("resolution", static_cast<float>(target->GetWidth()),
                   static_cast<float>(target->GetHeight()));
    effectResolution_ =
        target ? std::array<float, 2>{float(target->GetWidth()), float(target->GetHeight())}
               : std::array<float, 2>{float(GetViewport().width), float(GetViewport().height)};
    bindOptionalInputs(f, shader, units);

    setEffectUniforms();
    Quad().Draw();
    afterEffectDraw();
}

ffglex::Shader* FXBase::chooseVariant(const kx::FrameContext& f) {
    if (!useVariants_) return nullptr;
    // The same comparisons as the program makes with the same float values, so a variant leaves
    // out only code that would have done nothing.
    kx::VariantChoice choice;
    for (size_t i = 0; i < switches_.size(); ++i) {
        const ProgramSwitch& sw = switches_[i];
        const bool off =
            sw.off ? sw.off() : !(ParamOr(sw.parameter.c_str(), 0.0f) > sw.offAtOrBelow);
        if (off) choice.skipped |= 1u << i;
    }
    if (genericInertia_ && f.params.inertia > 0.0f)
        choice.inertia = f.inertiaPrefilter ? kx::InertiaSource::Field : kx::InertiaSource::Spiral;
    return variants_.find(choice);
}

// The fixed units, the reveal field, every echo slot, the state and the pre pass fit one group,
// so no binding of the main pass is ever refused.
static_assert(5 + 1 + kx::kMaxEchoSlots + 2 <= kx::TextureUnits::kCapacity);

void FXBase::bindOptionalInputs(const kx::FrameContext& f, ffglex::Shader& shader,
                                kx::TextureUnits& units) {
    if (motionReveal_) {
        // Bound in every frame, with or without reveal (the wrapper ignores it then). Before
        // the first reveal pass the unit holds no texture: the wrapper reads no motion, never
        // the input or a texture the host left there.
        units.bind(kx::kUnitReveal, stabilise_.reveal().field());
        shader.Set("revealField", static_cast<int>(kx::kUnitReveal));
    }
    echo_.bindForMain(shader, units, f.now);
    state_.bindTo(shader, units);
    pre_.bindTo(shader, units);
}
