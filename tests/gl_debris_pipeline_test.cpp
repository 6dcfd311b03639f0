// Debris in the frame of the effect: the main pass draws into the debris effect target and the
// debris draw writes the host framebuffer; switching debris off freezes it, a material change
// reaches living pieces at once, and a debris program or target that cannot be made leaves the
// frame drawn without debris. GL objects are all released.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl_host/gl_objects.h"
#include "gpu/render_target_pool.h"
#include "models/debris_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"
#include "support/gl_test_host.h"

namespace {

using kx::model::debris::Piece;
using kx::test::GlTest;

// Runs the whole plugin on real GL, one host frame at a time, and checks how debris joins or
// leaves that frame. A test gets an initialised effect from the fixture, sets parameters by index,
// and has a host draw it. It then compares the report in LastFrame(), the host's pixels, or the
// debris state textures read back to the CPU. Where a test needs a known piece, it renders a frame
// first, overwrites the state textures, and lets the next frame simulate from them. Each effect is
// shut down with DeInitGL inside the test that made it.
enum Param : uint32_t {
    kMix = 12,
    kDebris = 14,
    kCollide = 15,
    kGround = 16,
    kMaterial = 17,
    kRenderScale = 23,
};
// "Material" option values.
constexpr float kNone = 0, kSolid = 3, kLight = 8, kSparks = 9;
// These are option values, not factors: with a 64x36 viewport, option 3 gives an internal size of
// 32x18.
constexpr float kScaleFull = 1, kScaleHalf = 3;

// The using-declaration makes DebrisSystem callable from the tests, which read its state and
// replace its program texts.
class Probe : public PIXO_Nexara {
public:
    using FXBase::DebrisSystem;
};

class Host : public kx::test::TestHost {
public:
    // The source picture is one opaque colour. Tests that follow a single piece depend on this,
    // because no piece is then torn off it to disturb the state.
    Host(int width, int height) : TestHost(width, height, 32, 18) {
        show(solid(0.3f, 0.35f, 0.4f, 1.0f));
    }
};

class DebrisPipeline : public GlTest {
protected:
    // Parameters are set after InitGL, on top of the defaults, and the render scale is pinned to
    // full so that a test wanting another scale must say so. The check on InitGL is an EXPECT
    // because ASSERT macros only work in functions returning void.
    std::unique_ptr<Probe> make(float material, float amount = 1.0f) {
        auto effect = std::make_unique<Probe>();
        effect->ApplyDefaults();
        EXPECT_EQ(effect->InitGL({0, 0, 64, 36}), ffgl::kSuccess);
        effect->SetFloatParameter(kMaterial, material);
        effect->SetFloatParameter(kDebris, amount);
        effect->SetFloatParameter(kRenderScale, kScaleFull);
        return effect;
    }

    static std::array<std::vector<float>, 4> state(const Probe& effect) {
        std::array<std::vector<float>, 4> s;
        for (int k = 0; k < 4; ++k)
            s[k] = kx::test::readTarget(effect.DebrisSystem().state().current(k));
        return s;
    }
    // Overwrites all slots of the current state: the given pieces take the first slots in order,
    // and the rest become default-constructed pieces. The list must not be longer than
    // kDebrisPieces, since the copy does not check. Call it after a frame has been drawn, as the
    // tests do, and the next frame then starts from these values.
    static void putPieces(const Probe& effect, const std::vector<Piece>& pieces) {
        std::vector<Piece> all(kx::kDebrisPieces);
        std::copy(pieces.begin(), pieces.end(), all.begin());
        const auto s = kx::model::debris::stateFrom(all);
        for (int k = 0; k < 4; ++k)
            kx::test::uploadTexture(effect.DebrisSystem().state().current(k).GetTextureID(),
                                    kx::kDebrisPieces, 1, s[k]);
    }
    // A piece in free air, high above the floor and away from the sides.
    static Piece flying() {
        Piece p;
        p.x = 0.5f, p.y = 0.7f, p.vx = 0.1f, p.vy = 0.3f;
        p.life = 1.0f, p.gravity = 3.0f, p.size = 0.02f, p.lifeScale = 10.0f, p.phase = 4.0f;
        return p;
    }
};

TEST_F(DebrisPipeline, TheMainPassDrawsIntoTheDebrisTargetWithoutABlit) {
    for (float scale : {kScaleFull, kScaleHalf}) {
        SCOPED_TRACE(scale);
        auto effect = make(kSparks);
        effect->SetFloatParameter(kRenderScale, scale);
        Host host(64, 36);
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        const auto& frame = effect->LastFrame();
        EXPECT_TRUE(frame.debris);
        // Even at half scale the internal target stays unused, because the debris effect target
        // takes the reduced-size picture and the debris draw does the scaling.
        EXPECT_FALSE(frame.usedInternalTarget);
        const kx::Size internal = scale == kScaleFull ? kx::Size{64, 36} : kx::Size{32, 18};
        EXPECT_EQ(frame.internal, internal);
        const ffglex::RenderTarget* target = effect->DebrisSystem().effectTarget();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetWidth(), internal.width);
        EXPECT_EQ(target->GetHeight(), internal.height);
        EXPECT_EQ(target->GetInternalFormat(), static_cast<GLenum>(GL_RGBA8));
        effect->DeInitGL();
    }
}

