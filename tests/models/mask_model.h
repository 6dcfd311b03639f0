// CPU models of the mask field's passes (mask, blur, temporal smoothing) and of the input
// stabilisation, one small function per pass, on tiny images of RGBA floats.
#pragma once

#include <cstddef>
#include <vector>

namespace kx::model::mask {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

// Row 0 at the bottom, as GL stores textures.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> texels;

    Image() = default;
    Image(int w, int h, Rgba fill = {}) : width(w), height(h), texels(std::size_t(w) * h, fill) {}
    Rgba& at(int x, int y) { return texels[std::size_t(y) * width + x]; }
    const Rgba& at(int x, int y) const { return texels[std::size_t(y) * width + x]; }
};

Image fromFloats(int width, int height, const std::vector<float>& rgba);
std::vector<float> toFloats(const Image& image);

// A linear-filtered lookup at texture coordinates (u, v), clamp to edge on both axes.
Rgba sampleLinear(const Image& image, float u, float v);

// Rec. 601 luma.
float luma(float r, float g, float b);

// Mask pass into a field of fieldWidth x fieldHeight: (coverage, 0, 0, luma x alpha), each the
// mean of four taps a quarter texel from the texel centre. maskMode 0 alpha, 1 luma key,
// 2 whole frame.
Image maskPass(const Image& input, int fieldWidth, int fieldHeight, float maxU, float maxV,
               float maskMode, float lumaKey);

// One blur pass: horizontal blurs r into g (9 taps, sigma 2) and b (15 taps 3 apart, sigma 12);
// vertical blurs g and b along y. r and a pass through.
Image blurPass(const Image& src, bool vertical);

// Temporal smoothing of all four channels; warm false passes cur through.
Rgba smoothTexel(const Rgba& cur, const Rgba& prev, float amin, bool warm);

// One stabilised texel from the premultiplied input c and the previous stabilised texel p.
Rgba stabiliseTexel(const Rgba& c, const Rgba& p, float amin, bool warm);

// What an 8-bit normalised channel stores for v.
float quantise8(float v);

}  // namespace kx::model::mask
