// CPU models of the mask field and the input stabilisation, written from the behaviour they
// must have, not from the GLSL.
#include "mask_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::mask {

namespace {

// Builds a mask field from a premultiplied picture, blurs it at two widths and blends single
// texels with their predecessors. maskPass writes coverage to r and luma to a, and blurPass then
// fills g and b; its horizontal run has to come first, because the vertical run reads the g and b
// it wrote. smoothTexel and stabiliseTexel work on one texel and keep no state, so the caller
// hands in the previous result and says through warm whether it may be used.
Rgba lerp(const Rgba& a, const Rgba& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// The edges must differ, since their distance is the divisor. Halfway between them t is 0.5 and
// the result 0.25 x 2 = 0.5.
float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The weight of the new value grows with the size of the change: up to 0.06 it is just amin, so
// flicker is damped, and from 0.35 on it reaches 1, so real changes pass at once. With amin 0.2, p
// 0 and c 0.205, k is 0.2 + 0.5 = 0.7 and the result 0.1435.
float smoothChannel(float c, float p, float amin) {
    const float k = std::clamp(amin + smoothStep(0.06f, 0.35f, std::fabs(c - p)), 0.0f, 1.0f);
    return p + (c - p) * k;
}

}  // namespace

// rgba must hold at least 4 x width x height floats, because the loop is bounded by the image and
// not by the vector.
Image fromFloats(int width, int height, const std::vector<float>& rgba) {
    Image image(width, height);
    for (size_t i = 0; i < image.texels.size(); ++i)
        image.texels[i] = {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
    return image;
}

std::vector<float> toFloats(const Image& image) {
    std::vector<float> out;
    out.reserve(image.texels.size() * 4);
    for (const Rgba& t : image.texels) out.insert(out.end(), {t.r, t.g, t.b, t.a});
    return out;
}

Rgba sampleLinear(const Image& image, float u, float v) {
    // Texel centres sit at (i + 0.5) / size; outside the texture the edge texel repeats.
    const float x = u * image.width - 0.5f;
    const float y = v * image.height - 0.5f;
    // floor, not a cast, because x is negative in the outer half of the edge texel: at u = 0, x is
    // -0.5, giving x0 = -1 and fx = 0.5, and both taps clamp to texel 0. Truncating would give fx
    // = -0.5 and extrapolate.
    const float x0f = std::floor(x);
    const float y0f = std::floor(y);
    const float fx = x - x0f;
    const float fy = y - y0f;
    auto texel = [&](int tx, int ty) {
        return image.at(std::clamp(tx, 0, image.width - 1), std::clamp(ty, 0, image.height - 1));
    };
    const int x0 = int(x0f);
    const int y0 = int(y0f);
    const Rgba bottom = lerp(texel(x0, y0), texel(x0 + 1, y0), fx);
    const Rgba top = lerp(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), fx);
    return lerp(bottom, top, fy);
}

float luma(float r, float g, float b) {
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

Image maskPass(const Image& input, int fieldWidth, int fieldHeight, float maxU, float maxV,
               float maskMode, float lumaKey) {
    // Rounds to the nearest mode, so 0.6 selects 1. A result other than 0 or 1 falls through to
    // the whole-frame branch.
    const int mode = int(maskMode + 0.5f);
    const float ox = 0.25f / fieldWidth;
    const float oy = 0.25f / fieldHeight;
    Image out(fieldWidth, fieldHeight);
    for (int y = 0; y < fieldHeight; ++y) {
        for (int x = 0; x < fieldWidth; ++x) {
            const float u = (x + 0.5f) / fieldWidth;
            const float v = (y + 0.5f) / fieldHeight;
            float m = 0.0f;
            float l = 0.0f;
            for (float sy : {-1.0f, 1.0f}) {
                for (float sx : {-1.0f, 1.0f}) {
                    const float tu = std::clamp(u + sx * ox, 0.0f, 1.0f) * maxU;
                    const float tv = std::clamp(v + sy * oy, 0.0f, 1.0f) * maxV;
                    const Rgba c = sampleLinear(input, tu, tv);
                    const bool visible = c.a > 1e-4f;
                    // Dividing by alpha undoes the premultiplication, so the key judges the colour
                    // itself: half-transparent white (0.5 in all channels) has luma 1, not 0.5.
                    // Nearly empty texels get 0 instead of a division by almost nothing.
                    const float sl = visible ? luma(c.r / c.a, c.g / c.a, c.b / c.a) : 0.0f;
                    // The luma key is a ramp 0.08 wide around lumaKey: with a key of 0.5, luma
                    // 0.46 gives 0, 0.5 gives 0.5 and 0.54 gives 1.
                    if (mode == 0)
                        m += c.a;
                    else if (mode == 1)
                        m += c.a >= 1e-4f ? smoothStep(lumaKey - 0.04f, lumaKey + 0.04f, sl) : 0.0f;
                    else
                        m += 1.0f;
                    // Weighted by alpha again, so that transparent texels add little to the mean.
                    l += sl * c.a;
                }
            }
            out.at(x, y) = {m * 0.25f, 0.0f, 0.0f, l * 0.25f};
        }
    }
    return out;
}

Image blurPass(const Image& src, bool vertical) {
    // Taps land on texel centres, so each is one texel; beyond the edge the edge texel repeats.
    auto tap = [&](int x, int y, int offset) {
        const int tx = vertical ? x : std::clamp(x + offset, 0, src.width - 1);
        const int ty = vertical ? std::clamp(y + offset, 0, src.height - 1) : y;
        return src.at(tx, ty);
    };
    Image out(src.width, src.height);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            float small = 0.0f, smallWeights = 0.0f;
            for (int i = -4; i <= 4; ++i) {
                // A Gaussian's divisor is twice sigma squared, here 2 x 2 x 2 = 8. Dividing by the
                // summed weights afterwards keeps a constant area constant, at the edges too.
                const float w = std::exp(-float(i * i) / 8.0f);
                const Rgba s = tap(x, y, i);
                small += w * (vertical ? s.g : s.r);
                smallWeights += w;
            }
            float large = 0.0f, largeWeights = 0.0f;
            for (int i = -7; i <= 7; ++i) {
                // Sigma is 4 taps here (2 x 4 x 4 = 32); with taps 3 texels apart that makes 12
                // texels, reaching 21 to each side.
                const float w = std::exp(-float(i * i) / 32.0f);
                const Rgba s = tap(x, y, 3 * i);
                large += w * (vertical ? s.b : s.r);
                largeWeights += w;
            }
            const Rgba& c = src.at(x, y);
            out.at(x, y) = {c.r, small / smallWeights, large / largeWeights, c.a};
        }
    }
    return out;
}

