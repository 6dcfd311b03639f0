// Main program build, GL initialisation and release, and the per-frame drive.
#include "qs_plugin.h"

#include <algorithm>

#include "glsl/host/main.vert.glsl.h"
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
    if (!mainShader_.Compile(MainVertexText(), BuildMainFragmentProgram()) || !quad_.Initialise() ||
        Init() != ffgl::kSuccess) {
        DeInitGL();
        return ffgl::kFail;
    }
    return ffgl::kSuccess;
}

ffgl::FFResult Plugin::DeInitGL() {
    mainShader_.FreeGLResources();
    quad_.Release();
    Clean();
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
