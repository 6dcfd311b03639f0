// The physics and inertia passes on the CPU.
#include "physics_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::physics {

namespace {

// Estimates how the masked body moves and lets that motion swing a damped spring. physicsPass
// derives flow from the mask field and the mask values kept in the spring grid, mixes it with the
// velocity around each texel, and advances the spring. Its two outputs belong together and have to
// return as phys and spring in the next frame. inertiaPrefilter then low-passes the displacement
// in channels 2 and 3 of the physics grid.
constexpr float kPi = 3.14159265358979f;
constexpr float kStiffness = 101.0f;

float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// The tracked signal: soft mask plus a little luma, from a mask field texel (g, a) ...
float tracked(const Texel& m) {
    return 0.75f * m[1] + 0.25f * m[3];
}
// ... and as the spring target kept it from the previous frame (b, a).
float trackedBefore(const Texel& s) {
    // The weights must equal those in tracked, or a still picture would show a change over time
    // and so produce flow.
    return 0.75f * s[2] + 0.25f * s[3];
}

}  // namespace

PhysicsOutputs physicsPass(const TexelGrid& mask, const TexelGrid& phys, const TexelGrid& spring,
                           const PhysicsInputs& in) {
    const int w = mask.width;
    const int h = mask.height;
    const float ex = 1.0f / static_cast<float>(w);
    const float ey = 1.0f / static_cast<float>(h);
    const float dt = in.dt;
    // Damping ratio 0.35 times twice the natural frequency, about 7.03. Below a ratio of 1 the
    // spring overshoots and swings before it settles.
    const float damping = 2.0f * 0.35f * std::sqrt(kStiffness);
    auto sig = [&](float u, float v) { return tracked(mask.sample(u, v)); };

    PhysicsOutputs out{TexelGrid(w, h), TexelGrid(w, h)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            const Texel F = mask.sample(u, v);
            const Texel P = phys.sample(u, v);
            const Texel V = spring.sample(u, v);

            // Lucas-Kanade over a 5 x 5 window, 1.5 texels apart.
            float sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
            for (int j = -2; j <= 2; ++j) {
                for (int i = -2; i <= 2; ++i) {
                    const float qu = u + static_cast<float>(i) * ex * 1.5f;
                    const float qv = v + static_cast<float>(j) * ey * 1.5f;
                    // Dividing by the distance in uv, not in texels, makes the flow come out in uv
                    // per second whatever the field size.
                    const float gx = (sig(qu + ex, qv) - sig(qu - ex, qv)) / (2.0f * ex);
                    const float gy = (sig(qu, qv + ey) - sig(qu, qv - ey)) / (2.0f * ey);
                    // dt must be above 0: it divides here and again in the acceleration.
                    const float t = (sig(qu, qv) - trackedBefore(spring.sample(qu, qv))) / dt;
                    const float wt = std::exp(-static_cast<float>(i * i + j * j) * 0.25f);
                    sxx += gx * gx * wt;
                    sxy += gx * gy * wt;
                    syy += gy * gy * wt;
                    sxt += gx * t * wt;
                    syt += gy * t * wt;
                }
            }
            const float tr = sxx + syy;
            // Added to the diagonal so that the 2 x 2 system stays solvable where the window is
            // flat or holds a single edge direction. On a flat area only the 0.001 remains, and
            // the flow comes out as 0.
            const float lambda = tr * 0.02f + 0.001f;
            const float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
            const float denom = std::max(det, 1e-6f);
            // Cramer's rule for gx * flowX + gy * flowY + t = 0 in the least-squares sense. With
            // sxx 100, sxt -50 and the other sums 0, lambda is 2.001 and flowX 50 / 102.001, about
            // 0.49: a signal that rises to the right and drops over time has moved right.
            float flowX = -((syy + lambda) * sxt - sxy * syt) / denom;
            float flowY = -((sxx + lambda) * syt - sxy * sxt) / denom;
            flowX = std::clamp(flowX, -4.0f, 4.0f);
            flowY = std::clamp(flowY, -4.0f, 4.0f);
            // Speeds below 0.03 are treated as noise and vanish; from 0.09 on they count in full.
            const float dead = smoothStep(0.03f, 0.09f, std::hypot(flowX, flowY));
            flowX *= dead;
            flowY *= dead;
            // How far the flow is believed: weak gradients, with tr up to 20, give it no say, and
            // from 200 on it has full weight.
            const float ws = smoothStep(20.0f, 200.0f, tr) * in.warm;

            // Velocity of the ring around, inside the body counting more.
            float nx = 0, ny = 0, msum = 0;
            for (int k = 0; k < 8; ++k) {
                const float a = 2.0f * kPi * static_cast<float>(k) / 8.0f;
                const float qu = u + std::cos(a) * ex * 2.5f;
                const float qv = v + std::sin(a) * ey * 2.5f;
                // The base of 0.3 keeps msum above 0 where the mask is empty, so the division
                // below holds, and lets velocity spread outside the body.
                const float m = 0.3f + mask.sample(qu, qv)[1];
                const Texel q = phys.sample(qu, qv);
                nx += m * q[0];
                ny += m * q[1];
                msum += m;
            }
            nx /= msum;
            ny /= msum;

            const float inside = smoothStep(0.3f, 0.7f, F[1]);
            // An exponential of dt makes the fade independent of the frame rate. At 1/60 s about
            // 0.975 of the velocity survives inside the body and 0.936 outside.
            const float keep = std::exp(-dt * mix(4.0f, 1.5f, inside));
            // The carried velocity is 35% the texel's own and 65% the ring's; measured flow then
            // replaces at most 60% of it.
            const float velX = mix(mix(nx, P[0], 0.35f) * keep, flowX, ws * 0.6f) * in.warm;
            const float velY = mix(mix(ny, P[1], 0.35f) * keep, flowY, ws * 0.6f) * in.warm;
            // The limit tames sudden starts: going from 0 to 0.2 within 1/60 s would be 12, and
            // counts as 6.
            const float accX = std::clamp((velX - P[0]) / dt, -6.0f, 6.0f);
            const float accY = std::clamp((velY - P[1]) / dt, -6.0f, 6.0f);

            // Semi-implicit spring driven against the acceleration.
            const float svX =
                V[0] + (-kStiffness * P[2] - damping * V[0] - accX * 3.0f * in.inertia) * dt;
            const float svY =
                V[1] + (-kStiffness * P[3] - damping * V[1] - accY * 3.0f * in.inertia) * dt;
            // Uses the new spring velocity, not V[0]; stepping with the old one would feed energy
            // into the swing.
            const float dX = std::clamp(P[2] + svX * dt, -0.08f, 0.08f);
            const float dY = std::clamp(P[3] + svY * dt, -0.08f, 0.08f);

            // The mask values are stored without the warm factor, so the first frame after the
            // warm-up has a valid predecessor.
            out.spring.set(x, y, {svX * in.warm, svY * in.warm, F[1], F[3]});
            out.physics.set(x, y, {velX, velY, dX * in.warm, dY * in.warm});
        }
    }
    return out;
}

TexelGrid inertiaPrefilter(const TexelGrid& phys, float aspYX) {
    const int w = phys.width;
    const int h = phys.height;
    TexelGrid out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            float sx = 0, sy = 0;
            for (int k = 0; k <= 8; ++k) {
                const float a = 2.39996f * static_cast<float>(k);
                // The square root spreads the taps evenly over the disc's area: tap 2 lies at
                // radius 0.02, tap 8 at 0.04.
                const float r = k == 0 ? 0.0f : 0.04f * std::sqrt(static_cast<float>(k) / 8.0f);
                const float qu = std::clamp(u + std::cos(a) * r * aspYX, 0.0f, 1.0f);
                const float qv = std::clamp(v + std::sin(a) * r, 0.0f, 1.0f);
                const float weight = k == 0 ? 2.0f : 1.0f;
                const Texel t = phys.sample(qu, qv);
                sx += weight * t[2];
                sy += weight * t[3];
            }
            // 10 is the sum of the weights, 2 for the centre and 1 for each of the eight others.
            out.set(x, y, {sx / 10.0f, sy / 10.0f, 0.0f, 1.0f});
        }
    }
    return out;
}

}  // namespace kx::model::physics
