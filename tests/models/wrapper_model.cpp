// The main wrapper's inertia displacement, per pixel.
#include "wrapper_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::wrapper {

namespace {

// Turns the spring displacement into the shift of a picture position. inertiaShift low-passes the
// physics field itself, while inertiaShiftPrefiltered takes one sample of a field already
// low-passed; both finish in shiftOf, which applies limit, dead zone and strength last.
float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Limit and dead zone of the low-passed displacement, then the strength.
std::array<float, 2> shiftOf(float dx, float dy, float inertia) {
    if (inertia <= 0.0f) return {0.0f, 0.0f};
    const float length = std::hypot(dx, dy);
    // A length of 0 takes the other branch and is never divided by. A length of 0.05 gets scale
    // 0.4 and ends at 0.02 before the strength.
    float scale = length > 0.02f ? 0.02f / length : 1.0f;
    scale *= smoothstep(0.0015f, 0.005f, length);
    return {dx * scale * inertia, dy * scale * inertia};
}

}  // namespace

std::array<float, 2> inertiaShift(const TexelGrid& phys, float u, float v, float resX, float resY,
                                  float inertia) {
    // Narrows the taps in u so that their disc is round in pixels: at 1920 x 1080 the radius 0.04
    // becomes 0.0225 in u, 43.2 pixels both ways.
    const float aspYX = resY / std::max(resX, 1.0f);
    float sx = 0.0f, sy = 0.0f, weights = 0.0f;
    for (int k = 0; k <= 8; ++k) {
        const float a = 2.39996f * static_cast<float>(k);
        const float r = k == 0 ? 0.0f : 0.04f * std::sqrt(static_cast<float>(k) / 8.0f);
        const float w = k == 0 ? 2.0f : 1.0f;
        const Texel t = phys.sample(std::clamp(u + std::cos(a) * r * aspYX, 0.0f, 1.0f),
                                    std::clamp(v + std::sin(a) * r, 0.0f, 1.0f));
        sx += t[2] * w;
        sy += t[3] * w;
        weights += w;
    }
    return shiftOf(sx / weights, sy / weights, inertia);
}

std::array<float, 2> inertiaShiftPrefiltered(const TexelGrid& inertiaField, float u, float v,
                                             float inertia) {
    const Texel t = inertiaField.sample(std::clamp(u, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f));
    return shiftOf(t[0], t[1], inertia);
}

}  // namespace kx::model::wrapper
