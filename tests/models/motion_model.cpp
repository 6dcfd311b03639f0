// The motion pass on the CPU.
#include "motion_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::motion {

namespace {

// Detects luma changes between frames and keeps a trail of them that fades and spreads. motionPass
// averages the input's luma per field texel, compares it with the luma in channel 2 of prev, and
// writes trail, raw motion and new luma. Its output therefore has to come back as prev in the next
// frame.
float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float luma(const Texel& c) {
    return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

}  // namespace

float motionThreshold(float sens) {
    // Higher sensitivity lowers the threshold: 0.14 at sens 0, 0.076 at 0.5 and 0.012 at 1.
    return 0.14f + (0.012f - 0.14f) * sens;
}

TexelGrid motionPass(const TexelGrid& input, const TexelGrid& prev, const MotionInputs& in) {
    const int w = prev.width;
    const int h = prev.height;
    const float ex = 1.0f / static_cast<float>(w);
    const float ey = 1.0f / static_cast<float>(h);
    const float ox = ex * 0.25f;
    const float oy = ey * 0.25f;
    const float thr = motionThreshold(in.sens);
    TexelGrid out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            // Luma of the premultiplied input, mean of four taps inside the field texel.
            float lc = 0.0f;
            for (float sy : {-1.0f, 1.0f}) {
                for (float sx : {-1.0f, 1.0f}) {
                    const float tu = std::clamp(u + sx * ox, 0.0f, 1.0f) * in.maxU;
                    const float tv = std::clamp(v + sy * oy, 0.0f, 1.0f) * in.maxV;
                    lc += luma(input.sample(tu, tv));
                }
            }
            lc *= 0.25f;
            const Texel p = prev.sample(u, v);
            // At sens 0.5 the response climbs from 0 at a change of 0.076 to 1 at 0.21. While warm
            // is 0 there is no raw motion, but lc is still stored, which gives the next frame
            // something to compare with.
            const float raw = smoothStep(thr, thr * 2.5f + 0.02f, std::fabs(lc - p[2])) * in.warm;
            const float nb = 0.25f * (prev.sample(u + ex, v)[0] + prev.sample(u - ex, v)[0] +
                                      prev.sample(u, v + ey)[0] + prev.sample(u, v - ey)[0]);
            // New motion lifts the trail at once, while old motion fades and leaks in from the
            // four neighbours. With p[0] 0.8, nb 0.4, decay 0.9 and no raw motion, the trail is
            // 0.6 x 0.9 = 0.54.
            const float hist = std::max(raw, (0.5f * p[0] + 0.5f * nb) * in.decay);
            out.set(x, y, {hist, raw, lc, 1.0f});
        }
    }
    return out;
}

}  // namespace kx::model::motion
