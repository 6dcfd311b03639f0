// CPU model of the framework main wrapper's generic inertia displacement: the low-passed spring
// displacement, limited to 0.02, faded out below 0.005 and gone below 0.0015, times "Inertia".
// Written from the wrapper's description, in float.
#pragma once

#include <array>

#include "texel_grid.h"

namespace kx::model::wrapper {

// The shift (picture uv) that the body's coordinate gets at picture position (u, v): the body
// reads the picture at (u, v) minus it. `phys` is the physics field (ba: spring displacement),
// low-passed here with nine taps for a target of resX x resY, the width counting at least 1.
std::array<float, 2> inertiaShift(const TexelGrid& phys, float u, float v, float resX, float resY,
                                  float inertia);
// The same from the once-per-frame pre-filtered inertia field (rg), read at (u, v).
std::array<float, 2> inertiaShiftPrefiltered(const TexelGrid& inertiaField, float u, float v,
                                             float inertia);

}  // namespace kx::model::wrapper
