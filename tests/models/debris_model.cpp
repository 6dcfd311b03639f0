// The debris models.
#include "debris_model.h"

#include <algorithm>
#include <cmath>

namespace kx::model::debris {

namespace {

// Moves a pool of debris pieces on by one step and draws them around the effect picture, one pixel
// per call. piecesFrom unpacks the pool from four planes of texels, simulate ages a living piece
// or tries to spawn a dead one, stateFrom packs the result again, and drawPixel layers the pieces
// behind and in front of the effect. captureTile copies the picture under a piece, and drawPixel
// reads such tiles from the atlas in slot order. Nothing is kept between calls: all state passes
// through the arguments, and chance comes from hashing the piece's index with a seed.
constexpr int kPieces = 96;

struct V2 {
    float x = 0, y = 0;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
V2 operator*(V2 a, V2 b) { return {a.x * b.x, a.y * b.y}; }
float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float length(V2 a) { return std::sqrt(dot(a, a)); }

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
V3 operator+(V3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalize(V3 a) { return a * (1.0f / std::sqrt(dot(a, a))); }
V3 mix(V3 a, V3 b, float t) { return a + (V3{b.x - a.x, b.y - a.y, b.z - a.z}) * t; }
V3 minV(V3 a, float m) { return {std::min(a.x, m), std::min(a.y, m), std::min(a.z, m)}; }
// reflect(I, N) = I - 2 dot(N, I) N
V3 reflect(V3 i, V3 n) { return i + n * (-2.0f * dot(n, i)); }

struct V4 {
    float r = 0, g = 0, b = 0, a = 0;
    V3 rgb() const { return {r, g, b}; }
};
V4 operator+(V4 a, V4 b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
V4 operator*(V4 a, float s) { return {a.r * s, a.g * s, a.b * s, a.a * s}; }
V4 of(const Texel& t) { return {t[0], t[1], t[2], t[3]}; }
V4 withRgb(V3 c, float a) { return {c.x, c.y, c.z, a}; }

float fract(float x) { return x - std::floor(x); }
float mixf(float a, float b, float t) { return a + (b - a) * t; }
// e0 and e1 must differ, since their difference is the divisor; outside the two the clamp holds
// the result at 0 or 1.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float stepf(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
// Floored modulo: with a positive y the result stays at or above 0 even for a negative x, as in
// modf_(-1, 3) = 2, where std::fmod gives -1.
float modf_(float x, float y) { return x - y * std::floor(x / y); }

// Colours are premultiplied, so this divides alpha out again: red 0.2 at alpha 0.5 gives 0.4. At
// alpha 0.001 or less the quotient would be meaningless, so the fallback d is returned.
V3 unpm(V4 c, V3 d) {
    return c.a > 1e-3f ? V3{c.r / c.a, c.g / c.a, c.b / c.a} : d;
}
// At the origin there is no direction to measure, so the angle is fixed at 0.
float satan(float y, float x) {
    return std::fabs(x) + std::fabs(y) < 1e-20f ? 0.0f : std::atan2(y, x);
}

Texel sampleAt(const TexelGrid& grid, V2 p) { return grid.sample(p.x, p.y); }

// Central differences of the mask's third channel. They are not divided by the 0.008 between the
// samples, so callers use the direction and normalize it. The gradient points towards higher
// values; callers negate it to face out of the body.
V2 edgeGradient(const TexelGrid& mask, V2 q) {
    constexpr float d = 0.004f;
    return {sampleAt(mask, {q.x + d, q.y})[2] - sampleAt(mask, {q.x - d, q.y})[2],
            sampleAt(mask, {q.x, q.y + d})[2] - sampleAt(mask, {q.x, q.y - d})[2]};
}

}  // namespace

// The order of the sixteen floats is the storage format of the pool. fromTexels reads the same
// order, so a field moved here has to move there too.
std::array<Texel, 4> Piece::texels() const {
    return {Texel{x, y, vx, vy}, Texel{life, gravity, angle, spin},
            Texel{size, phase, spawned, lifeScale}, Texel{z, zVel, tilt, tiltSpeed}};
}

Piece Piece::fromTexels(const Texel& s0, const Texel& s1, const Texel& s2, const Texel& s3) {
    Piece p;
    p.x = s0[0], p.y = s0[1], p.vx = s0[2], p.vy = s0[3];
    p.life = s1[0], p.gravity = s1[1], p.angle = s1[2], p.spin = s1[3];
    p.size = s2[0], p.phase = s2[1], p.spawned = s2[2], p.lifeScale = s2[3];
    p.z = s3[0], p.zVel = s3[1], p.tilt = s3[2], p.tiltSpeed = s3[3];
    return p;
}

// Each plane must hold at least 96 x 4 = 384 floats. Piece i starts at float 4i in all four
// planes, so piece 5 is read from floats 20 to 23 of each.
std::vector<Piece> piecesFrom(const std::array<std::vector<float>, 4>& state) {
    std::vector<Piece> pieces(kPieces);
    auto texel = [&](int k, int i) {
        const float* p = &state[k][static_cast<size_t>(i) * 4];
        return Texel{p[0], p[1], p[2], p[3]};
    };
    for (int i = 0; i < kPieces; ++i)
        pieces[i] = Piece::fromTexels(texel(0, i), texel(1, i), texel(2, i), texel(3, i));
    return pieces;
}

// Slots without a piece stay zero. Zero life means dead, so simulate treats such a slot as free to
// spawn; pieces beyond the pool's size are dropped.
std::array<std::vector<float>, 4> stateFrom(const std::vector<Piece>& pieces) {
    std::array<std::vector<float>, 4> state;
    for (auto& s : state) s.assign(kPieces * 4, 0.0f);
    for (int i = 0; i < kPieces && i < static_cast<int>(pieces.size()); ++i) {
        const auto t = pieces[i].texels();
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 4; ++c) state[k][static_cast<size_t>(i) * 4 + c] = t[k][c];
    }
    return state;
}

// A repeatable pseudo-random fraction: the same pair gives the same number, so callers vary the
// arguments to get independent draws. The order of the arguments matters, and hash(0, 0) is
// exactly 0.
float hash(float x, float y) {
    float px = fract(x * 123.34f);
    float py = fract(y * 456.21f);
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return fract(px * py);
}

// Life runs from 1 down to 0, and the branch is chosen by its value on entry. A piece that dies in
// this call can therefore respawn in the next one at the earliest.
Piece simulate(const Piece& in, int i, const SimInputs& s) {
    const DebrisMaterial& m = s.material;
    const float mCollide = m.mCollide * s.collide;
    const float fi = static_cast<float>(i);
    Piece p = in;
    // A zeroed slot has no lifetime factor yet; 1 stands in, because the ageing below divides by
    // it.
    p.lifeScale = in.lifeScale > 0.1f ? in.lifeScale : 1.0f;
    // The flag is 1 only in the result of the step that spawns the piece, so it has to be cleared
    // before either branch runs.
    p.spawned = 0.0f;
    const float sizeMid = 0.5f * (m.mSizeMin + m.mSizeMax);

    if (p.life > 0.0f) {
        // The drag time grows with size relative to the material's middle size: twice the middle
        // size keeps its speed twice as long, within the limits 0.35 and 2.8.
        const float tau = m.mTau * std::clamp(p.size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
        const float k = std::exp(-s.dt / tau);
        // g is the terminal velocity, and both speed and position follow the exact solution of
        // linear drag, so a long dt stays stable. With tau 0.5, gravity 1 and dt 0.5 from rest: g
        // = -0.5, k = 0.368, speed -0.316, and the piece falls by 0.092.
        const V2 g{0.0f, -p.gravity * tau};
        const V2 u{p.vx, p.vy};
        V2 vel = g + (u - g) * k;
        V2 pos = V2{p.x, p.y} + g * s.dt + (u - g) * (tau * (1.0f - k));

        // A random walk: scaling by the square root of dt keeps its spread over a second about the
        // same at any step length. The seed must change between steps, or a piece is pushed the
        // same way each time. Since pos is already computed, the kick moves the piece from the
        // next step on.
        vel = vel + (V2{hash(fi, s.seed), hash(s.seed, fi + 5.0f)} - V2{0.5f, 0.5f}) *
                        (m.mTurb * std::sqrt(s.dt) * 4.0f) * V2{1.0f / s.aspect, 1.0f};

        // A young piece is exempt, so it can leave the edge it was born on. The age here leaves
        // out lifeScale: the 0.08 is reached after 0.048 s at a factor of 0.6 and after 0.112 s at
        // 1.4. Pieces far from the picture plane in depth pass the body freely.
        if (mCollide > 0.0f && (1.0f - p.life) * m.mLife > 0.08f && std::fabs(p.z) < 0.28f) {
            const Texel F = sampleAt(*s.mask, pos);
            if (F[0] > 0.5f) {
                const V2 gn = edgeGradient(*s.mask, pos);
                // Positions are fractions of width and height. Normals and speeds are converted to
                // units of the height first, as a bounce computed in stretched coordinates would
                // leave at the wrong angle.
                const V2 gP{gn.x / s.aspect, gn.y};
                if (length(gP) > 1e-6f) {
                    const V2 n = gP * (-1.0f / length(gP));
                    const V2 vP{vel.x * s.aspect, vel.y};
                    const Texel body = sampleAt(*s.physics, pos);
                    const V2 bP{body[0] * 1.6f * s.aspect, body[1] * 1.6f};
                    // The bounce is worked out relative to the moving body, so the body can strike
                    // a resting piece. If the body moves at 1 along n and r is 0.5, vn is -1 and
                    // the piece leaves at 1 + 0.5 = 1.5. A piece that is already moving away keeps
                    // its velocity.
                    V2 vr = vP - bP;
                    const float vn = dot(vr, n);
                    if (vn < 0.0f) {
                        const V2 vt = vr - n * vn;
                        const float r = m.mRest * mCollide;
                        const float fr = m.mFric * mCollide;
                        vr = n * (-r * vn) + vt * (1.0f - fr);
                        p.spin += (vt.x * n.y - vt.y * n.x) * 40.0f * fr;
                        p.tiltSpeed += std::fabs(vn) * 6.0f * fr;
                        vel = {(bP + vr).x / s.aspect, (bP + vr).y};
                    }
                    // The piece is moved out along the normal even when it was not approaching, so
                    // it cannot stay stuck inside. A second channel of 0.9 at full collision gives
                    // 0.4 x 0.03 + 0.004 = 0.016 of the height.
                    const float push = (std::max((F[1] - 0.5f) * 0.03f, 0.0f) + 0.004f) * mCollide;
                    pos = pos + V2{n.x / s.aspect, n.y} * push;
                }
            }
        }

        // Only pieces that really fall land; those with a gravity of 0.05 or less, negative
        // included, ignore the floor.
        if (s.ground > 0.5f && mCollide > 0.0f && p.gravity > 0.05f) {
            const float fy = 0.03f + p.size * 0.5f;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0f) {
                    vel.y = -vel.y * m.mRest;
                    // A slow rebound is cut to zero so that the piece comes to rest: at a
                    // restitution of 0.3, an impact at 0.15 would rebound at 0.045 and stops
                    // instead.
                    if (vel.y < 0.06f) vel.y = 0.0f;
                    vel.x *= 1.0f - m.mFric * 0.7f;
                    p.spin *= 0.4f;
                    p.tiltSpeed *= 0.3f;
                }
                vel.x *= std::exp(-s.dt * 6.0f * m.mFric);
                // Turns the piece a quarter of the way to the nearest multiple of pi, where it
                // lies flat. A tilt of 4.0 rounds to 3.14 and becomes about 3.79 after one step.
                p.tilt = mixf(p.tilt, std::floor(p.tilt / 3.14159f + 0.5f) * 3.14159f, 0.25f);
            }
        }

        // The side walls reflect outward movement only, so a piece already heading back in is not
        // turned around again. Without collision, pieces leave and are removed by the bounds test
        // below.
        if (mCollide > 0.0f) {
            if (pos.x < 0.0f && vel.x < 0.0f) {
                pos.x = 0.0f;
                vel.x = -vel.x * m.mRest;
            }
            if (pos.x > 1.0f && vel.x > 0.0f) {
                pos.x = 1.0f;
                vel.x = -vel.x * m.mRest;
            }
        }

        p.zVel *= k;
        // The lower limit keeps the piece in front of the camera in drawPixel, whose distance is 2
        // + z; negative z is nearer to the viewer.
        p.z = std::clamp(p.z + p.zVel * s.dt, -1.1f, 3.0f);
        p.angle += p.spin * s.dt;
        p.spin *= std::exp(-s.dt / 1.5f);
        p.tilt += p.tiltSpeed * s.dt;
        p.tiltSpeed *= std::exp(-s.dt / 2.0f);

        p.life -= s.dt / (m.mLife * p.lifeScale);
        // The limit is wider at the top, which leaves a piece thrown above the picture room to
        // fall back in.
        if (pos.x < -0.2f || pos.x > 1.2f || pos.y < -0.2f || pos.y > 1.35f) p.life = 0.0f;
        p.x = pos.x, p.y = pos.y, p.vx = vel.x, p.vy = vel.y;
    } else if (hash(fi, s.seed) < std::min(s.amount * 0.6f * m.mSpawn, 0.95f)) {
        // The spawn chance is per call, whatever dt is: amount 0.5 with mSpawn 1 gives 0.3. A
        // chosen slot then tries up to 24 random points and takes the first that fits; if none
        // does, it stays dead until a later call.
        for (int kc = 0; kc < 24; ++kc) {
            const float fk = static_cast<float>(kc);
            const V2 c{hash(fi * 1.37f + fk, s.seed * 1.1f),
                       hash(fk * 2.11f + fi, s.seed * 1.7f + 3.0f)};
            const Texel body = sampleAt(*s.physics, c);
            const V2 bv{body[0] * 1.6f, body[1] * 1.6f};
            const float spd = length(bv * V2{s.aspect, 1.0f});
            // Peaks at 1 where the mask's third channel is 0.5 and falls to 0 at 0 and 1. The 0.35
            // limit below therefore accepts values from 0.175 to 0.825, a band along the outline.
            const float edge = 1.0f - std::fabs(sampleAt(*s.mask, c)[2] - 0.5f) * 2.0f;
            const float mot = s.useMotion ? sampleAt(*s.motion, c)[0] : 1.0f;
            if (edge < 0.35f || mot < 0.3f || sampleAt(*s.effect, c)[3] < 0.6f) continue;
            const V2 gn = edgeGradient(*s.mask, c);
            const V2 nout = length(gn) > 1e-5f ? gn * (-1.0f / length(gn)) : V2{};
            // Where the body hardly moves, a point is accepted only as a drip from an edge facing
            // down. The draw against 0.25 depends on the piece and the seed, not on the candidate,
            // so once it fails, every drip point of this call is refused.
            const bool drip = m.mDrip > 0.0f && nout.y < -0.55f && spd < 0.15f;
            if (spd < 0.15f && !drip) continue;
            if (drip && hash(fi + 3.0f, s.seed * 2.3f) > 0.25f) continue;

            const float hx = hash(fi, s.seed + 7.0f), hy = hash(fi + 9.0f, s.seed),
                        hz = hash(s.seed, fi * 3.0f), hw = hash(s.seed * 0.7f, fi + 11.0f);
            const float strong = smoothstep(0.15f, 1.2f, spd);
            // The share of the body's velocity that the piece takes along. It is kept apart
            // because the size correction further down must act only on the rest of the velocity.
            const V2 B = bv * (m.mInherit * s.inertia);
            p.x = c.x, p.y = c.y;
            p.z = 0.0f, p.life = 1.0f, p.angle = 0.0f, p.tilt = 0.0f;
            V2 vel = drip ? V2{0.0f, -0.05f}
                          : B +
                                nout * (m.mPop * (0.6f + 0.8f * hz) * (0.5f + strong)) *
                                    V2{1.0f / s.aspect, 1.0f} * s.inertia +
                                (V2{hx, hy} - V2{0.5f, 0.5f}) * V2{0.14f / s.aspect, 0.14f} *
                                    (0.5f + strong);
            p.zVel = drip ? 0.0f
                          : (hw - 0.5f) * 2.0f * (m.mPop * 1.8f + 0.15f) * (0.4f + strong) *
                                s.inertia;
            // An mG from 0 up to 0.5 is not used as a value: it selects a light fall of 0.02 to
            // 0.14. Other values, negative ones included, are varied by 20 percent either way.
            p.gravity = (m.mG >= 0.0f && m.mG < 0.5f) ? 0.02f + 0.12f * hx
                                                      : m.mG * (0.8f + 0.4f * hx);
            p.spin = (hy - 0.5f) * 2.0f * m.mSpin * (0.5f + strong);
            p.tiltSpeed = (hz - 0.5f) * 2.0f * (m.mSpin * 1.2f + 0.4f) * (0.4f + strong);
            // The sign of mSizeBy decides whether fast spots throw large or small pieces, its
            // magnitude how strongly. The exponential then spreads sizes by a factor of about 0.39
            // to 2.59, and the clamp bounds the outliers.
            const float target = m.mSizeBy >= 0.0f ? m.mSizeMax : m.mSizeMin;
            float size = mixf(sizeMid, target, strong * std::fabs(m.mSizeBy)) * (0.65f + 0.7f * hz);
            size *= std::exp((hw - 0.5f) * 1.9f);
            p.size = std::clamp(size, m.mSizeMin * 0.4f, m.mSizeMax * 2.0f);
            const float massK = std::clamp(p.size / std::max(sizeMid, 1e-4f), 0.4f, 2.5f);
            // Larger pieces pop off more slowly: at 2.25 times the middle size the added velocity
            // is divided by 1.5. The inherited part is only varied by 0.7 to 1.3, and a drip keeps
            // its fixed speed.
            if (!drip) vel = (vel - B) * (1.0f / std::sqrt(massK)) + B * (0.7f + 0.6f * fract(hy * 5.3f));
            p.vx = vel.x, p.vy = vel.y;
            p.lifeScale = 0.6f + 0.8f * fract(hx * 7.31f + hw);
            p.phase = hx * 97.0f;
            p.spawned = 1.0f;
            break;
        }
    }
    p.life = std::max(p.life, 0.0f);
    return p;
}

// Samples at texel centres over a square reaching one piece size to each side: column 0 lies at
// -0.969 and column 31 at +0.969. Dividing x by the aspect keeps the square undistorted on screen,
// and drawPixel maps -1 to 1 back onto the tile.
TexelGrid captureTile(const Piece& piece, const TexelGrid& effect, float aspect) {
    TexelGrid tile(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float lx = (x + 0.5f) / 32.0f * 2.0f - 1.0f;
            const float ly = (y + 0.5f) / 32.0f * 2.0f - 1.0f;
            tile.set(x, y, effect.sample(piece.x + lx * piece.size / aspect,
                                         piece.y + ly * piece.size));
        }
    return tile;
}

// Works in units of the picture's height and expects premultiplied colour. Pieces are layered in
// index order, not by depth, so a later slot covers an earlier one in the same layer.
Texel drawPixel(float u, float v, const std::vector<Piece>& pieces, const DrawInputs& in) {
    const DebrisMaterial& m = in.material;
    const float aspect = in.aspect;
    const V4 f = of(in.effect->sample(u, v));
    const V2 P{u * aspect, v};
    const V2 mid{aspect * 0.5f, 0.5f};
    constexpr float DCAM = 2.0f;
    const V3 Lk{-0.4472f, 0.6202f, 0.6202f};
    V4 front, back;
    V3 glowF, glowB;
    float floorShadow = 0.0f;
    const bool shiny = m.mShape == 1 || m.mShape == 8;

    // Tiles lie in 12 columns and 8 rows, which makes the 96 slots: piece 29 is in column 5, row
    // 2.
    auto atlas = [&](int i, V2 q) {
        const float tx = static_cast<float>(i % 12), ty = static_cast<float>(i / 12);
        return of(in.atlas->sample((tx + q.x) / 12.0f, (ty + q.y) / 8.0f));
    };
    auto fx = [&](float x, float y) { return of(in.effect->sample(x, y)); };

    for (int i = 0; i < static_cast<int>(pieces.size()) && i < kPieces; ++i) {
        const Piece& pc = pieces[i];
        // Perspective about the centre of the picture: z = 2 halves a piece and its distance from
        // the centre, z = -1 doubles both. The lower bound stops the divisor from reaching zero.
        const float persp = DCAM / std::max(DCAM + pc.z, 0.35f);
        const V2 cp = mid + (V2{pc.x * aspect, pc.y} - mid) * persp;
        const V2 vP = V2{pc.vx * aspect, pc.vy} * persp;
        const float spd = length(vP);
        const float sz0 = pc.size * persp;
        // A radius around the piece, with room for stretch, growth, flutter and motion blur.
        // Pixels beyond it are skipped, so a form that reaches further has to be allowed for here
        // or it is cut off.
        const float ext = sz0 * (1.0f + m.mStretch * spd * 8.0f) * (1.0f + m.mExpand) * 1.7f +
                          m.mFlutA * 0.2f + spd * in.lastDt * 1.5f;
        const V2 dp0 = P - cp;
        const float hgt = pc.y - 0.03f;
        // This comes before the distance test because the shadow lies on the floor, possibly
        // outside the piece's radius. Taking the maximum instead of a sum keeps overlapping
        // shadows at 0.5 or less.
        if (hgt < 0.2f && v < 0.08f) {
            const V2 sp{P.x - cp.x, (P.y - 0.03f) * 5.0f};
            floorShadow = std::max(floorShadow, std::exp(-dot(sp, sp) / std::max(sz0 * sz0 * 2.0f, 1e-6f)) *
                                                    std::exp(-std::max(hgt, 0.0f) * 12.0f) *
                                                    stepf(0.001f, pc.life) * 0.5f);
        }
        if (dot(dp0, dp0) > ext * ext || pc.life <= 0.0f) continue;

        const float age = (1.0f - pc.life) * m.mLife;
        const float ph = pc.phase;
        // Rises from 0 at half life to 1 at death, and drives the growth and the softening of a
        // dying piece.
        const float endB = 1.0f - smoothstep(0.0f, 0.5f, pc.life);
        const float sz = sz0 * (1.0f + m.mExpand * (1.0f - pc.life)) * (1.0f + 0.35f * endB);
        V2 dp = dp0 - V2{m.mFlutA / std::max(m.mFlutW, 1e-3f) * std::sin(m.mFlutW * age + ph), 0.0f} * persp;
        const float blurLen = spd * in.lastDt * 0.5f / std::max(sz, 1e-4f);
        if (spd > 1e-4f && m.mShape != 3 && m.mShape != 6) {
            const V2 e = vP * (1.0f / spd);
            // Shrinking the offset along the motion lengthens the piece: a blurLen of 1 makes it
            // twice as long. Shapes 3 and 6 are left out because they add blurLen to their own
            // length.
            dp = dp - e * (dot(dp, e) * (1.0f - 1.0f / (1.0f + blurLen)));
        }
        // Snaps the centre to a grid with cells of the piece's size: 0.037 with cells of 0.01
        // becomes 0.035. The offset is computed afresh, so flutter and blur do not apply.
        if (m.mQuant > 0.5f) {
            const float q = std::max(sz, 0.004f);
            dp = P - V2{(std::floor(cp.x / q) + 0.5f) * q, (std::floor(cp.y / q) + 0.5f) * q};
        }
        const float ang = pc.angle + (m.mFlutW > 0.0f ? 0.7f * std::sin(m.mFlutW * age + ph * 1.3f) : 0.0f);
        const float tiltP = pc.tilt + (m.mFlutW > 0.0f ? 0.9f * std::sin(m.mFlutW * 0.7f * age + ph) : 0.0f);
        const float ct = std::cos(tiltP);
        // A tilted piece looks narrower, but never below this fraction, which keeps it visible
        // edge-on and the division by fore finite.
        const float fore = std::max(std::fabs(ct), m.mShape == 2 ? 0.38f : 0.2f);
        const float ca = std::cos(ang), sa = std::sin(ang);
        const V2 l = V2{ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y} * (1.0f / sz);
        const V2 lf{l.x / fore, l.y};
        V3 n = normalize(V3{ca * std::sin(tiltP), sa * std::sin(tiltP), ct});
        float dif = std::fabs(dot(n, Lk));
        float backside = ct < 0.0f ? 0.62f : 1.0f;
        const V4 envS = fx(u + 0.05f / aspect, v) + fx(u - 0.05f / aspect, v) + fx(u, v + 0.05f) +
                        fx(u, v - 0.05f);
        const V3 env = unpm(envS * 0.25f, V3{}) * std::min(envS.a * 0.25f + 0.15f, 1.0f);

        // The margin keeps reads inside the piece's own tile: for a tile of 32 texels, 0.02 is
        // 0.64 of a texel, more than the half that a linear read reaches across.
        const V2 tuv{std::clamp(lf.x * 0.5f + 0.5f, 0.02f, 0.98f),
                     std::clamp(lf.y * 0.5f + 0.5f, 0.02f, 0.98f)};
        const V4 centre = atlas(i, {0.5f, 0.5f});
        // Each shape sets its coverage mm and colour c, and where needed the share that glows and
        // the darkening towards the rim.
        float mm = 0.0f, emissive = 0.0f, thick = 0.0f;
        V4 c;
        switch (m.mShape) {
            case 0: {
                const float th = satan(lf.y, lf.x);
                const float rr = 0.72f + 0.14f * std::sin(3.0f * th + ph) + 0.08f * std::sin(5.0f * th + 1.7f * ph);
                const float r = length(lf);
                mm = 1.0f - smoothstep(rr - 0.06f, rr, r);
                thick = smoothstep(rr - 0.12f - (1.0f - fore) * 0.25f, rr - 0.04f, r) * 0.35f;
                c = atlas(i, tuv);
                break;
            }
            case 1: {
                // Gives 3, 4 or 5 sides. rp is the outline of a regular polygon in polar form: 1
                // at the corners and cos(pi / nn) at the middle of a side, which is 0.707 for a
                // square.
                const float nn = 3.0f + std::floor(fract(ph * 0.37f) * 3.0f);
                const float th = satan(lf.y, lf.x) + ph;
                const float rp = std::cos(3.14159f / nn) / std::cos(modf_(th, 6.28318f / nn) - 3.14159f / nn);
                const float r = length(lf);
                mm = 1.0f - smoothstep(0.82f * rp - 0.03f, 0.82f * rp, r);
                thick = smoothstep(0.82f * rp - 0.1f - (1.0f - fore) * 0.35f, 0.82f * rp - 0.02f, r);
                c = atlas(i, tuv);
                const float add = 0.3f * thick * c.a;
                c.r += add, c.g += add, c.b += add;
                break;
            }
            case 2: {
                const float w = 0.42f * std::pow(std::max(1.0f - lf.y * lf.y, 0.0f), 0.7f);
                mm = (1.0f - smoothstep(w - 0.05f, w, std::fabs(lf.x))) * stepf(std::fabs(lf.y), 1.0f);
                thick = smoothstep(w - 0.1f, w - 0.02f, std::fabs(lf.x)) * 0.25f;
                c = atlas(i, tuv);
                const float shade = 0.85f + 0.3f * smoothstep(-0.4f, 0.4f, lf.x);
                const float rib = std::exp(-90.0f * lf.x * lf.x) * c.a;
                c.r = c.r * shade + 0.12f * rib;
                c.g = c.g * shade + 0.14f * rib;
                c.b = c.b * shade + 0.05f * rib;
                break;
            }
            case 3: {
                const V2 e = spd > 1e-4f ? vP * (1.0f / spd) : V2{0.0f, -1.0f};
                V2 q = V2{dot(dp, e), e.x * dp.y - e.y * dp.x} * (1.0f / sz);
                q.x /= 1.0f + m.mStretch * spd * 8.0f + blurLen;
                const float r = length(q);
                mm = 1.0f - smoothstep(0.85f, 1.0f, r);
                const V3 body = unpm(centre, V3{0.6f, 0.6f, 0.6f});
                // The normal of a sphere seen from the front, with the radius scaled by 0.9 (0.81
                // is its square), so the rim still faces the viewer a little. The rim takes more
                // of the surroundings' colour.
                const V3 nd{0.9f * q.x, 0.9f * q.y, std::sqrt(std::max(1.0f - 0.81f * dot(q, q), 0.0f))};
                const float fr = std::pow(1.0f - nd.z, 3.0f);
                V3 col = mix(body * 1.05f + 0.08f, env + body * 0.6f + 0.25f, fr);
                const float highlight =
                    std::pow(std::max(reflect(Lk * -1.0f, nd).z, 0.0f), 50.0f) * 1.6f;
                col = col + highlight;
                c = withRgb(col, 0.85f + 0.15f * fr);
                n = nd, dif = 1.0f, backside = 1.0f;
                break;
            }
            case 4: {
                const float rot = age * (0.6f + 0.4f * fract(ph));
                const V2 o1 = V2{std::cos(ph + rot), std::sin(ph + rot)} * 0.45f;
                const V2 o2 = V2{std::cos(1.7f * ph - rot), std::sin(1.7f * ph - rot)} * 0.4f;
                const float r = length(l), d1 = length(l - o1), d2 = length(l - o2);
                mm = (std::exp(-2.2f * r * r) + 0.7f * std::exp(-3.0f * d1 * d1) + 0.6f * std::exp(-3.5f * d2 * d2)) * 0.32f;
                const V2 q{std::clamp(l.x * 0.15f + 0.5f, 0.02f, 0.98f), std::clamp(l.y * 0.15f + 0.5f, 0.02f, 0.98f)};
                c = withRgb(unpm(atlas(i, q), V3{0.5f, 0.5f, 0.5f}), 1.0f);
                emissive = m.mAdditive;
                break;
            }
            case 5: {
                const float r = length(l);
                const float tw = 0.55f + 0.45f * std::sin(in.ptime * (14.0f + 10.0f * fract(ph)) + 5.0f * ph);
                mm = (std::exp(-14.0f * r * r) + (std::exp(-22.0f * std::fabs(l.x)) * std::exp(-1.5f * l.y * l.y) +
                                                  std::exp(-22.0f * std::fabs(l.y)) * std::exp(-1.5f * l.x * l.x)) * 0.5f) *
                     mixf(1.0f, tw, m.mTwinkle);
                c = withRgb(mix(unpm(centre, V3{1, 1, 1}), V3{1, 1, 1}, 0.35f) * 1.6f, 1.0f);
                emissive = 1.0f;
                break;
            }
            case 6: {
                const V2 e = spd > 1e-4f ? vP * (1.0f / spd) : V2{0.0f, 1.0f};
                const V2 q = V2{dot(dp, e), e.x * dp.y - e.y * dp.x} * (1.0f / sz);
                // The streak is lengthened along the velocity, with its head at 0 to 0.3 and its
                // tail fading out towards -1.
                const float len = 1.0f + m.mStretch * spd * 14.0f + blurLen;
                const float along = std::clamp(q.x / len, -1.0f, 0.3f);
                mm = std::exp(-6.0f * q.y * q.y) * smoothstep(-1.0f, -0.2f, along) *
                     (1.0f - smoothstep(0.0f, 0.3f, q.x / len));
                mm *= mixf(1.0f, 0.7f + 0.3f * std::sin(30.0f * in.ptime + 7.0f * ph), m.mTwinkle);
                const float cool = smoothstep(0.0f, 1.0f, age / std::max(m.mLife, 1e-3f));
                const V3 hot = mix(unpm(centre, V3{1.0f, 0.7f, 0.3f}), V3{1.0f, 0.95f, 0.8f}, 0.4f) * 1.8f;
                c = withRgb(mix(hot, V3{1.0f, 0.35f, 0.08f}, cool * 0.6f), 1.0f);
                emissive = 1.0f;
                break;
            }
            case 7: {
                mm = 1.0f - smoothstep(0.7f, 1.0f, length(l));
                c = withRgb(unpm(centre, V3{0.7f, 0.7f, 0.7f}) * (0.8f + 0.4f * hash(static_cast<float>(i), 3.0f)), 1.0f);
                break;
            }
            default: {
                // The 1/15 s slot, counted modulo 64 so that the hash keeps its fraction.
                const float slot = std::fmod(std::floor(in.ptime * 15.0f), 64.0f);
                // Leaves the piece out for this time slot, so it flickers; the continue goes on to
                // the next piece, not just out of the switch.
                if (hash(static_cast<float>(i), slot) < 0.18f) continue;
                const V2 lq = dp * (1.0f / sz);
                const float edge = std::max(std::fabs(lq.x), std::fabs(lq.y));
                mm = edge <= 0.7f ? 1.0f : 0.0f;
                thick = edge >= 0.55f ? 0.4f : 0.0f;
                c = atlas(i, {std::clamp(lq.x * 0.5f + 0.5f, 0.02f, 0.98f), std::clamp(lq.y * 0.5f + 0.5f, 0.02f, 0.98f)});
                break;
            }
        }

        // Lighting is done on colour without alpha, limited to 1 and multiplied by alpha again.
        // Mostly glowing pieces and shape 3 skip it, as they bring their finished colour.
        if (emissive < 0.5f && m.mShape != 3) {
            const V3 alb = unpm(c, V3{0.5f, 0.5f, 0.5f});
            const float nearFloor = std::exp(-std::max(pc.y - 0.03f, 0.0f) * 10.0f);
            const V3 floorBounce = unpm(fx(u, 0.04f), env) * (0.25f * nearFloor);
            V3 col = alb * ((0.34f + 0.8f * dif) * backside) + env * alb * 0.45f + floorBounce * alb;
            col = mix(col, col * 0.55f, thick);
            if (shiny) col = col + std::pow(std::max(reflect(Lk * -1.0f, n).z, 0.0f), 40.0f) * 0.8f;
            c = withRgb(minV(col, 1.0f) * c.a, c.a);
        }
        const float variety = 0.72f + 0.56f * fract(ph * 3.17f);
        c.r *= variety, c.g *= variety, c.b *= variety;
        // Growing thins the piece by its area: with mExpand 1 at half life, coverage is divided by
        // 1.5 squared, 2.25.
        if (m.mShape == 4) mm /= std::pow(1.0f + m.mExpand * (1.0f - pc.life), 2.0f);
        if (m.mShape == 5) mm += 0.18f / (1.0f + 10.0f * dot(l, l));
        const float rb = length(lf);
        const float blob = std::exp(-1.6f * rb * rb) * 0.85f;
        // Towards death the sharp form turns into a soft round blob, and coverage drops to 15
        // percent.
        mm = mixf(mm, std::min(mm, blob) + blob * 0.35f, endB) * (1.0f - 0.85f * endB);
        const float dof = std::clamp(std::fabs(pc.z) * 0.35f, 0.0f, 0.6f);
        mm *= 1.0f - dof * 0.35f;
        if (pc.z > 0.0f) {
            const float dim = 1.0f - std::clamp(pc.z * 0.18f, 0.0f, 0.45f);
            c.r *= dim, c.g *= dim, c.b *= dim;
        }
        mm *= smoothstep(0.0f, 0.3f, pc.life) / (1.0f + blurLen * 0.3f);
        if (mm <= 0.001f) continue;
        // Pieces spawn at z = 0, so they begin behind the effect and come to the front only once
        // they have drifted nearer than -0.05.
        const bool isFront = pc.z < -0.05f;
        // The glowing share is summed as light and taken out of the layered colour. A fully
        // emissive piece is left with zero alpha and hides nothing.
        if (emissive > 0.0f) {
            V3& glow = isFront ? glowF : glowB;
            glow = glow + c.rgb() * (mm * emissive);
            c = c * (1.0f - emissive);
        }
        c = c * mm;
        V4& layer = isFront ? front : back;
        layer = c + layer * (1.0f - c.a);
    }
    // The glow gets its brightest channel, limited to 1, as alpha, so that it can be layered like
    // the rest.
    auto glowOf = [](V3 g) {
        return V4{g.x, g.y, g.z, std::clamp(std::max(g.x, std::max(g.y, g.z)), 0.0f, 1.0f)};
    };
    // From back to front: rear pieces with their glow over them, the floor shadow beneath both,
    // the effect on top, then the front pieces with their glow. Each step adds the lower layer
    // through the alpha still open.
    V4 behind = back + glowOf(glowB) * (1.0f - back.a);
    behind = behind + V4{0, 0, 0, floorShadow} * (1.0f - behind.a);
    const V4 res = f + behind * (1.0f - f.a);
    const V4 infront = front + glowOf(glowF) * (1.0f - front.a);
    V4 o = infront + res * (1.0f - infront.a);
    o.a = std::clamp(o.a, 0.0f, 1.0f);
    // Glow and brightness variation can push colour above alpha, so each channel is limited to
    // alpha, which keeps the result valid premultiplied colour.
    return {std::clamp(o.r, 0.0f, o.a), std::clamp(o.g, 0.0f, o.a), std::clamp(o.b, 0.0f, o.a), o.a};
}

}  // namespace kx::model::debris
