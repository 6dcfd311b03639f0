// The frame of the framework: stage by stage, as the host's frame call runs it.
#include "fx_base.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "framework/pass_timers.h"
#include "glsl/framework/copy.frag.glsl.h"
#include "gpu/pass_draw.h"
#include "host/pass_state.h"
#include "host/scoped_bindings.h"

namespace {

constexpr float kFirstFrameDt = 1.0f / 60.0f;
constexpr float kMinFrameDt = 1.0f / 240.0f;
constexpr float kMaxFrameDt = 1.0f / 15.0f;
// Above this many internal pixels the inertia low-pass runs once per frame at field resolution
// instead of per pixel in the main pass.
constexpr double kInertiaPrefilterPixels = 4000000.0;

// Fixed texture units of the main pass.
enum Unit : GLuint {
    kUnitInput = 0,
    kUnitMask = 1,
    kUnitMotion = 3,
    kUnitPhysics = 5,
    kUnitReveal = 6,
    kUnitInertia = 15,
};

}  // namespace

struct FXBase::Frame {
    ffgl::FFGLTextureStruct input{};
    GLuint currentInput = 0;
    float maxU = 1.0f, maxV = 1.0f;
    kx::FieldFrame field;
    GLint hostViewport[4] = {0, 0, 0, 0};
    float scale = 1.0f;
    kx::Size internal;
    int internalHeightRaw = 0;  // before the minimum of 16
    double now = 0.0;           // host time, s
    bool inertiaPrefilter = false;
    float maskMode = 0.0f;
    float lumaKey = 0.12f;
    float amin = 1.0f;
    bool internalTarget = false;
    bool debris = false;
    bool hostScissor = false;  // the host's scissor test, for the draws into its framebuffer
};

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
    const bool ok =
        mask_.compileMaskPrograms() && (!motionFieldEnabled_ || motion_.compile()) &&
        (!state_.on() || state_.compile(MainVertexText(), BuildFragmentProgram(stateText_))) &&
        (!pre_.on() || pre_.compile(MainVertexText(), BuildFragmentProgram(preText_))) &&
        (!echo_.on() || echo_.compile()) && physics_.compilePhysics() && stabiliser_.compile() &&
        mask_.compileSmoothingProgram() && (!genericInertia_ || physics_.compileInertia());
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
    copyFailed_ = !copyProgram_.Compile(kx::passVertexText(), glsl::framework_copy_frag_glsl);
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
        ffglex::ScopedTextureBinding in(kUnitInput, input.GetTextureID());
        ffglex::ScopedTextureBinding mask(kUnitMask, field.GetTextureID());
        ffglex::ScopedTextureBinding motion(kUnitMotion,
                                            motionFieldEnabled_ ? field.GetTextureID() : 0);
        ffglex::ScopedTextureBinding physics(kUnitPhysics, field.GetTextureID());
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
            const bool pre = choice.inertia == kx::InertiaSource::Field;
            ffglex::ScopedTextureBinding inertia(kUnitInertia, pre ? field.GetTextureID() : 0);
            ffglex::ScopedShaderBinding program(shader.GetGLID());
            shader.Set("inputTexture", static_cast<int>(kUnitInput));
            shader.Set("maskField", static_cast<int>(kUnitMask));
            if (motionFieldEnabled_) shader.Set("motionField", static_cast<int>(kUnitMotion));
            shader.Set("physField", static_cast<int>(kUnitPhysics));
            if (pre) shader.Set("inertiaField", static_cast<int>(kUnitInertia));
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
    stabiliser_.releasePrograms();
    stabiliser_.releaseTargets();
    mask_.releasePrograms();
    mask_.releaseTargets();
    motion_.releasePrograms();
    motion_.releaseTargets();
    physics_.releasePrograms();
    physics_.releaseTargets();
    copyProgram_.FreeGLResources();
    copyFailed_ = false;
    variants_.release();
    effectShader_ = nullptr;
    debris_.release();
    reveal_.release();
    echo_.release();
    pre_.release();
    state_.release();
    perf_.release();
    kx::RenderTargetPool::instance().release(sharedTarget_);
    sharedSize_ = {};
    fieldSize_ = {};
    stabActiveLast_ = false;
    revealActiveLast_ = false;
}

