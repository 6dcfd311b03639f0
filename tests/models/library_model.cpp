// CPU models of common-library maths.
#include "library_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model {

namespace {

float clamp01(float x) {
    return std::min(std::max(x, 0.0f), 1.0f);
}
float mix(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}
Rgb mix(Rgb a, Rgb b, float t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

}  // namespace

// Negative input wraps upward: -0.25 gives 0.75.
float fract(float x) {
    return x - std::floor(x);
}

float smoothstepGuarded(float edge0, float edge1, float x) {
    const float d = edge1 - edge0;
    // Reversed edges work too and give a falling ramp, since both differences change sign.
    const float t = std::fabs(d) < 1e-20f ? (x < edge0 ? 0.0f : 1.0f) : clamp01((x - edge0) / d);
    return t * t * (3.0f - 2.0f * t);
}

float hash21(float x, float y) {
    float p3x = fract(x * 0.1031f);
    float p3y = fract(y * 0.1031f);
    // The third component repeats x, as the 2D point is spread to x, y, x. The offset d must be
    // taken before any component changes.
    float p3z = fract(x * 0.1031f);
    // dot(p3, p3.yzx + 33.33), added to every component.
    const float d = p3x * (p3y + 33.33f) + p3y * (p3z + 33.33f) + p3z * (p3x + 33.33f);
    p3x += d;
    p3y += d;
    p3z += d;
    return fract((p3x + p3y) * p3z);
}

Rgb grad4(float t, Rgb a, Rgb b, Rgb c, Rgb d) {
    // Three equal spans: t = 0.5 gives s = 1.5, halfway between b and c.
    const float s = clamp01(t) * 3.0f;
    if (s < 1.0f) return mix(a, b, s);
    if (s < 2.0f) return mix(b, c, s - 1.0f);
    return mix(c, d, s - 2.0f);
}

Rgba outPM(Rgb c, float alpha) {
    const float a = clamp01(alpha);
    return {clamp01(c.r) * a, clamp01(c.g) * a, clamp01(c.b) * a, a};
}

Rgba safePM(Rgba c) {
    // Must precede the clamps, which would turn an infinity into an ordinary 0 or 1.
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float a = clamp01(c.a);
    return {std::min(clamp01(c.r), a), std::min(clamp01(c.g), a), std::min(clamp01(c.b), a), a};
}

void hudOver(Rgb& col, float& alpha, Rgba hud) {
    const float na = hud.a + alpha * (1.0f - hud.a);
    if (na > 1e-4f) {
        // The overlay hides part of what lies under it: alpha 0.5 below hud.a 0.5 leaves a weight
        // of 0.25 out of na = 0.75. Dividing by na returns a straight colour.
        const float under = alpha * (1.0f - hud.a);
        col = {(hud.r + col.r * under) / na, (hud.g + col.g * under) / na,
               (hud.b + col.b * under) / na};
    }
    // Written last because the colour above needs the old coverage.
    alpha = na;
}

float lumaKeyMask(Rgba pm, float level) {
    const bool visible = pm.a > 1e-4f;
    const float luma = visible ? (0.299f * pm.r + 0.587f * pm.g + 0.114f * pm.b) / pm.a : 0.0f;
    // The key ramps over level ± 0.04. The alpha factor keeps empty pixels out even at level 0,
    // where their luma of 0 would score 0.5.
    return smoothstepGuarded(level - 0.04f, level + 0.04f, luma) * (pm.a >= 1e-4f ? 1.0f : 0.0f);
}

}  // namespace kx::model
