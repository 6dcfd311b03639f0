// CPU model of the motion pass: raw motion from this frame's luma against last frame's, and a
// history that fades and spreads. Written from the pass's description, in float.
#pragma once

#include "texel_grid.h"

namespace kx::model::motion {

struct MotionInputs {
    float maxU = 1.0f;  // the part of the input texture that holds the picture
    float maxV = 1.0f;
    float sens = 0.5f;   // "Motion_Sens"
    float decay = 0.9f;  // per-frame fade, already raised to 60 x dt
    float warm = 1.0f;   // 0 during the warm-up: no raw motion
};

// Threshold of a luma change that starts to count as motion.
float motionThreshold(float sens);

// One run of the pass. `input` is the premultiplied input texture, `prev` last frame's motion
// field (its size is the field size). Returns (history, raw, luma, 1) per texel, unrounded.
TexelGrid motionPass(const TexelGrid& input, const TexelGrid& prev, const MotionInputs& in);

}  // namespace kx::model::motion