float FXBase::smoothingRate(float edgeSmooth) const {
    if (edgeSmooth <= 0.001f) return 1.0f;
    return 1.0f - std::pow(0.9f * edgeSmooth, 60.0f * frameDt_);
}

bool FXBase::ensureFieldTargets(kx::Size field) {
    // Every field target the frame samples is checked, so one whose creation failed on an
    // earlier frame is tried again rather than read as texture 0.
    const bool ready = mask_.targetsReady() && (!motionFieldEnabled_ || motion_.targetsReady()) &&
                       physics_.targetsReady(genericInertia_);
    if (field == fieldSize_ && ready) return true;
    // The clears below change the viewport; the host's is put back.
    ffglex::ScopedViewport keepViewport(0, 0, field.width, field.height);
    if (!mask_.allocate(field)) return false;
    fieldSize_ = field;
    if (motionFieldEnabled_ && !motion_.allocate(field)) return false;
    if (!physics_.allocate(field, genericInertia_)) return false;
    prevHostTime_ = -1.0;
    return true;
}

void FXBase::updateFrameDt() {
    const std::optional<double> now = GetHostClock().seconds();
    if (!now) {  // no host time yet: a first frame
        frameDt_ = kFirstFrameDt;
        return;
    }
    if (prevHostTime_ < 0.0 || prevHostTime_ >= *now) {
        frameDt_ = kFirstFrameDt;
    } else {
        const double d = *now - prevHostTime_;
        frameDt_ = d < kMinFrameDt   ? kMinFrameDt
                   : d > kMaxFrameDt ? kMaxFrameDt
                                     : static_cast<float>(d);
    }
    prevHostTime_ = *now;
}

ffgl::FFResult FXBase::Render(const ffgl::ProcessOpenGLStruct& record) {
    if (record.numInputTextures < 1 || !record.inputTextures || !record.inputTextures[0])
        return ffgl::kFail;
    Frame f;
    f.input = *record.inputTextures[0];
    // A texture with no allocated size has no picture to read: treated as a missing input. So
    // is a handle that names no texture: binding it would leave an error in the host's queue.
    if (f.input.HardwareWidth == 0 || f.input.HardwareHeight == 0 || f.input.Handle == 0 ||
        glIsTexture(f.input.Handle) != GL_TRUE)
        return ffgl::kFail;
    f.currentInput = f.input.Handle;
    f.maxU = static_cast<float>(f.input.Width) / static_cast<float>(f.input.HardwareWidth);
    f.maxV = static_cast<float>(f.input.Height) / static_cast<float>(f.input.HardwareHeight);

    // The passes draw with state of their own, whatever the host left set; the host's comes
    // back on every way out. A host that draws into one region of a larger framebuffer may box
    // it with the scissor test: that must not clip the passes into the framework's own targets,
    // so it is off too, and the draws into the host's framebuffer switch it back (its box was
    // never touched).
    ffglex::ScopedPassState passState;
    f.hostScissor = passState.hostScissor();

    const auto& stored = GetViewport();
    f.field.field = kx::fieldResolution(static_cast<int>(stored.width),
                                        static_cast<int>(stored.height), maxTextureSize_);
    f.field.texelX = 1.0f / static_cast<float>(kx::kFieldWidth);
    f.field.texelY = 1.0f / static_cast<float>(f.field.field.height);
    f.field.maxU = f.maxU;
    f.field.maxV = f.maxV;
    f.field.inputSampler = inputSampler_.id();
    f.field.quad = &Quad();
    if (!ensureFieldTargets(f.field.field)) return ffgl::kFail;

    f.maskMode = ParamOr("Mask_Source", 0.0f);
    if (const auto scope = ParamIfDeclared("Scope"); scope && *scope < 0.5f) f.maskMode = 2.0f;
    f.lumaKey = ParamOr("Luma_Key", 0.12f);

    glGetIntegerv(GL_VIEWPORT, f.hostViewport);
    perf_.frameStart();

    f.scale =
        kx::renderScale(ParamIfDeclared("Render_Scale"), f.hostViewport[2], f.hostViewport[3]);
    f.internal = kx::internalResolution(f.hostViewport[2], f.hostViewport[3], f.scale);
    f.internalHeightRaw = static_cast<int>(std::lroundf(f.hostViewport[3] * f.scale));
    f.now = hostNow();
    f.inertiaPrefilter = genericInertia_ && static_cast<double>(f.internal.width) *
                                                    static_cast<double>(f.internal.height) >
                                                kInertiaPrefilterPixels;

    auto& timers = kx::PassTimers::instance();
    timers.start(kx::Stage::Stab);
    runStabilisation(f);

    timers.start(kx::Stage::Fields);
    runFields(f);

    analyseFrame();

    timers.start(kx::Stage::Hist);
    runEchoCapture(f);
    timers.start(kx::Stage::Pre);
    runPre(f);
    timers.start(kx::Stage::State);
    runState(f);
    timers.start(kx::Stage::Main);
    runMainPass(f);
    timers.start(kx::Stage::Blit);
    if (f.internalTarget) runBlit(f);
    timers.start(kx::Stage::Debris);
    if (f.debris) runDebris(f);
    timers.report();
    perf_.frameEnd(f.hostViewport[2], f.hostViewport[3], f.scale);

    lastFrame_.renderScale = f.scale;
    lastFrame_.internal = f.internal;
    lastFrame_.field = f.field.field;
    lastFrame_.usedInternalTarget = f.internalTarget;
    lastFrame_.debris = f.debris;
    lastFrame_.inertiaPrefilter = f.inertiaPrefilter;
    return ffgl::kSuccess;
}

