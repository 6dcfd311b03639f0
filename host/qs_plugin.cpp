// Main program build, GL initialisation and release, and the per-frame drive.
#include "qs_plugin.h"

#include <algorithm>

#include <cstdio>

#include "gl_log.h"
#include "glsl/host/main.vert.glsl.h"
#include "pass_state.h"
#include "scoped_bindings.h"

namespace ffglqs {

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

ffgl::FFResult Plugin::InitGL(const ffgl::FFGLViewportStruct& viewport) {
    SetViewport(viewport);
    startSteps_.clear();
    passedThrough_ = 0;
    saidBuildFailed_ = false;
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
    bool ok = quad_.Initialise() && Init() == ffgl::kSuccess;
    if (ok) {
        // The warm-up draws among the steps run with the same state as a frame's passes.
        const ffglex::ScopedPassState passState;
        const bool wait = GetStartMode() == StartMode::WaitForPrograms;
        startSteps_.run(wait ? std::chrono::duration<double>(0) : buildBudget_);
        ok = !startSteps_.failed();
    }
    if (!ok) {
        DeInitGL();
        return ffgl::kFail;
    }
    return ffgl::kSuccess;
}

ffgl::FFResult Plugin::DeInitGL() {
    startSteps_.clear();
    mainShader_.FreeGLResources();
    quad_.Release();
    Clean();
    return ffgl::kSuccess;
}

bool Plugin::buildBeforeFrame() {
    if (startSteps_.done()) return true;
    if (!startSteps_.failed()) {
        const ffglex::ScopedPassState passState;
        startSteps_.run(buildBudget_);
    }
    if (startSteps_.failed()) {
        if (!saidBuildFailed_)
            kx::writeEffectLog(
                "a program did not build (its log is on standard output): the input passes "
                "through");
        saidBuildFailed_ = true;
        return false;
    }
    if (!startSteps_.done()) return false;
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
