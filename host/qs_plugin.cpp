// Main program build, GL initialisation and release, and the per-frame drive.
#include "qs_plugin.h"

#include <algorithm>

#include <cstdio>

#include "context_key.h"
#include "context_mark.h"
#include "context_objects.h"
#include "gl_log.h"
#include "gl_profile.h"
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
    startSteps_.clear();
    // A browser's GPU process compiles and draws after the calls return: each step waits for
    // its work there, or the work of one part of the build would land in the next.
    startSteps_.setAfterStep(&kx::finishQueuedWork);
    passedThrough_ = 0;
    saidBuildFailed_ = false;
    saidBuilt_ = false;
    // The main program first: in two halves, so that a driver that compiles on threads of its
    // own works on it while the later steps are submitted.
    startSteps_.add([this](bool) {
        return mainShader_.Submit(MainVertexText(), BuildMainFragmentProgram())
                   ? ffglex::BuildSteps::Result::Done
                   : ffglex::BuildSteps::Result::Failed;
    });
    startSteps_.add([this](bool wait) {
        switch (mainShader_.Finish(wait)) {
            case kx::ProgramRegistry::Build::Ready:
                return ffglex::BuildSteps::Result::Done;
            case kx::ProgramRegistry::Build::Pending:
                return ffglex::BuildSteps::Result::Waiting;
            case kx::ProgramRegistry::Build::Failed:
                break;
        }
        return ffglex::BuildSteps::Result::Failed;
    });
    bool ok = false;
    {
        // The warm-up draws among the steps run with the frame's pass state.
        const ffglex::ScopedPassState passState;
        ok = passState.ready() && quad_.Initialise() && Init() == ffgl::kSuccess;
        if (ok) {
            const bool wait = GetStartMode() == StartMode::WaitForPrograms;
            startSteps_.run(wait ? std::chrono::duration<double>(0) : buildBudget_);
            ok = !startSteps_.failed();
        }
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
        startSteps_.clear();
        mainShader_.FreeGLResources();
        quad_.Release();
        Clean();
        mark_.reset();  // inside the call: the last holder deletes its buffer where reached
    }
    home_ = nullptr;
    return ffgl::kSuccess;
}

CFFGLPlugin::ProgramBuild Plugin::GetProgramBuild() const {
    if (startSteps_.failed() || !quad_.IsReady()) return ProgramBuild::Failed;
    return startSteps_.done() ? ProgramBuild::Built : ProgramBuild::Building;
}

CFFGLPlugin::ProgramBuild Plugin::ContinueProgramBuild(std::chrono::nanoseconds budget) {
    if (GetProgramBuild() != ProgramBuild::Building) return GetProgramBuild();
    void* context = nullptr;
    const kx::ContextReach reach = reachNow(context);
    // Nothing is asked of a context that does not reach the instance's objects: a later call
    // goes on.
    if (reach == kx::ContextReach::Gone) return ProgramBuild::Building;
    const kx::ScopedGlCall call(context, reach, mark_);
    kx::deleteLeftInCallContext();
    // The warm-up draws among the steps run with the frame's pass state, as in a frame.
    const ffglex::ScopedPassState passState;
    if (!passState.ready()) return ProgramBuild::Building;
    startSteps_.run(budget);
    return GetProgramBuild();
}

bool Plugin::buildBeforeFrame() {
    if (startSteps_.done() && saidBuilt_) return true;
    // Under the frame's pass state, which the caller holds.
    if (!startSteps_.done() && !startSteps_.failed()) startSteps_.run(buildBudget_);
    if (startSteps_.failed()) {
        if (!saidBuildFailed_)
            kx::writeEffectLog(
                "a program did not build (its log is on standard output): the input passes "
                "through");
        saidBuildFailed_ = true;
        return false;
    }
    if (!startSteps_.done()) return false;
    // Said by the first frame the effect draws, whichever call ran the last step.
    saidBuilt_ = true;
    if (passedThrough_ > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", startSteps_.seconds());
        kx::writeEffectLog("its programs are built (" + std::string(seconds) + " s of work over " +
                           std::to_string(startSteps_.calls()) + " calls): the effect draws " +
                           "from this frame on; the " + std::to_string(passedThrough_) +
                           " frames before passed the input through");
    }
    return true;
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
    if (!quad_.IsReady()) return ffgl::kFail;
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
    if (!buildBeforeFrame()) {
        const ffgl::FFResult result = PassThrough(frame);
        if (result == ffgl::kSuccess) ++passedThrough_;
        return result;
    }
    if (!mainShader_.IsReady()) return ffgl::kFail;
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
