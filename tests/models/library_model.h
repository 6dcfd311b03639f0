// CPU models of common-library maths, one small function per thing, written from the
// library's description so that a mismatch with the GPU points at a real fault in one of them.
// Every model computes in float, as the shaders do.
#pragma once

namespace kx::model {

struct Rgb {
    float r, g, b;
};
struct Rgba {
    float r, g, b, a;
};

// x - floor(x), the shaders' fract.
float fract(float x);

// The guarded smoothstep: a step at the edge when the edges are equal.
float smoothstepGuarded(float edge0, float edge1, float x);

// hash21: a pseudo-random value in 0..1 of a 2D point.
float hash21(float x, float y);

// Four-stop colour ramp over t in 0..1.
Rgb grad4(float t, Rgb a, Rgb b, Rgb c, Rgb d);

// Straight colour and coverage to premultiplied, both clamped to 0..1.
Rgba outPM(Rgb c, float alpha);

// The final output guard: non-finite gives transparent black; else clamp, then rgb <= alpha.
Rgba safePM(Rgba c);

// A premultiplied overlay laid onto a straight colour and its coverage.
void hudOver(Rgb& col, float& alpha, Rgba hud);

// The luma key of the subject mask for a premultiplied input pixel.
float lumaKeyMask(Rgba pm, float level);

}  // namespace kx::model