// With no live piece the debris draw is the effect picture scaled up to the host viewport: the
// same picture the blit gives without debris.
TEST_F(DebrisPipeline, WithoutPiecesTheOutputIsThePictureAtAnyScale) {
    for (float scale : {kScaleFull, kScaleHalf}) {
        SCOPED_TRACE(scale);
        auto plain = make(kNone);
        auto debris = make(kSolid);
        for (auto* e : {plain.get(), debris.get()}) {
            e->SetFloatParameter(kRenderScale, scale);
            e->SetFloatParameter(kMix, 0.0f);  // the picture itself
        }
        Host a(64, 36), b(64, 36);
        ASSERT_EQ(a.frame(*plain), ffgl::kSuccess);
        ASSERT_EQ(b.frame(*debris), ffgl::kSuccess);
        ASSERT_TRUE(debris->LastFrame().debris);
        const std::vector<float> pa = a.pixels(), pb = b.pixels();
        // One step of an 8-bit channel is allowed, since the two outputs reach the host through
        // different passes.
        for (size_t i = 0; i < pa.size(); ++i) ASSERT_NEAR(pa[i], pb[i], 1.0f / 255) << i;
        plain->DeInitGL();
        debris->DeInitGL();
    }
}

TEST_F(DebrisPipeline, SwitchingDebrisOffFreezesItAndOnContinues) {
    auto effect = make(kSolid);
    Host host(64, 36);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    putPieces(*effect, {flying()});
    effect->SetTime(1.0);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    const kx::Debris& debris = effect->DebrisSystem();
    EXPECT_EQ(debris.frameCounter(), 2);

    struct Off {
        const char* name;
        uint32_t param;
        float value;
    };
    const Off offs[] = {{"Debris 0", kDebris, 0.0f}, {"Material None", kMaterial, kNone}};
    double time = 1.0;
    for (const Off& off : offs) {
        SCOPED_TRACE(off.name);
        // The snapshot is taken anew for each way of switching off, so the second round starts
        // from the state that the first round's resumed frame left.
        const auto frozen = state(*effect);
        const float ptime = debris.ptime();
        const int32_t counter = debris.frameCounter();
        effect->SetFloatParameter(off.param, off.value);
        for (int f = 0; f < 3; ++f) {
            effect->SetTime(time += 1.0 / 60);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
            EXPECT_FALSE(effect->LastFrame().debris);
        }
        // The comparison is exact: a single simulation step during the three frames would move the
        // flying piece and show up here.
        EXPECT_EQ(state(*effect), frozen);
        EXPECT_EQ(debris.ptime(), ptime);
        EXPECT_EQ(debris.frameCounter(), counter);

        // Both parameters are restored whichever one was changed, so the next round begins with
        // debris on.
        effect->SetFloatParameter(kDebris, 1.0f);
        effect->SetFloatParameter(kMaterial, kSolid);
        effect->SetTime(time += 1.0 / 60);
        ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
        EXPECT_EQ(debris.frameCounter(), counter + 1);
        // The debris clock gains one frame's dt, although the effect's time has moved on by four
        // steps of 1/60 s since the snapshot. Time spent switched off is not made up.
        EXPECT_FLOAT_EQ(debris.ptime(), ptime + effect->FrameDt());
        const Piece before = kx::model::debris::piecesFrom(frozen)[0];
        const Piece after = kx::model::debris::piecesFrom(state(*effect))[0];
        EXPECT_GT(after.life, 0.0f);
        EXPECT_LT(after.life, before.life);  // it carried on from where it froze
        EXPECT_NE(after.y, before.y);
    }
    effect->DeInitGL();
}

