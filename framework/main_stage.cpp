// The main pass of the frame: its program variants, their warm-up draws and its draw.
#include "main_stage.h"

#include <chrono>
#include <optional>
#include <utility>

#include "gpu/input_sampler.h"
#include "host/render_target.h"
#include "host/scoped_bindings.h"

namespace kx {

void MainStage::addSwitch(std::string parameter, float offAtOrBelow, std::string define) {
    switches_.push_back({std::move(parameter), offAtOrBelow, std::move(define), {}});
}

void MainStage::addSwitch(std::string define, std::function<bool()> off) {
    switches_.push_back({{}, 0.0f, std::move(define), std::move(off)});
}

void MainStage::configure(const ffglex::ScreenQuad* quad, bool motionField, bool motionReveal,
                          bool genericInertia, Hooks hooks) {
    quad_ = quad;
    motionFieldEnabled_ = motionField;
    motionReveal_ = motionReveal;
    genericInertia_ = genericInertia;
    hooks_ = std::move(hooks);
}

void MainStage::setProgramTexts(std::string vertexText, std::string fragmentText) {
    vertexText_ = std::move(vertexText);
    fragmentText_ = std::move(fragmentText);
}

bool MainStage::build() {
    ffglex::BuildSteps steps;
    addBuildSteps(steps);
    steps.run(std::chrono::duration<double>(0));
    return true;
}

void MainStage::addBuildSteps(ffglex::BuildSteps& steps) {
    using Result = ffglex::BuildSteps::Result;
    using Build = ProgramRegistry::Build;
    variants_.release();
    std::vector<std::string> defines;
    for (const auto& s : switches_) defines.push_back(s.define);
    const std::vector<VariantChoice> choices =
        MainVariants::choices(defines.size(), genericInertia_);
    for (const VariantChoice& choice : choices)
        steps.add([this, choice, defines](bool) {
            variants_.submit(choice, vertexText_, fragmentText_, defines);
            return Result::Done;
        });
    // A variant that does not build is left out: the frame draws with the full program.
    for (const VariantChoice& choice : choices)
        steps.add([this, choice](bool wait) {
            return variants_.finish(choice, wait) == Build::Pending ? Result::Waiting
                                                                    : Result::Done;
        });
    for (const VariantChoice& choice : choices)
        steps.add([this, choice](bool) {
            drawVariantOnce(choice);
            return Result::Done;
        });
}

void MainStage::release() {
    variants_.release();
    effectShader_ = nullptr;
}

void MainStage::drawVariantOnce(const VariantChoice& choice) {
    ffglex::Shader* const variant = variants_.find(choice);
    if (!variant) return;
    // A software renderer (llvmpipe) makes a program's machine code at its first draw with a
    // given set of textures and samplers, not at link: each variant draws once here, with
    // stand-ins of what the frame binds on the main pass's units (the input GL_RGBA8 read through
    // a sampler made as the frame's, the fields GL_RGBA16F, the tile table GL_RGBA32UI, the rest
    // map GL_R32F for the spiral variants, every size not a power of two), so that the frame
    // that first uses it does not. The sampler matters: its wrap mode in r, unused by a 2D read,
    // still picks the machine code.
    ffglex::RenderTarget input, field, rest, output;
    kx::InputSampler inputSampler;
    if (input.Create(48, 27, GL_RGBA8) && field.Create(48, 27, GL_RGBA16F) &&
        rest.Create(7, 5, GL_R32F) && output.Create(80, 48, GL_RGBA8) && inputSampler.create()) {
        ffglex::ScopedFBOBinding framebuffer(output.GetFBO());
        ffglex::ScopedViewport viewport(0, 0, output.GetWidth(), output.GetHeight());
        kx::EffectPassInputs in;
        in.input = input.GetTextureID();
        in.inputSampler = inputSampler.id();
        in.mask = field.GetTextureID();
        in.motionEnabled = motionFieldEnabled_;
        in.motion = field.GetTextureID();
        in.physics = field.GetTextureID();
        in.genericInertia = genericInertia_;
        in.inertia = field.GetTextureID();
        // A table that skips nothing, of the format and the kind of size the blob layer hands
        // over (3 x 3 tiles of two texels each: no side a power of two).
        GLuint tiles = 0;
        glGenTextures(1, &tiles);
        {
            const GLuint none[6 * 3 * 4] = {};
            GLint active = GL_TEXTURE0;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            glActiveTexture(GL_TEXTURE0);
            ffglex::ScopedTextureBinding fill(0, tiles);
            ffglex::ScopedUnpackState unpack(4);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 6, 3, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                         none);
            glActiveTexture(static_cast<GLenum>(active));
        }
        {
            ffglex::ScopedTextureBinding tileTable(kNetworkTilesUnit, tiles);
            ffglex::Shader& shader = *variant;
            in.inertiaPrefilter = choice.inertia == kx::InertiaSource::Field;
            in.rest = choice.inertia == kx::InertiaSource::Spiral ? rest.GetTextureID() : 0;
            ffglex::ScopedShaderBinding program(shader.GetGLID());
            kx::TextureUnits units;
            in.apply(shader, units);
            shader.Set("netTiles", static_cast<int>(kNetworkTilesUnit));
            Quad().Draw();
        }
        glDeleteTextures(1, &tiles);
    }
    input.Release();
    field.Release();
    rest.Release();
    output.Release();
    inputSampler.release();
}

