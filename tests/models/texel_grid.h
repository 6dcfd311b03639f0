// A texture as the CPU models see it: RGBA floats with row 0 at the bottom (as read back from
// GL), GL_LINEAR sampling with clamp-to-edge, and the rounding a 16-bit float target applies.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kx::model {

using Texel = std::array<float, 4>;

struct TexelGrid {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // 4 floats a texel, row 0 at the bottom

    TexelGrid() = default;
    TexelGrid(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    TexelGrid(int w, int h, std::vector<float> data) : width(w), height(h), rgba(std::move(data)) {}

    float& at(int x, int y, int channel) {
        return rgba[(static_cast<size_t>(y) * width + x) * 4 + channel];
    }
    float at(int x, int y, int channel) const {
        return rgba[(static_cast<size_t>(y) * width + x) * 4 + channel];
    }
    Texel texel(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const float* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    void set(int x, int y, const Texel& t) {
        for (int c = 0; c < 4; ++c) at(x, y, c) = t[c];
    }

    // GL_LINEAR at texture coordinate (u, v): texel centres at (i + 0.5) / size, the edge texel
    // repeated beyond the edge.
    Texel sample(float u, float v) const {
        const float x = u * static_cast<float>(width) - 0.5f;
        const float y = v * static_cast<float>(height) - 0.5f;
        const float x0f = std::floor(x);
        const float y0f = std::floor(y);
        const float fx = x - x0f;
        const float fy = y - y0f;
        const int x0 = static_cast<int>(x0f);
        const int y0 = static_cast<int>(y0f);
        const Texel a = texel(x0, y0), b = texel(x0 + 1, y0);
        const Texel c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
        Texel out{};
        for (int i = 0; i < 4; ++i) {
            const float bottom = a[i] + (b[i] - a[i]) * fx;
            const float top = c[i] + (d[i] - c[i]) * fx;
            out[i] = bottom + (top - bottom) * fy;
        }
        return out;
    }
};

// The value a GL_RGBA16F texel holds after storing x: 11 significant bits, round to nearest
// even, subnormals below 2^-14, infinity beyond 65504.
inline float roundToHalf(float x) {
    if (!std::isfinite(x) || x == 0.0f) return x;
    int exponent = 0;
    std::frexp(x, &exponent);  // x = m * 2^exponent, 0.5 <= |m| < 1
    const float step = std::ldexp(1.0f, std::max(exponent - 11, -24));
    const float rounded = std::nearbyint(x / step) * step;
    if (std::fabs(rounded) > 65504.0f) return std::copysign(INFINITY, x);
    return rounded;
}

inline TexelGrid roundedToHalf(TexelGrid grid) {
    for (float& v : grid.rgba) v = roundToHalf(v);
    return grid;
}

}  // namespace kx::model