// The picture is opaque and uniform, so no piece is born and the scope's mask gives no body to
// collide with: a living piece moves by its material alone, and a change of material applies to
// it in the frame that reads it.
TEST_F(DebrisPipeline, AMaterialChangeReachesLivingPiecesAtOnce) {
    auto effect = make(kSolid);
    Host host(64, 36);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    putPieces(*effect, {flying()});
    // Read back from the texture rather than taken from flying(), so the model starts from exactly
    // the values the GPU simulates.
    const Piece before = kx::model::debris::piecesFrom(state(*effect))[0];
    effect->SetFloatParameter(kMaterial, kLight);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    const Piece after = kx::model::debris::piecesFrom(state(*effect))[0];

    kx::model::TexelGrid empty(4, 4);
    kx::model::debris::SimInputs in;
    in.mask = in.physics = in.motion = in.effect = &empty;
    in.dt = effect->FrameDt();
    in.aspect = 64.0f / 36.0f;
    // The counter is read after the frame has run, so the model's seed comes from the value that
    // frame left behind.
    in.seed = kx::debrisSeed(effect->DebrisSystem().frameCounter());
    auto expected = [&](int row) {
        in.material = kx::debrisMaterial(row);
        return kx::model::debris::simulate(before, 0, in);
    };
    // The model takes material rows, which lie two below the option values here: option 8 (kLight)
    // is row 6 and option 3 (kSolid) is row 1.
    const Piece asLight = expected(6), asSolid = expected(1);
    EXPECT_NEAR(after.y, asLight.y, 1e-5f);
    EXPECT_NEAR(after.vy, asLight.vy, 1e-5f);
    EXPECT_NEAR(after.life, asLight.life, 1e-5f);
    // Guards against a vacuous match: the result must also be clearly different from what the old
    // material would have given.
    EXPECT_GT(std::fabs(after.vy - asSolid.vy), 1e-3f);
    effect->DeInitGL();
}

TEST_F(DebrisPipeline, ADebrisProgramThatFailsSwitchesDebrisOffUntilTheNextInit) {
    auto plain = make(kNone);
    auto effect = make(kSparks);
    // The debris programs are built with the others at GL initialisation.
    effect->DeInitGL();
    effect->DebrisSystem().setProgramTexts("#version 410 core\nvoid main() { broken }", "", "");
    testing::internal::CaptureStdout();  // the compile log
    ASSERT_EQ(effect->InitGL({0, 0, 64, 36}), ffgl::kSuccess) << "a debris failure is not fatal";
    // Fetching the text also ends the capture; without this call, later output would stay
    // redirected.
    testing::internal::GetCapturedStdout();
    Host a(64, 36), b(64, 36);
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(a.frame(*plain), ffgl::kSuccess);
        ASSERT_EQ(b.frame(*effect), ffgl::kSuccess) << "the frame is still drawn";
        EXPECT_FALSE(effect->LastFrame().debris);
        EXPECT_TRUE(effect->DebrisSystem().failed());
        // Exact equality is expected here, unlike the comparison with a working debris draw,
        // because a failed debris system should leave the same frame as Material None.
        EXPECT_EQ(a.pixels(), b.pixels());
        // Sound texts again: no new build before the next GL initialisation.
        effect->DebrisSystem().setProgramTexts("", "", "");
    }
    effect->DeInitGL();
    ASSERT_EQ(effect->InitGL({0, 0, 64, 36}), ffgl::kSuccess);
    ASSERT_EQ(b.frame(*effect), ffgl::kSuccess);
    EXPECT_TRUE(effect->LastFrame().debris);
    EXPECT_FALSE(effect->DebrisSystem().failed());
    plain->DeInitGL();
    effect->DeInitGL();
}

TEST_F(DebrisPipeline, ATargetThatCannotBeMadeSkipsDebrisForThatFrameOnly) {
    auto& pool = kx::RenderTargetPool::instance();
    auto effect = make(kSolid);
    effect->SetFloatParameter(kRenderScale, kScaleHalf);  // the fallback is the blit path
    Host host(64, 36);
    int refused = 0;
    // Installed after make() and before the first frame, so that the frame's own request for a
    // target is what gets refused. The count proves that the refusal was reached.
    pool.setCreationCheck([&](int, int) {
        ++refused;
        return false;
    });
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    // The pool is a shared instance, so the check must be removed or it would go on refusing
    // targets in later frames and tests.
    pool.setCreationCheck(nullptr);
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(effect->LastFrame().debris);
    ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
    EXPECT_TRUE(effect->LastFrame().debris);
    effect->DeInitGL();
}

TEST_F(DebrisPipeline, ReleaseLeavesNoGlObjectBehind) {
    Host host(64, 36), large(96, 54);
    // Counted once both hosts exist and before any effect does, so the hosts' own objects are in
    // both sides of the comparison. The baseline is not renewed between cycles, so anything left
    // by the first would still show in the second.
    const kx::GlObjectCounts before = kx::countGlObjects();
    for (int cycle = 0; cycle < 2; ++cycle) {
        auto effect = make(kSparks);
        for (float scale : {kScaleHalf, kScaleFull, 2.0f}) {
            effect->SetFloatParameter(kRenderScale, scale);
            ASSERT_EQ(host.frame(*effect), ffgl::kSuccess);
            EXPECT_TRUE(effect->LastFrame().debris);
            // Each scale is drawn at two viewport sizes, six frames per cycle, so targets of
            // several sizes are requested before the release. The size is set back afterwards to
            // match the small host again.
            effect->Resize({0, 0, 96, 54});
            ASSERT_EQ(large.frame(*effect), ffgl::kSuccess);
            effect->Resize({0, 0, 64, 36});
        }
        effect->DeInitGL();
        EXPECT_EQ(kx::countGlObjects(), before) << "cycle " << cycle;
    }
}

}  // namespace
