// The debris simulation on real GL: every frame of a piece is checked against the CPU model run
// on the state the GPU held before it (read back), and the runs are checked for what the
// materials are for: pieces come to rest on the floor, pass through or bounce off the body,
// rise or fall, and are born only where the body moves near its silhouette.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "debris/debris.h"
#include "debris/debris_materials.h"
#include "debris/debris_simulation.h"
#include "debris/debris_state.h"
#include "glsl/debris/debris_sim.frag.glsl.h"
#include "ffgl/screen_quad.h"
#include "models/debris_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace kx::test {
namespace {

using model::TexelGrid;
using model::debris::Piece;
using model::debris::SimInputs;

constexpr int kW = 64;  // field and picture size of the fixtures: 16:9
constexpr int kH = 36;
constexpr float kAspect = 16.0f / 9.0f;
constexpr float kDt = 1.0f / 60.0f;

enum Row { kFragment, kSolid, kLeaf, kWater, kViscous, kGas, kLight, kSparks, kSand, kDigital };

// The model against the GPU, per value: both run in float, with their own exp, sin and sqrt;
// positions and velocities stay below about 10.
constexpr float kTolerance = 2e-5f;

bool near(float a, float b) {
    return std::fabs(a - b) <= kTolerance * std::max(1.0f, std::fabs(b));
}

std::string differences(const Piece& gpu, const Piece& model) {
    const auto g = gpu.texels(), m = model.texels();
    const char* names[4][4] = {{"x", "y", "vx", "vy"},
                               {"life", "gravity", "angle", "spin"},
                               {"size", "phase", "spawned", "lifeScale"},
                               {"z", "zVel", "tilt", "tiltSpeed"}};
    std::string out;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            if (!near(g[k][c], m[k][c]))
                out += std::string(" ") + names[k][c] + " gpu " + std::to_string(g[k][c]) +
                       " model " + std::to_string(m[k][c]);
    return out;
}

TexelGrid uniformGrid(float r, float g, float b, float a) {
    TexelGrid grid(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) grid.set(x, y, {r, g, b, a});
    return grid;
}

float smoothStep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A subject disc centred in the picture, radius 0.3 picture heights: r inside, g a soft copy,
// b the wide blur whose slope gives the outward normal.
TexelGrid discMask() {
    TexelGrid grid(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float px = ((x + 0.5f) / kW - 0.5f) * kAspect, py = (y + 0.5f) / kH - 0.5f;
            const float r = std::hypot(px, py);
            grid.set(x, y,
                     {r < 0.3f ? 1.0f : 0.0f, 1.0f - smoothStep(0.25f, 0.35f, r),
                      1.0f - smoothStep(0.1f, 0.5f, r), 0.5f});
        }
    return grid;
}

class DebrisSimTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(state_.create());
        ASSERT_TRUE(sim_.compile(glsl::debris_debris_sim_frag_glsl));
        world(uniformGrid(0, 0, 0, 0), uniformGrid(0, 0, 0, 1), uniformGrid(0, 0, 0, 0),
              uniformGrid(0, 0, 0, 1));
    }
    void TearDown() override {
        sim_.release();
        state_.release();
        quad_.Release();
        deleteTextures();
    }

    // The fields and the effect picture the pieces live in.
    void world(TexelGrid mask, TexelGrid physics, TexelGrid motion, TexelGrid effect) {
        deleteTextures();
        mask_ = std::move(mask);
        physics_ = std::move(physics);
        motion_ = std::move(motion);
        effect_ = std::move(effect);
        textures_ = {makeTexture(kW, kH, mask_.rgba), makeTexture(kW, kH, physics_.rgba),
                     makeTexture(kW, kH, motion_.rgba), makeTexture(kW, kH, effect_.rgba)};
    }

    SimInputs inputs(int row) const {
        SimInputs in;
        in.mask = &mask_;
        in.physics = &physics_;
        in.motion = &motion_;
        in.effect = &effect_;
        in.dt = kDt;
        in.aspect = kAspect;
        in.material = debrisMaterial(row);
        return in;
    }

    void upload(const std::vector<Piece>& pieces) {
        std::vector<Piece> all(kDebrisPieces);
        std::copy(pieces.begin(), pieces.end(), all.begin());
        const auto state = model::debris::stateFrom(all);
        for (int k = 0; k < 4; ++k)
            uploadTexture(state_.current(k).GetTextureID(), kDebrisPieces, 1, state[k]);
    }

    std::vector<Piece> current() const {
        std::array<std::vector<float>, 4> state;
        for (int k = 0; k < 4; ++k) state[k] = readTarget(state_.current(k));
        return model::debris::piecesFrom(state);
    }

    // One GPU frame; then every piece is compared with the model stepped from the state before.
    std::vector<Piece> step(const SimInputs& in, bool compare = true) {
        const std::vector<Piece> before = current();
        DebrisSimInputs gpu;
        gpu.mask = textures_[0];
        gpu.physics = textures_[1];
        gpu.motion = textures_[2];
        gpu.effect = textures_[3];
        gpu.useMotion = in.useMotion;
        gpu.dt = in.dt;
        gpu.amount = in.amount;
        gpu.inertia = in.inertia;
        gpu.seed = in.seed;
        gpu.aspect = in.aspect;
        gpu.collide = in.collide;
        gpu.ground = in.ground;
        gpu.material = &in.material;
        sim_.run(quad_, gpu, state_);
        state_.flip();
        std::vector<Piece> after = current();
        if (compare)
            for (int i = 0; i < kDebrisPieces; ++i) {
                const Piece expected = model::debris::simulate(before[i], i, in);
                const std::string diff = differences(after[i], expected);
                EXPECT_TRUE(diff.empty()) << "piece " << i << ":" << diff;
            }
        return after;
    }

    static Piece falling(float x, float y, float gravity, float size) {
        Piece p;
        p.x = x, p.y = y, p.life = 1.0f, p.gravity = gravity, p.size = size;
        p.lifeScale = 20.0f;  // lives long enough to come to rest
        p.phase = 3.0f;
        return p;
    }

    DebrisState state_;

