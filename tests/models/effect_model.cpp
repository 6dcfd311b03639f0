// The effect body's per-pixel maths, written from the effect's description.
#include "effect_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::effect {

namespace {

// Divides by b - a, so callers must pass edges that differ.
float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// h is the point's projection along the segment, 0 at a and 1 at b; clamping it makes a point past
// either end measure to that end instead of to the infinite line.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float pax = px - ax, pay = py - ay, bax = bx - ax, bay = by - ay;
    const float lengthSquared = bax * bax + bay * bay;
    const float h = lengthSquared > 0.0f
                        ? std::clamp((pax * bax + pay * bay) / lengthSquared, 0.0f, 1.0f)
                        : 0.0f;
    return std::hypot(pax - bax * h, pay - bay * h);
}

}  // namespace

float networkStrength(float u, float v, int width, int height, const std::vector<Blob>& blobs,
                      const Params& p) {
    // Scaling x by the aspect puts both axes in units of picture height, so dots stay round and a
    // link distance of 0.45 means 45% of the height in any direction.
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float px = 1.0f / static_cast<float>(height);
    const float Px = u * aspect, Py = v;
    // Marks combine by maximum, not by sum, so crossing links or a dot on a link do not brighten
    // each other.
    float ln = 0.0f;
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Blob& b = blobs[i];
        const float lox = b.x0 * aspect, loy = b.y0, hix = b.x1 * aspect, hiy = b.y1;
        const float cx = (lox + hix) * 0.5f, cy = (loy + hiy) * 0.5f;
        // Dot.
        ln = std::max(
            ln, (1.0f - smoothstep(px * 1.5f, px * 2.5f, std::hypot(Px - cx, Py - cy))) * b.alpha);
        // Box outline.
        const float hs = std::max(std::min(hix - lox, hiy - loy) * 0.5f * p.box, 0.012f);
        // hs is the half side of a square around the blob's centre, taken from the shorter box
        // side. dx and dy are negative inside it.
        const float dx = std::abs(Px - cx) - hs, dy = std::abs(Py - cy) - hs;
        const float outside = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
        // The sum is a signed distance, and abs turns it into the distance to the edge from either
        // side: dx = -0.07, dy = -0.1 gives 0.07; dx = 0.03, dy = 0.04 gives 0.05.
        const float outline = std::abs(outside + std::min(std::max(dx, dy), 0.0f));
        ln = std::max(ln, (1.0f - smoothstep(0.0f, px * p.line * 0.8f, outline)) * b.alpha);
        // Links to later blobs.
        for (size_t j = i + 1; j < blobs.size(); ++j) {
            const Blob& o = blobs[j];
            const float c2x = (o.x0 + o.x1) * 0.5f * aspect, c2y = (o.y0 + o.y1) * 0.5f;
            const float l2 = std::hypot(c2x - cx, c2y - cy);
            if (l2 > p.linkDist) continue;
            const float sd = segmentDistance(Px, Py, cx, cy, c2x, c2y);
            // Fades with length: l2 = 0.15 at a linkDist of 0.45 gives about 0.67. With linkDist
            // 0, blobs sharing a centre pass the test above, and the 0 here drops them.
            const float fade = p.linkDist > 0.0f ? 1.0f - l2 / p.linkDist : 0.0f;
            ln = std::max(ln, (1.0f - smoothstep(0.0f, px * p.line * 0.8f, sd)) * fade *
                                  std::min(b.alpha, o.alpha));
        }
    }
    return ln;
}

std::array<float, 4> stillPixel(const std::array<float, 4>& input, float ln, const Params& p,
                                float motion) {
    const float a = input[3];
    float s[3];
    // Colour is worked on unpremultiplied; nearly transparent pixels count as black rather than
    // being divided by a tiny alpha.
    for (int c = 0; c < 3; ++c) s[c] = a > 1e-4f ? input[c] / a : 0.0f;
    const float luma = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
    // The white glow grows with the picture's brightness; the cool halo starts at less motion.
    const float white = smoothstep(0.12f, 0.6f, motion) * p.glow * (0.5f + luma) * 0.9f;
    const float halo = smoothstep(0.05f, 0.4f, motion) * p.glow * 0.25f;
    const float haloColour[3] = {0.8f, 0.85f, 1.0f};
    const float strength = std::clamp(ln, 0.0f, 1.0f);
    // Lets the network show over transparent input: a = 0.2, ln = 0.8 and mix = 0.5 give 0.5.
    const float alpha = std::clamp(a + (std::max(a, ln) - a) * p.mix, 0.0f, 1.0f);
    std::array<float, 4> out{};
    for (int c = 0; c < 3; ++c) {
        const float base = s[c] * (1.0f - p.dim) + white + haloColour[c] * halo;
        const float col = std::clamp(base + (1.0f - base) * strength, 0.0f, 1.0f);
        const float mixed = s[c] + (col - s[c]) * p.mix;
        // Premultiplied again with the new alpha, and capped so that no channel exceeds it.
        out[c] = std::min(std::clamp(mixed * alpha, 0.0f, 1.0f), alpha);
    }
    out[3] = alpha;
    return out;
}

}  // namespace kx::model::effect
