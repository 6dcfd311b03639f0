// Host values and parameter access common to every instance.
#include "plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ffgl::FFResult CFFGLPlugin::SetFloatParameter(uint32_t index, float value) {
    ffglqs::Param* param = GetParamAt(index);
    if (!param) return ffgl::kFail;
    return param->SetValue(value) ? ffgl::kSuccess : ffgl::kFail;
}

bool CFFGLPlugin::GetFloatParameter(uint32_t index, float& value) const {
    const ffglqs::Param* param = GetParamAt(index);
    if (!param) return false;
    value = param->GetValue();
    return true;
}

const char* CFFGLPlugin::GetParameterDisplay(uint32_t index) {
    const ffglqs::Param* param = GetParamAt(index);
    if (!param) return nullptr;
    const std::string text = param->ValueText();
    displayText_.fill('\0');
    std::memcpy(displayText_.data(), text.data(), std::min(text.size(), displayText_.size() - 1));
    return displayText_.data();
}

void CFFGLPlugin::ApplyDefaults() {
    for (uint32_t i = 0; i < GetNumParams(); ++i) SetFloatParameter(i, GetParamAt(i)->GetDefault());
}

bool CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) {
    if (!std::isfinite(bpm) || !std::isfinite(barPhase)) return false;
    bpm_ = bpm;
    // The bar phase lives in [0, 1); a host that sends 1.0 at the bar line means 0.
    barPhase_ = barPhase - std::floor(barPhase);
    return true;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    // Host strings are kept short: they are only shown, never parsed.
    constexpr size_t kMaxLength = 256;
    hostName_ = name ? std::string(name, strnlen(name, kMaxLength)) : std::string();
    hostVersion_ = version ? std::string(version, strnlen(version, kMaxLength)) : std::string();
}
