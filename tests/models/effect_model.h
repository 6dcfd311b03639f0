// CPU model of the link-network effect body for one output pixel: the dimmed picture, the dots,
// the box outlines and the links, over an input that does not move.
#pragma once

#include <array>
#include <vector>

namespace kx::model::effect {

struct Blob {
    float x0, y0, x1, y1;  // uv box
    float alpha;
};

struct Params {
    float dim = 0.88f;
    float glow = 1.0f;
    float line = 1.2f;
    float linkDist = 0.45f;
    float box = 0.5f;
    float mix = 1.0f;
};

// The network strength ln at picture position uv for a target of width x height pixels. A link
// between blobs with one centre is a segment of no length: the distance is to that point. A
// "Link_Dist" of 0 links nothing.
float networkStrength(float u, float v, int width, int height, const std::vector<Blob>& blobs,
                      const Params& params);

// The premultiplied output for an input pixel (premultiplied `input`) under a motion history
// `motion` (the motion field's r; 0 for a still picture), with no volume lighting.
std::array<float, 4> stillPixel(const std::array<float, 4>& input, float ln, const Params& params,
                                float motion = 0.0f);

}  // namespace kx::model::effect
