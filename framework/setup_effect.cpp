// SetupEffect: the framework parameters, the mask presets, display names and the assembly of the
// main program text.
#include <algorithm>

#include "fx_base.h"
#include "shader_assembly.h"

using ffglqs::ParamOption;
using ffglqs::ParamRange;

void FXBase::SetupEffect(const std::string& body, bool with3D, int autoMaterial, int maskPreset) {
    autoMaterial_ = std::clamp(autoMaterial, 0, 9);

    // An effect that drives motion itself declares "Motion_Sens"; otherwise the framework adds
    // its motion parameters and reveals the effect where the picture moves.
    motionReveal_ = !FindParam("Motion_Sens");
    if (motionReveal_) {
        AddParam(ParamOption::Create("Motion_Mode", {{"No Motion"}, {"Motion"}}, 0));
        AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
        SetParamGroup("Motion", "Motion_Mode", "Motion_Decay");
        EnableMotionField();
    }

    // A body that reads the body velocity or the inertia itself rides the body its own way. The
    // search is on the text as given: a mention in a comment counts too.
    genericInertia_ =
        body.find("bodyVel") == std::string::npos && body.find("inertia") == std::string::npos;
    make3D_ = with3D;

    declareFrameworkParams(with3D, maskPreset);
    if (with3D) AddProgramSwitch("Studio_3D", 0.001f, "FX_SKIP_STUDIO_3D");

    for (size_t i = 0; i < GetNumParams(); ++i) {
        std::string display = GetParamAt(i)->GetName();
        std::replace(display.begin(), display.end(), '_', ' ');
        SetParamDisplayName(i, display);
    }

    SetFragmentShader(kx::assembleMainText(body, {genericInertia_, make3D_, motionReveal_}));
    body_ = body;
    setUp_ = true;
    if (pre_.on()) preText_ = kx::assemblePreText(body_);
    if (state_.on()) stateText_ = kx::assembleStateText(body_);
}

// The pre and state texts come from the body, so SetupEffect assembles them; a pass switched
// on after SetupEffect is assembled at once from the body it kept.
void FXBase::EnablePre(float scale, double maxPixels, kx::Size fixedSize) {
    pre_.configure({true, scale, maxPixels, fixedSize});
    if (setUp_) preText_ = kx::assemblePreText(body_);
}

void FXBase::EnableState(float scale, int iterations) {
    state_.configure({true, scale, iterations});
    if (setUp_) stateText_ = kx::assembleStateText(body_);
}

void FXBase::EnableHistory(int slots, float scale, float delaySeconds) {
    echo_.configure({slots, scale, delaySeconds});
}

void FXBase::declareFrameworkParams(bool with3D, int maskPreset) {
    const int scopeDefault = maskPreset == 2 ? 0 : 1;       // 0 "Full Frame", 1 "Person"
    const int maskSourceDefault = maskPreset == 1 ? 1 : 0;  // 0 alpha, 1 luma key

    if (with3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Material",
                                 {{"None"},
                                  {"Auto"},
                                  {"Fragment"},
                                  {"Solid"},
                                  {"Leaf Paper"},
                                  {"Water"},
                                  {"Viscous"},
                                  {"Gas Fire"},
                                  {"Light"},
                                  {"Sparks"},
                                  {"Sand Dust"},
                                  {"Digital"}},
                                 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamOption::Create("Scope", {{"Full Frame"}, {"Person"}}, scopeDefault));
    AddParam(ParamOption::Create("Mask_Source", {{"Alpha (KelvoAlpha)"}, {"Luma Key"}},
                                 maskSourceDefault));
    AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Render_Scale", {{"Auto"}, {"Full"}, {"75%"}, {"50%"}}, 0));

    if (with3D) SetParamGroup("Look", "Studio_3D", "Studio_3D");
    SetParamGroup("Debris", "Debris", "Material");
    SetParamGroup("Subject", "Edge_Smooth", "Luma_Key");
    SetParamGroup("Output", "Render_Scale", "Render_Scale");
}