void FXBase::runStabilisation(Frame& f) {
    const float edgeSmooth = ParamOr("Edge_Smooth", 0.8f);
    f.amin = smoothingRate(edgeSmooth);
    const bool revealActive =
        motionReveal_ && ParamOr("Motion_Mode", 0.0f) > 0.5f && ParamOr("Motion", 1.0f) > 0.001f;
    const bool wanted = ParamOr("Scope", 1.0f) >= 0.5f && edgeSmooth > 0.001f;
    lastFrame_.stabilised = false;
    lastFrame_.revealed = false;
    if (!wanted && !revealActive) {
        stabActiveLast_ = false;
        revealActiveLast_ = false;
        return;
    }
    if (!stabActiveLast_) {
        stabiliser_.restartWarmUp();
        reveal_.restartWarmUp();
    }
    if (revealActive && !revealActiveLast_) reveal_.restartWarmUp();
    stabActiveLast_ = true;
    revealActiveLast_ = revealActive;

    // The stabilised copy keeps the input texture's layout, so maxUV stays valid for it.
    kx::Size size{std::max<int>(1, static_cast<int>(f.input.HardwareWidth)),
                  std::max<int>(1, static_cast<int>(f.input.HardwareHeight))};
    if (f.scale < 0.999f) {
        size.width = std::min(size.width, f.internal.width);
        size.height = std::min(size.height, f.internal.height);
    }
    bool remade = false;
    if (!stabiliser_.ensure(size, &remade)) return;  // the frame goes on with the host input
    if (remade) reveal_.releaseTargets();
    stabiliser_.run(f.field, f.currentInput, f.amin);
    f.currentInput = stabiliser_.current().GetTextureID();
    lastFrame_.stabilised = true;
    if (revealActive) runReveal(f);
}

void FXBase::runReveal(const Frame& f) {
    // The trail fades with the frame dt the previous frame left.
    const float thr = kx::RevealPass::threshold(ParamOr("Motion_Sens", 0.6f));
    const float decay = kx::RevealPass::decay(ParamOr("Motion_Decay", 0.92f), frameDt_);
    lastFrame_.revealed = reveal_.run(Quad(), f.currentInput, stabiliser_.previous().GetTextureID(),
                                      stabiliser_.size(), stabiliser_.warm(), thr, decay);
}

double FXBase::hostNow() const {
    if (const auto seconds = GetHostClock().seconds()) return *seconds;
    return GetTimeSeconds();
}

