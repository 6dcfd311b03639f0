// The framework parameters of one frame, read once at the frame's start from one table: each
// row names a parameter and the value it reads as when the effect does not declare it.
#pragma once

#include <array>
#include <optional>

#include "framework/param_table.h"

namespace kx {

struct FrameParams {
    float maskSource = 0.0f;
    float scope = 1.0f;  // below 0.5: "Full Frame"
    float lumaKey = 0.0f;
    float edgeSmooth = 0.0f;
    float motionMode = 0.0f;  // "Motion_Mode" and "Motion": the motion reveal
    float motion = 0.0f;
    float revealSens = 0.0f;  // "Motion_Sens" and "Motion_Decay" as the reveal reads them
    float revealDecay = 0.0f;
    float motionSens = 0.0f;  // ... and as the motion field reads them
    float motionDecay = 0.0f;
    float inertia = 0.0f;
    float debris = 0.0f;
    float material = 0.0f;
    float collide = 0.0f;
    float ground = 0.0f;
    std::optional<float> renderScale;  // absent: "Auto"
    std::optional<float> delay;        // absent: the configured echo delay
};

inline constexpr std::array<ParamRow<FrameParams>, 15> kFrameParamRows{{
    {"Mask_Source", 0.0f, &FrameParams::maskSource},
    {"Scope", 1.0f, &FrameParams::scope},
    {"Luma_Key", 0.12f, &FrameParams::lumaKey},
    {"Edge_Smooth", 0.8f, &FrameParams::edgeSmooth},
    {"Motion_Mode", 0.0f, &FrameParams::motionMode},
    {"Motion", 1.0f, &FrameParams::motion},
    {"Motion_Sens", 0.6f, &FrameParams::revealSens},
    {"Motion_Decay", 0.92f, &FrameParams::revealDecay},
    {"Motion_Sens", 0.5f, &FrameParams::motionSens},
    {"Motion_Decay", 0.9f, &FrameParams::motionDecay},
    {"Inertia", 1.0f, &FrameParams::inertia},
    {"Debris", 0.0f, &FrameParams::debris},
    {"Material", 0.0f, &FrameParams::material},
    {"Collide", 1.0f, &FrameParams::collide},
    {"Ground", 1.0f, &FrameParams::ground},
}};

inline constexpr std::array<OptionalParamRow<FrameParams>, 2> kFrameOptionalParamRows{{
    {"Render_Scale", &FrameParams::renderScale},
    {"Delay", &FrameParams::delay},
}};

// `find(name)` gives a declared parameter's value, or nullopt.
template <class Find>
FrameParams readFrameParams(const Find& find) {
    FrameParams p;
    readParamRows(kFrameParamRows, find, p);
    readParamRows(kFrameOptionalParamRows, find, p);
    return p;
}

}  // namespace kx