private:
    void deleteTextures() {
        for (GLuint t : textures_)
            if (t) glDeleteTextures(1, &t);
        textures_ = {0, 0, 0, 0};
    }

    ffglex::ScreenQuad quad_;
    DebrisSimulation sim_;
    TexelGrid mask_, physics_, motion_, effect_;
    std::array<GLuint, 4> textures_{};
};

TEST_F(DebrisSimTest, ANewStateHoldsNoLivePiece) {
    for (const Piece& p : current()) {
        const auto t = p.texels();
        for (const auto& texel : t)
            for (float v : texel) EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(DebrisSimTest, OnTheFloorAPieceSettlesAndLiesDownFlat) {
    struct Case {
        const char* name;
        int row;
        float gravity;
        float startY;
    };
    // Fragments fall slowly (their light gravity against strong drag): they start lower.
    const Case cases[] = {{"Solid", kSolid, 4.9f, 0.45f},
                          {"Sparks", kSparks, 2.2f, 0.45f},
                          {"Sand Dust", kSand, 4.9f, 0.45f},
                          {"Digital", kDigital, 3.0f, 0.45f},
                          {"Fragment", kFragment, 0.12f, 0.12f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DebrisMaterial& m = debrisMaterial(c.row);
        const float size = 0.5f * (m.mSizeMin + m.mSizeMax);
        Piece p = falling(0.5f, c.startY, c.gravity, size);
        p.vx = 0.2f, p.tilt = 1.0f, p.tiltSpeed = 2.0f;
        upload({p});
        const float floorY = 0.03f + size * 0.5f;
        bool settled = false;
        for (int frame = 0; frame < 600; ++frame) {
            const Piece after = step(inputs(c.row))[0];
            ASSERT_GT(after.life, 0.0f);
            ASSERT_GE(after.y, floorY) << "frame " << frame;
            if (after.y == floorY && after.vy != 0.0f) {  // a rebound off the floor
                EXPECT_GE(after.vy, 0.06f) << "frame " << frame;
            }
            if (settled) {
                EXPECT_EQ(after.y, floorY) << "bounced again at frame " << frame;
            }
            settled = settled || (after.y == floorY && after.vy == 0.0f);
        }
        const Piece rest = current()[0];
        EXPECT_TRUE(settled);
        EXPECT_EQ(rest.y, floorY);
        EXPECT_EQ(rest.vy, 0.0f);
        EXPECT_LT(std::fabs(rest.vx), 1e-3f);
        const float nearestFlat = std::round(rest.tilt / 3.14159f) * 3.14159f;
        EXPECT_LT(std::fabs(rest.tilt - nearestFlat), 0.02f) << "tilt " << rest.tilt;
    }
}

TEST_F(DebrisSimTest, WithoutGroundAPieceFallsThroughAndDiesBelowTheFrame) {
    for (float ground : {0.5f, 0.0f}) {
        SCOPED_TRACE(ground);
        upload({falling(0.5f, 0.3f, 4.9f, 0.02f)});
        SimInputs in = inputs(kSolid);
        in.ground = ground;
        float lastY = 1.0f;
        for (int frame = 0; frame < 120; ++frame) {
            const Piece after = step(in)[0];
            if (after.life == 0.0f) {
                EXPECT_LT(after.y, -0.2f);
                EXPECT_GE(lastY, -0.2f);
                break;
            }
            lastY = after.y;
            ASSERT_LT(frame, 119) << "still alive at y " << after.y;
        }
    }
}

// A piece in the body moving inwards, one below the floor line falling, one past the left side
// moving left: with collisions the three are deflected; without them each moves exactly as in
// an empty world with no floor.
TEST_F(DebrisSimTest, CollideSwitchesBodyFloorAndWallsTogether) {
    std::vector<Piece> pieces(3);
    pieces[0] = falling(0.62f, 0.5f, 0.0f, 0.02f);  // inside the disc, right of centre
    pieces[0].vx = -0.4f;
    pieces[0].life = 0.9f;  // old enough to collide
    pieces[1] = falling(0.3f, 0.035f, 2.0f, 0.02f);
    pieces[1].vy = -0.5f;
    pieces[2] = falling(-0.01f, 0.8f, 0.0f, 0.02f);
    pieces[2].vx = -0.3f;

    struct Case {
        const char* name;
        int row;
        float collide;
        bool collides;
    };
    const Case cases[] = {{"Light", kLight, 1.0f, false},
                          {"Solid with Collide 0", kSolid, 0.0f, false},
                          {"Solid", kSolid, 1.0f, true},
                          {"Solid with Collide 0.5", kSolid, 0.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world(discMask(), uniformGrid(0, 0, 0, 1), uniformGrid(0, 0, 0, 0), uniformGrid(0, 0, 0, 1));
        upload(pieces);
        SimInputs in = inputs(c.row);
        in.collide = c.collide;
        const std::vector<Piece> withWorld = step(in);

        world(uniformGrid(0, 0, 0, 0), uniformGrid(0, 0, 0, 1), uniformGrid(0, 0, 0, 0),
              uniformGrid(0, 0, 0, 1));
        upload(pieces);
        SimInputs empty = in;
        empty.ground = 0.0f;
        empty.collide = 0.0f;
        const std::vector<Piece> free = step(empty);
        for (int i = 0; i < 3; ++i) {
            const bool same = withWorld[i].x == free[i].x && withWorld[i].y == free[i].y &&
                              withWorld[i].vx == free[i].vx && withWorld[i].vy == free[i].vy;
            EXPECT_EQ(same, !c.collides) << "piece " << i;
        }
    }
}

// Collide between 0 and 1 scales restitution, friction and the push out of the body together;
// the push is the only change of position in the collision frame, so it halves exactly.
TEST_F(DebrisSimTest, HalfCollideHalvesThePushOutOfTheBody) {
    Piece p = falling(0.62f, 0.5f, 0.0f, 0.02f);
    p.vx = -0.4f, p.life = 0.9f;
    world(discMask(), uniformGrid(0, 0, 0, 1), uniformGrid(0, 0, 0, 0), uniformGrid(0, 0, 0, 1));
    auto xAfter = [&](float collide) {
        upload({p});
        SimInputs in = inputs(kSolid);
        in.collide = collide;
        return step(in)[0].x;
    };
    const float none = xAfter(0.0f), half = xAfter(0.5f), full = xAfter(1.0f);
    EXPECT_GT(full - none, 0.001f);  // pushed outwards (to the right)
    EXPECT_NEAR(half - none, 0.5f * (full - none), 1e-6f);
}

TEST_F(DebrisSimTest, GasRisesAndNeverTouchesTheFloor) {
    Piece p = falling(0.4f, 0.02f, -0.9f, 0.03f);  // starts below the floor line
    upload({p});
    float lastY = p.y;
    for (int frame = 0; frame < 60; ++frame) {
        const Piece after = step(inputs(kGas))[0];
        EXPECT_GT(after.y, lastY) << "frame " << frame;
        lastY = after.y;
    }
}

// Fields in which every candidate place passes: a silhouette edge everywhere (large blur 0.5),
// recent motion, an opaque picture and a fast body.
struct BirthWorld {
    float edgeBlur = 0.5f;
    float motion = 1.0f;
    float alpha = 1.0f;
    float bodySpeed = 0.4f;  // uv/s, to the right
};

class DebrisBirthTest : public DebrisSimTest {
protected:
    void birthWorld(const BirthWorld& w) {
        world(uniformGrid(1, 1, w.edgeBlur, 0.5f), uniformGrid(w.bodySpeed, 0, 0, 1),
              uniformGrid(w.motion, 0, 0, 1), uniformGrid(0.4f * w.alpha, 0.3f * w.alpha, 0.2f * w.alpha, w.alpha));
    }
    // Births over `frames` frames from an all-dead state, a new seed each frame.
    int birthsFromDead(SimInputs in, int frames, bool compare = true) {
        int born = 0;
        for (int f = 0; f < frames; ++f) {
            upload({});
            in.seed = 1.0f + 0.61803f * static_cast<float>(f + 1);
            for (const Piece& p : step(in, compare)) born += p.spawned == 1.0f;
        }
        return born;
    }
};

TEST_F(DebrisBirthTest, PiecesAreBornOnlyWhereEveryConditionHolds) {
    struct Case {
        const char* name;
        BirthWorld world;
        bool useMotion;
        bool births;
    };
    const Case cases[] = {
        {"all conditions", {}, true, true},
        {"no motion anywhere", {0.5f, 0.0f}, true, false},
        {"no motion, motion pass off", {0.5f, 0.0f}, false, true},
        {"inside the body, no edge", {1.0f}, true, false},
        {"outside the body, no edge", {0.0f}, true, false},
        {"translucent picture", {0.5f, 1.0f, 0.5f}, true, false},
        {"slow body, no drips", {0.5f, 1.0f, 1.0f, 0.05f}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        birthWorld(c.world);
        SimInputs in = inputs(kSolid);
        in.useMotion = c.useMotion;
        in.amount = 1.0f;
        const int born = birthsFromDead(in, 4);
        if (c.births)
            EXPECT_GT(born, 100);
        else
            EXPECT_EQ(born, 0);
    }
}

TEST_F(DebrisBirthTest, SandDustAtFullDebrisIsCappedAtNinetyFivePercent) {
    birthWorld({});
    SimInputs in = inputs(kSand);
    in.amount = 1.0f;  // 0.6 x 3 = 1.8 before the cap
    constexpr int kFrames = 20;
    const int born = birthsFromDead(in, kFrames);
    const double rate = double(born) / (kFrames * kDebrisPieces);
    EXPECT_GT(rate, 0.9);
    EXPECT_LT(rate, 0.99);
}

TEST_F(DebrisBirthTest, ABirthDrawsItsValuesFromTheMaterial) {
    birthWorld({});
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(row);
        SimInputs in = inputs(row);
        in.amount = 0.8f;
        in.inertia = 1.5f;
        upload({});
        in.seed = 7.47f;
        const DebrisMaterial& m = debrisMaterial(row);
        for (const Piece& p : step(in)) {
            if (p.spawned != 1.0f) continue;
            EXPECT_EQ(p.life, 1.0f);
            EXPECT_GE(p.size, m.mSizeMin * 0.4f);
            EXPECT_LE(p.size, m.mSizeMax * 2.0f);
            EXPECT_GE(p.lifeScale, 0.6f);
            EXPECT_LT(p.lifeScale, 1.4f);
            if (m.mG >= 0.0f && m.mG < 0.5f) {
                EXPECT_GE(p.gravity, 0.02f);
                EXPECT_LE(p.gravity, 0.14f);
            }
        }
    }
}

// A still body with its underside everywhere: water drips, straight down; solid pieces do not.
TEST_F(DebrisBirthTest, WaterDripsFromTheUndersideOfAStillBody) {
    TexelGrid mask(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            mask.set(x, y, {1.0f, 1.0f, 0.2f + 0.6f * (y + 0.5f) / kH, 0.5f});  // the body is above
    world(mask, uniformGrid(0, 0, 0, 1), uniformGrid(1, 0, 0, 1), uniformGrid(0.2f, 0.3f, 0.4f, 1));
    SimInputs in = inputs(kWater);
    in.amount = 1.0f;
    int drips = 0;
    for (int f = 0; f < 6; ++f) {
        upload({});
        in.seed = 2.0f + 0.61803f * f;
        for (const Piece& p : step(in)) {
            if (p.spawned != 1.0f) continue;
            ++drips;
            EXPECT_EQ(p.vx, 0.0f);
            EXPECT_EQ(p.vy, -0.05f);
            EXPECT_EQ(p.zVel, 0.0f);
        }
    }
    // A drip passes its own draw one time in four.
    EXPECT_GT(drips, 20);
    EXPECT_LT(drips, 6 * kDebrisPieces / 2);
    EXPECT_EQ(birthsFromDead(inputs(kSolid), 3), 0);
}

TEST_F(DebrisBirthTest, TurbulenceAndAgeingOfLivingPiecesFollowTheModel) {
    birthWorld({});
    SimInputs in = inputs(kGas);
    in.amount = 1.0f;
    // A few frames of births and flight, every frame checked against the model.
    for (int f = 0; f < 12; ++f) {
        in.seed = 1.0f + 0.61803f * f;
        in.dt = f % 3 == 0 ? 1.0f / 30.0f : kDt;
        step(in);
    }
}

// The per-frame randomness is as good at the end of the 9973-frame seed cycle as at its start.
// Over 200 frames with the seeds of debrisSeed: every dead slot wins the birth draw in about
// half of them, the birth places are all different and fill the picture evenly, and the
// turbulence kicks take as many values as at the start and fill their range evenly. (Late in
// the cycle the seed used to reach about 6164, and the hash's products of it kept steps of 1/8
// to 1/2: a few slots were born every frame and others never, at a few hundred places.)
TEST_F(DebrisBirthTest, RandomnessIsAsWellSpreadAtTheEndOfTheSeedCycleAsAtItsStart) {
    constexpr int kFrames = 200;
    struct Spread {
        int fewestBirths = 0, mostBirths = 0;  // of one slot, over the frames
        double distinctPlaces = 0;             // share of births at a place of their own
        int emptiestPlaceBin = 0, fullestPlaceBin = 0;
        double placeBinMean = 0;
        size_t distinctKicks = 0;
        int emptiestKickBin = 0, fullestKickBin = 0;
        double kickBinMean = 0;
    };
    birthWorld({});
    auto spreadFrom = [&](int32_t firstFrame) {
        Spread s;
        // Births from an all-dead state; the birth draw passes with probability 0.5 and every
        // first candidate place passes, so a newborn sits at its first place.
        SimInputs births = inputs(kSolid);
        births.amount = 0.5f / 0.6f;
        std::vector<int> perSlot(kDebrisPieces, 0);
        std::set<std::pair<float, float>> places;
        std::vector<int> placeBins(64, 0);
        int born = 0;
        // Kicks: every slot alive and alike, so a slot's velocity differs from the calm one by
        // its kick alone.
        SimInputs kicks = inputs(kGas);
        SimInputs calm = kicks;
        calm.material.mTurb = 0.0f;
        Piece alive = falling(0.5f, 0.6f, -0.9f, 0.03f);
        alive.vx = 0.1f, alive.vy = 0.05f;
        const std::vector<Piece> crowd(kDebrisPieces, alive);
        const float kickScale = kicks.material.mTurb * std::sqrt(kDt) * 4.0f;
        std::set<float> kickValues;
        std::vector<int> kickBins(16, 0);
        for (int32_t n = firstFrame; n < firstFrame + kFrames; ++n) {
            births.seed = kicks.seed = calm.seed = debrisSeed(n);
            upload({});
            const std::vector<Piece> after = step(births, /*compare=*/false);
            for (int i = 0; i < kDebrisPieces; ++i) {
                if (after[i].spawned != 1.0f) continue;
                ++perSlot[i];
                ++born;
                places.insert({after[i].x, after[i].y});
                const int bx = std::clamp(static_cast<int>(after[i].x * 8), 0, 7);
                const int by = std::clamp(static_cast<int>(after[i].y * 8), 0, 7);
                ++placeBins[by * 8 + bx];
            }
            upload(crowd);
            const float calmVy = step(calm, false)[0].vy;
            upload(crowd);
            for (const Piece& p : step(kicks, false)) {
                kickValues.insert(p.vy);
                const float k = (p.vy - calmVy) / kickScale + 0.5f;  // the hash, 0 .. 1
                ++kickBins[std::clamp(static_cast<int>(k * 16), 0, 15)];
            }
        }
        s.fewestBirths = *std::min_element(perSlot.begin(), perSlot.end());
        s.mostBirths = *std::max_element(perSlot.begin(), perSlot.end());
        s.distinctPlaces = born ? double(places.size()) / born : 0.0;
        s.emptiestPlaceBin = *std::min_element(placeBins.begin(), placeBins.end());
        s.fullestPlaceBin = *std::max_element(placeBins.begin(), placeBins.end());
        s.placeBinMean = born / 64.0;
        s.distinctKicks = kickValues.size();
        s.emptiestKickBin = *std::min_element(kickBins.begin(), kickBins.end());
        s.fullestKickBin = *std::max_element(kickBins.begin(), kickBins.end());
        s.kickBinMean = kFrames * kDebrisPieces / 16.0;
        return s;
    };
    const Spread start = spreadFrom(1);
    const Spread end = spreadFrom(9973 - kFrames);
    for (const auto& [name, s] :
         {std::pair{"start of the cycle", start}, {"end of the cycle", end}}) {
        SCOPED_TRACE(name);
        EXPECT_GE(s.fewestBirths, kFrames * 3 / 10);
        EXPECT_LE(s.mostBirths, kFrames * 7 / 10);
        EXPECT_GT(s.distinctPlaces, 0.98);
        EXPECT_GT(s.emptiestPlaceBin, 0.6 * s.placeBinMean);
        EXPECT_LT(s.fullestPlaceBin, 1.4 * s.placeBinMean);
        EXPECT_GT(s.emptiestKickBin, 0.8 * s.kickBinMean);
        EXPECT_LT(s.fullestKickBin, 1.2 * s.kickBinMean);
    }
    EXPECT_GT(end.distinctKicks, start.distinctKicks * 8 / 10);
}

}  // namespace
}  // namespace kx::test