kx::EffectPassInputs FXBase::effectPassInputs(const Frame& f) {
    kx::EffectPassInputs in;
    in.quad = &Quad();
    in.sendHostUniforms = [this](ffglex::Shader& shader) { SendHostUniforms(shader); };
    in.input = f.currentInput;
    in.inputSampler = inputSampler_.id();
    in.maxU = f.maxU;
    in.maxV = f.maxV;
    in.mask = mask_.field().GetTextureID();
    in.fieldTexelX = f.field.texelX;
    in.fieldTexelY = f.field.texelY;
    in.motionEnabled = motionFieldEnabled_;
    in.motion = motionFieldEnabled_ ? motion_.field().GetTextureID() : 0;
    in.physics = physics_.field().GetTextureID();
    // The bar counter as it stands before this frame's main pass.
    in.beatClock = barCounter_ + GetBarPhase();
    return in;
}

void FXBase::runEchoCapture(const Frame& f) {
    if (!echo_.on()) return;
    const double interval = kx::echoInterval(ParamIfDeclared("Delay"), echo_.settings().delay);
    echo_.capture(Quad(), f.currentInput, inputSampler_.id(), f.maxU, f.maxV, f.hostViewport[2],
                  f.hostViewport[3], f.now, interval);
}

void FXBase::runPre(const Frame& f) {
    if (pre_.on()) pre_.run(effectPassInputs(f), f.internal, f.internalHeightRaw);
}

void FXBase::runState(const Frame& f) {
    if (state_.on())
        state_.run(effectPassInputs(f), f.hostViewport[2], f.hostViewport[3], f.now, pre_);
}

void FXBase::runFields(Frame& f) {
    mask_.run(f.field, f.currentInput, f.maskMode, f.lumaKey, f.amin);
    if (motionFieldEnabled_) {
        const float decay =
            std::pow(std::clamp(ParamOr("Motion_Decay", 0.9f), 0.0f, 0.999f), 60.0f * frameDt_);
        motion_.run(f.field, f.currentInput, ParamOr("Motion_Sens", 0.5f), decay);
    }
    updateFrameDt();
    const float inertia = ParamOr("Inertia", 1.0f);
    physics_.run(f.field, mask_.field().GetTextureID(), frameDt_, inertia);
    if (f.inertiaPrefilter && inertia > 0.0f && physics_.hasInertiaTarget()) {
        const float aspYX = static_cast<float>(f.hostViewport[3]) /
                            static_cast<float>(std::max(1, f.hostViewport[2]));
        physics_.runInertiaPrefilter(f.field, aspYX);
    }
}

bool FXBase::prepareDebris(int width, int height) {
    return debris_.prepare(width, height);
}

void FXBase::runDebris(const Frame& f) {
    kx::DebrisFrame frame;
    frame.quad = &Quad();
    frame.dt = frameDt_;
    frame.mask = mask_.field().GetTextureID();
    frame.physics = physics_.field().GetTextureID();
    frame.motion = motionFieldEnabled_ ? motion_.field().GetTextureID() : 0;
    for (int i = 0; i < 4; ++i) frame.hostViewport[i] = f.hostViewport[i];
    frame.hostScissor = f.hostScissor;
    kx::DebrisParams params;
    params.amount = ParamOr("Debris", 0.0f);
    params.materialRow = kx::debrisMaterialRow(ParamOr("Material", 0.0f), autoMaterial_);
    params.collide = ParamOr("Collide", 1.0f);
    params.ground = ParamOr("Ground", 1.0f);
    params.inertia = ParamOr("Inertia", 1.0f);
    debris_.run(frame, params);
}

