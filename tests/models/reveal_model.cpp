// The reveal pass on the CPU.
#include "reveal_model.h"

namespace kx::model::reveal {

namespace {

// Marks where two successive frames differ and leaves a fading trail there. revealPass counts the
// changed taps around a texel, rawResponse turns the count into raw motion, and the trail from the
// last field is spread, faded and overridden by stronger new motion. The output serves as last in
// the next frame.
float lum(const Texel& c) {
    return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f;
}

float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace

float rawResponse(int changedTaps) {
    // One or two changed taps are ignored as specks; 3 give about 0.10, 4 about 0.65, and 5 or
    // more give 1.
    return smoothstep(2.5f, 5.0f, static_cast<float>(changedTaps));
}

TexelGrid revealPass(const TexelGrid& current, const TexelGrid& previous, const TexelGrid& last,
                     const Settings& s) {
    TexelGrid out(current.width, current.height);
    for (int y = 0; y < current.height; ++y) {
        for (int x = 0; x < current.width; ++x) {
            int n = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    const Texel c = current.texel(x + i, y + j);
                    const Texel q = previous.texel(x + i, y + j);
                    const float change =
                        std::max(std::fabs(lum(c) - lum(q)), std::fabs(c[3] - q[3]) * 0.8f);
                    if (change >= s.thr) ++n;
                }
            }
            const float raw = rawResponse(n) * s.warm;
            // The weights add up to 1, so spreading alone does not brighten the trail. With decay
            // 0.92 the fixed step below takes over once hb drops under about 0.049.
            const float hb = 0.5f * last.texel(x, y)[0] +
                             0.125f * (last.texel(x + 2, y)[0] + last.texel(x - 2, y)[0] +
                                       last.texel(x, y + 2)[0] + last.texel(x, y - 2)[0]);
            // The trail falls by at least one 8-bit step a frame, so that it reaches 0.
            const float h = std::max(raw, std::min(hb * s.decay, hb - 1.0f / 255.0f));
            out.set(x, y, {h, raw, 0.0f, 1.0f});
        }
    }
    return out;
}

}  // namespace kx::model::reveal
