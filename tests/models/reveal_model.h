// CPU model of the reveal pass: one frame of the reveal field from the last two stabilised
// frames and the last field, written from the description of the pass (taps at whole-texel
// offsets, so every lookup is one texel, the edge repeated).
#pragma once

#include "texel_grid.h"

namespace kx::model::reveal {

struct Settings {
    float thr = 0.074f;   // a tap counts when its change is at least this
    float decay = 0.92f;  // the trail's fade this frame
    float warm = 1.0f;    // 0 while either history is new
};

// r trail, g raw motion, b 0, a 1, at the size of the inputs.
TexelGrid revealPass(const TexelGrid& current, const TexelGrid& previous, const TexelGrid& last,
                     const Settings& settings);

// The raw response for n changed taps of nine.
float rawResponse(int changedTaps);

}  // namespace kx::model::reveal