void FXBase::runMainPass(Frame& f) {
    // The target: the debris effect target while debris runs (no blit follows: the debris draw
    // writes the final picture), else the shared internal target below full scale, else the
    // host framebuffer.
    const ffglex::RenderTarget* target = nullptr;
    const int material = kx::roundHalfAway(ParamOr("Material", 0.0f));
    if (material != 0 && ParamOr("Debris", 0.0f) > 0.001f &&
        prepareDebris(f.internal.width, f.internal.height)) {
        target = debris_.effectTarget();
        f.debris = target != nullptr;
    }
    if (!target && f.scale < 0.999f) {
        if (!copyFailed_ && copyProgram_.IsReady() &&
            kx::RenderTargetPool::instance().acquire(sharedTarget_, f.internal.width,
                                                     f.internal.height)) {
            target = &sharedTarget_->target;
            sharedSize_ = f.internal;
        } else {
            sharedSize_ = {};
        }
    }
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
    // The host interface sent its uniforms to its main program; a variant gets the same.
    if (effectShader_) SendHostUniforms(shader);
    ffglex::ScopedTextureBinding input(kUnitInput, f.currentInput);
    ffglex::ScopedSamplerBinding inputSampler(kUnitInput, inputSampler_.id());
    ffglex::ScopedTextureBinding mask(kUnitMask, mask_.field().GetTextureID());
    ffglex::ScopedTextureBinding motion(kUnitMotion,
                                        motionFieldEnabled_ ? motion_.field().GetTextureID() : 0);
    ffglex::ScopedTextureBinding physics(kUnitPhysics, physics_.field().GetTextureID());
    ffglex::ScopedTextureBinding inertia(
        kUnitInertia, f.inertiaPrefilter ? physics_.inertia().GetTextureID() : 0);

    shader.Set("inputTexture", static_cast<int>(kUnitInput));
    shader.Set("maxUV", f.maxU, f.maxV);
    shader.Set("fieldTexel", f.field.texelX, f.field.texelY);
    if (target)
        shader.Set("resolution", static_cast<float>(target->GetWidth()),
                   static_cast<float>(target->GetHeight()));
    shader.Set("maskField", static_cast<int>(kUnitMask));

    const float phase = GetBarPhase();
    if (prevBarPhase_ - 0.5f > phase) barCounter_ += 1.0f;
    prevBarPhase_ = phase;
    shader.Set("beatClock", barCounter_ + phase);

    if (motionFieldEnabled_) shader.Set("motionField", static_cast<int>(kUnitMotion));
    shader.Set("physField", static_cast<int>(kUnitPhysics));
    if (genericInertia_) {
        if (f.inertiaPrefilter) shader.Set("inertiaField", static_cast<int>(kUnitInertia));
        shader.Set("fxInertiaPre", f.inertiaPrefilter ? 1.0f : 0.0f);
    }

    kx::TextureUnits optional;
    bindOptionalInputs(f, shader, optional);

    setEffectUniforms();
    Quad().Draw();
    afterEffectDraw();
}

ffglex::Shader* FXBase::chooseVariant(const Frame& f) {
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
    if (genericInertia_ && ParamOr("Inertia", 1.0f) > 0.0f)
        choice.inertia = f.inertiaPrefilter ? kx::InertiaSource::Field : kx::InertiaSource::Spiral;
    return variants_.find(choice);
}

// The reveal field, every echo slot, the state and the pre pass fit one group, so no binding
// below is ever refused.
static_assert(1 + kx::kMaxEchoSlots + 2 <= kx::TextureUnits::kCapacity);

void FXBase::bindOptionalInputs(const Frame& f, ffglex::Shader& shader, kx::TextureUnits& units) {
    if (motionReveal_) {
        // Bound in every frame, with or without reveal (the wrapper ignores it then). Before
        // the first reveal pass the unit holds no texture: the wrapper reads no motion, never
        // the input or a texture the host left there.
        units.bind(kUnitReveal, reveal_.field());
        shader.Set("revealField", static_cast<int>(kUnitReveal));
    }
    echo_.bindForMain(shader, units, f.now);
    state_.bindTo(shader, units);
    pre_.bindTo(shader, units);
}

void FXBase::runBlit(const Frame& f) {
    ffglex::ScopedViewport viewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2],
                                    f.hostViewport[3]);
    ffglex::ScopedCapability hostScissor(GL_SCISSOR_TEST, f.hostScissor);
    ffglex::ScopedShaderBinding program(copyProgram_.GetGLID());
    ffglex::ScopedTextureBinding source(0,
                                        sharedTarget_ ? sharedTarget_->target.GetTextureID() : 0);
    copyProgram_.Set("src", 0);
    Quad().Draw();
}