Rgba smoothTexel(const Rgba& cur, const Rgba& prev, float amin, bool warm) {
    if (!warm) return cur;
    return {smoothChannel(cur.r, prev.r, amin), smoothChannel(cur.g, prev.g, amin),
            smoothChannel(cur.b, prev.b, amin), smoothChannel(cur.a, prev.a, amin)};
}

// Only alpha is smoothed over time; the colour is taken unpremultiplied from one frame and
// multiplied by the new alpha, which keeps the result premultiplied. With c.a 0.5, p.a 0.45 and
// amin 0.2, the change is below 0.1, so alpha becomes 0.45 + 0.05 x 0.2 = 0.46.
Rgba stabiliseTexel(const Rgba& c, const Rgba& p, float amin, bool warm) {
    const float k = std::clamp(amin + smoothStep(0.1f, 0.45f, std::fabs(c.a - p.a)), 0.0f, 1.0f);
    const float alpha = warm ? p.a + (c.a - p.a) * k : c.a;
    Rgba straight;
    // At very low alpha the division would magnify noise, so the previous colour stands in while
    // the texel fades out. If that is empty too, straight stays zero and the colour is black.
    if (c.a > 0.02f)
        straight = {c.r / c.a, c.g / c.a, c.b / c.a, 1.0f};
    else if (p.a > 1e-3f)
        straight = {p.r / p.a, p.g / p.a, p.b / p.a, 1.0f};
    return {straight.r * alpha, straight.g * alpha, straight.b * alpha, alpha};
}

float quantise8(float v) {
    // 0.5 becomes 127.5, rounds away from zero to 128 and returns as about 0.502.
    return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

}  // namespace kx::model::mask
