// CPU model of the inertia spiral's rest map: per block of 8 x 8 field texels, 1 when every
// texel within `reach` blocks holds a spring displacement of length at most 0.001 (NaN and
// infinity move), else 0. Written from the map's description, in float.
#pragma once

#include <vector>

#include "gpu/frame_sizes.h"

namespace kx::model::rest {

// `d`: the displacement per field texel (x, y), row 0 at the bottom. The map has one value per
// block, ceil(width / 8) x ceil(height / 8), row 0 at the bottom.
std::vector<float> restMap(Size field, const std::vector<float>& d, Size reach);

}  // namespace kx::model::rest
