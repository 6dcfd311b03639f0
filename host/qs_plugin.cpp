// Main program build, GL initialisation and release, and the per-frame drive.
#include "qs_plugin.h"

#include <algorithm>

#include "context_key.h"
#include "context_mark.h"
#include "context_objects.h"
#include "gl_log.h"
#include "glsl/host/main.vert.glsl.h"
#include "pass_state.h"
#include "scoped_bindings.h"

namespace ffglqs {

namespace {
// What the log says once per instance, one bit each.
enum Cause : int {
    kInitWithoutContext,
    kFrameWithoutContext,
    kFrameInForeignContext,
    kFrameFeedbackNotPaused,
    kReleaseWithoutContext,
    kReleaseInForeignContext,
};
}  // namespace

Plugin::Plugin() : started_(std::chrono::steady_clock::now()) {}

void Plugin::SetParamDisplayName(size_t index, std::string name) {
    if (Param* param = GetParamAt(index)) param->SetDisplayName(std::move(name));
}

void Plugin::SetParamGroup(const char* group, const char* first, const char* last) {
    bool inside = false;
    for (size_t i = 0; i < GetNumParams(); ++i) {
        Param* param = GetParamAt(i);
        inside = inside || param->GetName() == first;
        if (!inside) continue;
        param->SetGroup(group);
        if (param->GetName() == last) return;
    }
}

const char* Plugin::MainVertexText() {
    return glsl::host_main_vert_glsl;
}

std::string Plugin::FragmentHeader() {
    return "#version 410 core\n"
           "out vec4 fragColor;\n"
           "uniform vec2 resolution;\n"
           "uniform float time;\n"
           "uniform float deltaTime;\n"
           "uniform int frame;\n"
           "uniform float bpm;\n"
           "uniform float phase;\n"
           "in vec2 i_uv;\n"
           "uniform sampler2D inputTexture;\n";
}

std::string Plugin::BuildMainFragmentProgram() const {
    return BuildFragmentProgram(fragmentText_);
}

std::string Plugin::BuildFragmentProgram(const std::string& body) const {
    std::string text = FragmentHeader();
    for (const auto& param : Params()) text += "uniform float " + param->GetName() + ";\n";
    text += body;
    return text;
}

void Plugin::SayOnce(int cause, const std::string& line) {
    const uint32_t bit = 1u << (cause & 31);
    if (said_ & bit) return;
    said_ |= bit;
    kx::writeEffectLog(line);
}

kx::ContextReach Plugin::reachNow(void*& context) const {
    context = kx::currentGlContext();
    // With no context current no GL call is made at all; with another one, only the mark's
    // own queries, which change nothing there.
    if (!context || !mark_ || !mark_->reachable()) return kx::ContextReach::Gone;
    return context == home_ ? kx::ContextReach::Own : kx::ContextReach::Shared;
}

ffgl::FFResult Plugin::InitGL(const ffgl::FFGLViewportStruct& viewport) {
    SetViewport(viewport);
    void* const context = kx::currentGlContext();
    if (!context) {
        SayOnce(kInitWithoutContext, "INSTANTIATE_GL with no GL context current: no instance");
        return ffgl::kFail;
    }
    home_ = context;
    mark_ = kx::ContextMark::make();
    if (!mark_) return ffgl::kFail;
    const kx::ScopedGlCall call(context, kx::ContextReach::Own, mark_);
    kx::deleteLeftInCallContext();
    bool ok = false;
    {
        // The warm-up draws of Init run with the frame's pass state.
        const ffglex::ScopedPassState passState;
        ok = passState.ready() &&
             mainShader_.Compile(MainVertexText(), BuildMainFragmentProgram()) &&
             quad_.Initialise() && Init() == ffgl::kSuccess;
    }
    if (!ok) {
        DeInitGL();
        return ffgl::kFail;
    }
    return ffgl::kSuccess;
}

ffgl::FFResult Plugin::DeInitGL() {
    void* context = nullptr;
    const kx::ContextReach reach = reachNow(context);
    if (reach == kx::ContextReach::Gone && mark_) {
        if (!context)
            SayOnce(kReleaseWithoutContext,
                    "DEINSTANTIATE_GL with no GL context current: nothing deleted (the "
                    "instance's GL objects stay with their context, or went with it)");
        else
            SayOnce(kReleaseInForeignContext,
                    "DEINSTANTIATE_GL in a GL context that does not share objects with the one "
                    "the instance was made in (that one is gone, or not current): nothing "
                    "deleted in it");
    }
    {
        const kx::ScopedGlCall call(context, reach, mark_);
        kx::deleteLeftInCallContext();
        mainShader_.FreeGLResources();
        quad_.Release();
        Clean();
        mark_.reset();  // inside the call: the last holder deletes its buffer where reached
    }
    home_ = nullptr;
    return ffgl::kSuccess;
}

void Plugin::advanceClock() {
    // The host's clock when it sends one (offline renders stay in step with the footage);
    // before the first SET_TIME, the wall clock since the instance started.
    float now = 0.0f;
    if (auto seconds = GetHostClock().secondsSinceFirst())
        now = static_cast<float>(*seconds);
    else
        now = std::chrono::duration<float>(std::chrono::steady_clock::now() - started_).count();
    deltaTime_ = frame_ == 0 ? 0.0f : std::max(0.0f, now - time_);
    time_ = now;
    ++frame_;
}

void Plugin::SendHostUniforms(ffglex::Shader& shader) const {
    const auto& viewport = GetViewport();
    shader.Set("resolution", static_cast<float>(viewport.width),
               static_cast<float>(viewport.height));
    shader.Set("time", time_);
    shader.Set("deltaTime", deltaTime_);
    shader.Set("frame", frame_);
    shader.Set("bpm", GetBpm());
    shader.Set("phase", GetBarPhase());
    for (const auto& param : Params()) shader.Set(param->GetName().c_str(), param->GetValue());
}

ffgl::FFResult Plugin::ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) {
    if (!mainShader_.IsReady() || !quad_.IsReady()) return ffgl::kFail;
    void* context = nullptr;
    const kx::ContextReach reach = reachNow(context);
    if (reach == kx::ContextReach::Gone) {
        if (!context)
            SayOnce(kFrameWithoutContext,
                    "PROCESS_OPENGL with no GL context current: nothing drawn");
        else
            SayOnce(kFrameInForeignContext,
                    "PROCESS_OPENGL in a GL context that does not share objects with the one the "
                    "instance was made in: nothing drawn");
        return ffgl::kFail;
    }
    const kx::ScopedGlCall call(context, reach, mark_);
    kx::deleteLeftInCallContext();
    // Made before the main program is bound and dropped after the host's program is back: it
    // pauses a transform feedback of the host's for the frame.
    const ffglex::ScopedPassState passState;
    if (!passState.ready()) {
        SayOnce(kFrameFeedbackNotPaused,
                "PROCESS_OPENGL with a transform feedback of the host's capturing that could not "
                "be paused: nothing drawn");
        return ffgl::kFail;
    }
    hostScissor_ = passState.hostScissor();
    advanceClock();
    ffgl::FFResult result;
    {
        ffglex::ScopedShaderBinding program(mainShader_.GetGLID());
        SendHostUniforms(mainShader_);
        Update();
        result = Render(frame);
    }
    return result;
}

Effect::Effect() {
    SetMinInputs(1);
    SetMaxInputs(1);
    SetTopLeftOrientation(false);
}

}  // namespace ffglqs