void MainStage::run(FrameContext& f) {
    // The target: the debris effect target while debris runs (no blit follows: the debris draw
    // writes the final picture), else the shared internal target below full scale, else the
    // host framebuffer.
    const ffglex::RenderTarget* target = debris_.claimTarget(f);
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
    ffglex::Shader& shader = effectShader_ ? *effectShader_ : hooks_.hostProgram();
    ffglex::ScopedShaderBinding program(shader.GetGLID());
    EffectPassInputs in = passInputsOf(f);
    // The host interface sent its uniforms to its main program; a variant gets the same.
    if (!effectShader_) in.sendHostUniforms = nullptr;
    in.genericInertia = genericInertia_;
    in.inertiaPrefilter = f.inertiaPrefilter;
    in.inertia = f.tex.inertia.id;
    in.rest = f.tex.rest.id;
    in.restAspYX = f.restAspYX;
    TextureUnits units;
    in.apply(shader, units);
    targetResolution_.reset();
    if (target) {
        targetResolution_ = std::array<float, 2>{static_cast<float>(target->GetWidth()),
                                                 static_cast<float>(target->GetHeight())};
        shader.Set("resolution", (*targetResolution_)[0], (*targetResolution_)[1]);
    }
    bindOptionalInputs(f, shader, units);

    hooks_.setEffectUniforms();
    Quad().Draw();
    hooks_.afterEffectDraw();
}

ffglex::Shader* MainStage::chooseVariant(const FrameContext& f) {
    if (!useVariants_) return nullptr;
    // The same comparisons as the program makes with the same float values, so a variant leaves
    // out only code that would have done nothing.
    VariantChoice choice;
    for (size_t i = 0; i < switches_.size(); ++i) {
        const ProgramSwitch& sw = switches_[i];
        const bool off =
            sw.off ? sw.off() : !(hooks_.param(sw.parameter.c_str()) > sw.offAtOrBelow);
        if (off) choice.skipped |= 1u << i;
    }
    if (genericInertia_ && f.params.inertia > 0.0f)
        choice.inertia = f.inertiaPrefilter ? InertiaSource::Field : InertiaSource::Spiral;
    return variants_.find(choice);
}

// The fixed units, the reveal field, every echo slot, the state and the pre pass fit one group,
// so no binding of the main pass is ever refused.
static_assert(6 + 1 + kMaxEchoSlots + 2 <= TextureUnits::kCapacity);

void MainStage::bindOptionalInputs(const FrameContext& f, ffglex::Shader& shader,
                                   TextureUnits& units) {
    if (motionReveal_) {
        // Bound in every frame, with or without reveal (the wrapper ignores it then). Before
        // the first reveal pass the unit holds no texture: the wrapper reads no motion, never
        // the input or a texture the host left there.
        units.bind(kUnitReveal, stabilise_.reveal().field());
        shader.Set("revealField", static_cast<int>(kUnitReveal));
    }
    echo_.bindForMain(shader, units, f.now);
    state_.bindTo(shader, units);
    pre_.bindTo(shader, units);
}

}  // namespace kx
