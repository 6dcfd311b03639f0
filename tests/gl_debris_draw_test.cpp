// The debris capture and draw passes on real GL, against the CPU model: a few single pieces of
// every shape, the front and behind layers, the picture alone when no piece lives, and a whole
// debris frame in which newborn pieces show the tile captured in that same frame.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "debris/debris.h"
#include "debris/debris_capture.h"
#include "debris/debris_draw.h"
#include "debris/debris_tiles.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl/screen_quad.h"
#include "glsl/debris/debris_bounds.frag.glsl.h"
#include "glsl/debris/debris_capture.frag.glsl.h"
#include "glsl/debris/debris_draw.frag.glsl.h"
#include "glsl/debris/debris_tiles.frag.glsl.h"
#include "models/debris_model.h"
#include "support/gl_fixture.h"
#include "support/gl_readback.h"

namespace kx::test {
namespace {

using model::Texel;
using model::TexelGrid;
using model::debris::Piece;

constexpr int kW = 128;  // output: 16:9
constexpr int kH = 72;
constexpr float kAspect = 16.0f / 9.0f;

// The model against the GPU, per channel. Both work in float, but llvmpipe's linear filter
// weighs texels with 8-bit fractions: where a tile's colour steps by 0.8 between two texels, a
// sample may differ from the exact blend by about 0.8 / 512, and the lighting scales that by up
// to 1.8. Coverage edges are smoothsteps a few hundredths of a piece wide, so coordinates that
// differ in their last bits move a pixel by far less. Digital squares have hard edges: a pixel
// centre exactly on one could flip, which no case here places.
constexpr float kTolerance = 4e-3f;

enum Row { kFragment, kSolid, kLeaf, kWater, kViscous, kGas, kLight, kSparks, kSand, kDigital };

// A picture with some colour and structure: a vertical gradient, brighter at the floor.
TexelGrid effectPicture(float alpha) {
    TexelGrid grid(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            grid.set(x, y,
                     {(0.2f + 0.5f * u) * alpha, (0.6f - 0.4f * v) * alpha, 0.3f * alpha, alpha});
        }
    return grid;
}

// Every tile of the atlas a colour of its own, with a brighter quarter so the tile coordinates
// matter.
std::vector<float> atlasPicture() {
    std::vector<float> rgba(size_t(kDebrisAtlasWidth) * kDebrisAtlasHeight * 4);
    for (int y = 0; y < kDebrisAtlasHeight; ++y)
        for (int x = 0; x < kDebrisAtlasWidth; ++x) {
            const int i = (y / 32) * 12 + x / 32;
            const bool quarter = (x % 32) < 16 && (y % 32) >= 16;
            float* p = &rgba[(size_t(y) * kDebrisAtlasWidth + x) * 4];
            const float a = quarter ? 1.0f : 0.8f;
            p[0] = a * (0.2f + 0.6f * ((i * 37) % 11) / 10.0f);
            p[1] = a * (0.3f + 0.5f * ((i * 17) % 7) / 6.0f);
            p[2] = a * (quarter ? 0.9f : 0.1f);
            p[3] = a;
        }
    return rgba;
}

Piece piece(float x, float y, float size) {
    Piece p;
    p.x = x, p.y = y, p.size = size;
    p.life = 0.8f;
    p.lifeScale = 1.0f;
    p.phase = 23.7f;
    return p;
}

class DebrisDrawTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(state_.create());
        ASSERT_TRUE(draw_.compile(glsl::debris_debris_draw_frag_glsl));
        ASSERT_TRUE(output_.Create(kW, kH, GL_RGBA32F));
        uploadTexture(state_.currentAtlas().GetTextureID(), kDebrisAtlasWidth, kDebrisAtlasHeight,
                      atlasPicture());
        atlas_ =
            TexelGrid(kDebrisAtlasWidth, kDebrisAtlasHeight, readTarget(state_.currentAtlas()));
        picture(effectPicture(1.0f));
    }
    void TearDown() override {
        if (effectTexture_) glDeleteTextures(1, &effectTexture_);
        output_.Release();
        draw_.release();
        state_.release();
        quad_.Release();
    }

    void picture(TexelGrid effect) {
        if (effectTexture_) glDeleteTextures(1, &effectTexture_);
        effect_ = std::move(effect);
        effectTexture_ = makeTexture(kW, kH, effect_.rgba);
    }

    void upload(const std::vector<Piece>& pieces) {
        std::vector<Piece> all(kDebrisPieces);
        std::copy(pieces.begin(), pieces.end(), all.begin());
        const auto state = model::debris::stateFrom(all);
        for (int k = 0; k < 4; ++k)
            uploadTexture(state_.current(k).GetTextureID(), kDebrisPieces, 1, state[k]);
    }

    model::debris::DrawInputs modelInputs(int row, float ptime) const {
        model::debris::DrawInputs in;
        in.effect = &effect_;
        in.atlas = &atlas_;
        in.aspect = kAspect;
        in.lastDt = 1.0f / 60.0f;
        in.ptime = ptime;
        in.material = debrisMaterial(row);
        return in;
    }

    std::vector<float> render(int row, float ptime) {
        DebrisDrawInputs in;
        in.effect = effectTexture_;
        in.aspect = kAspect;
        in.lastDt = 1.0f / 60.0f;
        in.ptime = ptime;
        in.material = &debrisMaterial(row);
        {
            ffglex::ScopedFBOBinding framebuffer(output_.GetFBO());
            ffglex::ScopedViewport viewport(0, 0, kW, kH);
            draw_.run(quad_, in, state_);
        }
        return readTarget(output_);
    }

    // Every pixel of the draw against the model; returns how many pixels differ from the
    // effect picture (what the pieces changed).
    int expectModel(const std::vector<Piece>& pieces, int row, float ptime) {
        upload(pieces);
        const std::vector<float> gpu = render(row, ptime);
        const auto in = modelInputs(row, ptime);
        int changed = 0, failures = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Texel expected =
                    model::debris::drawPixel((x + 0.5f) / kW, (y + 0.5f) / kH, pieces, in);
                const float* g = &gpu[(size_t(y) * kW + x) * 4];
                const Texel f = effect_.texel(x, y);
                bool differsFromPicture = false;
                for (int c = 0; c < 4; ++c) {
                    differsFromPicture = differsFromPicture || std::fabs(g[c] - f[c]) > 1e-3f;
                    if (std::fabs(g[c] - expected[c]) > kTolerance && ++failures <= 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c
                                      << ": gpu " << g[c] << " model " << expected[c];
                }
                changed += differsFromPicture;
            }
        return changed;
    }

    DebrisState state_;
    TexelGrid effect_, atlas_;

private:
    ffglex::ScreenQuad quad_;
    DebrisDraw draw_;
    ffglex::RenderTarget output_;
    GLuint effectTexture_ = 0;
};

TEST_F(DebrisDrawTest, SinglePiecesOfEveryShapeFollowTheModel) {
    struct Case {
        const char* name;
        int row;
        Piece piece;
    };
    Piece flying = piece(0.45f, 0.55f, 0.12f);
    flying.vx = 0.6f, flying.vy = -0.4f, flying.angle = 0.7f, flying.tilt = 0.5f;
    flying.z = -0.3f;  // in front of the picture
    Piece fading = piece(0.6f, 0.4f, 0.12f);
    fading.life = 0.3f, fading.angle = -1.1f, fading.tilt = 2.5f, fading.z = -0.2f;
    Piece resting = piece(0.3f, 0.09f, 0.1f);  // on the floor: a contact shadow below it
    resting.z = -0.1f, resting.tilt = 3.1f;

    const Case cases[] = {
        {"fragment", kFragment, flying},
        {"fragment fading", kFragment, fading},
        {"solid", kSolid, flying},
        {"solid on the floor", kSolid, resting},
        {"leaf", kLeaf, fading},
        {"water drop", kWater, flying},
        {"viscous drop", kViscous, fading},
        {"gas", kGas, fading},
        {"light", kLight, flying},
        {"spark", kSparks, flying},
        {"sand", kSand, resting},
        {"digital", kDigital, flying},
        {"digital fading", kDigital, fading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(expectModel({c.piece}, c.row, 1.234f), 20);
    }
}

TEST_F(DebrisDrawTest, SeveralPiecesCompositeInIndexOrder) {
    std::vector<Piece> pieces;
    for (int i = 0; i < 12; ++i) {
        Piece p = piece(0.2f + 0.05f * i, 0.3f + 0.03f * (i % 4), 0.09f);
        p.z = i % 3 == 0 ? 0.2f : -0.3f;
        p.angle = 0.3f * i;
        p.phase = 7.0f * i;
        pieces.push_back(p);
    }
    for (int row : {kSolid, kSparks, kGas}) {
        SCOPED_TRACE(row);
        EXPECT_GT(expectModel(pieces, row, 0.5f), 100);
    }
}

// In front of an opaque picture a piece shows; behind it, it is hidden. Behind a translucent
// picture it shows through.
TEST_F(DebrisDrawTest, DepthDecidesBetweenFrontAndBehind) {
    struct Case {
        const char* name;
        float z;
        float alpha;
        bool shows;
    };
    const Case cases[] = {{"in front", -0.06f, 1.0f, true},
                          {"at the body", -0.05f, 1.0f, false},
                          {"behind", 0.3f, 1.0f, false},
                          {"behind a translucent picture", 0.3f, 0.4f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture(effectPicture(c.alpha));
        Piece p = piece(0.5f, 0.5f, 0.12f);
        p.z = c.z;
        const int changed = expectModel({p}, kSolid, 0.0f);
        if (c.shows)
            EXPECT_GT(changed, 50);
        else
            EXPECT_EQ(changed, 0);
    }
}

// A digital piece is hidden in about 18 % of the 1/15 s slots, each in slots of its own, at any
// debris clock: near 0, and after 2000 and 4000 s of debris, where the slot number times the
// hash's 456.21 used to keep no fraction (a quarter of the pieces never showed, the others never
// flickered). 96 pieces on a grid of their own size, so the pixel snapping keeps each where it
// is, behind a transparent picture: a piece shows at its centre pixel or is hidden there.
TEST_F(DebrisDrawTest, DigitalPiecesFlickerAtEveryDebrisClock) {
    picture(effectPicture(0.0f));
    constexpr float kSize = 0.04f;  // the snapping grid's cell, in picture heights
    std::vector<Piece> pieces;
    std::vector<std::pair<int, int>> centres;  // output pixel of each piece's centre
    for (int i = 0; i < kDebrisPieces; ++i) {
        const float px = (2.0f * static_cast<float>(i % 12) + 4.5f) * kSize;  // aspect space
        const float py = (2.0f * static_cast<float>(i / 12) + 6.5f) * kSize;  // above the shadow
        Piece p = piece(px / kAspect, py, kSize);
        p.phase = 0.37f * static_cast<float>(i);
        pieces.push_back(p);
        centres.push_back({static_cast<int>(px / kAspect * kW), static_cast<int>(py * kH)});
    }
    upload(pieces);
    constexpr int kSlots = 40;
    for (float base : {0.0f, 2000.0f, 4000.0f}) {
        SCOPED_TRACE(testing::Message() << "debris clock " << base << " s");
        std::vector<int> hidden(kDebrisPieces, 0);
        int hiddenTotal = 0;
        for (int k = 0; k < kSlots; ++k) {
            const std::vector<float> out = render(kDigital, base + (k + 0.5f) / 15.0f);
            for (int i = 0; i < kDebrisPieces; ++i) {
                const float alpha =
                    out[(size_t(centres[i].second) * kW + centres[i].first) * 4 + 3];
                if (alpha == 0.0f) {
                    ++hidden[i];
                    ++hiddenTotal;
                } else {
                    EXPECT_GT(alpha, 0.5f) << "piece " << i;
                }
            }
        }
        const double share = double(hiddenTotal) / (kSlots * kDebrisPieces);
        EXPECT_GT(share, 0.13);
        EXPECT_LT(share, 0.24);
        EXPECT_GE(*std::min_element(hidden.begin(), hidden.end()), 1) << "a piece never flickers";
        EXPECT_LE(*std::max_element(hidden.begin(), hidden.end()), kSlots / 2)
            << "a piece is hidden most of the time";
    }
    // The model draws the same crowd late in the clock the same way.
    EXPECT_GT(expectModel(pieces, kDigital, 4000.3f), 500);
}

// With no live piece the output is the picture itself, made a valid premultiplied value.
TEST_F(DebrisDrawTest, WithoutLivePiecesThePictureComesThroughValid) {
    TexelGrid invalid(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            invalid.set(x, y, {0.8f, 0.2f, -0.1f, x < kW / 2 ? 0.5f : 1.4f});
    picture(invalid);
    Piece dead = piece(0.5f, 0.05f, 0.1f);  // on the floor, but dead: no shadow either
    dead.life = 0.0f;
    upload({dead});
    const std::vector<float> out = render(kSolid, 0.0f);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float* p = &out[(size_t(y) * kW + x) * 4];
            const float a = x < kW / 2 ? 0.5f : 1.0f;
            ASSERT_FLOAT_EQ(p[3], a) << x << ", " << y;
            ASSERT_FLOAT_EQ(p[0], std::min(0.8f, a));
            ASSERT_FLOAT_EQ(p[1], 0.2f);
            ASSERT_FLOAT_EQ(p[2], 0.0f);
        }
}

// The draw visiting the listed pieces against the draw visiting all 96, into a viewport of two
// targets of one size: every channel of every pixel, bit for bit (what the draw does not cover
// must not differ either). Also checks that the pieces change the picture, so that the
// comparison is not between two bare copies.
class TileListComparison {
public:
    struct Viewport {
        int x, y, w, h;
    };

    TileListComparison(int width, int height) : width_(width) {
        EXPECT_TRUE(quad_.Initialise());
        EXPECT_TRUE(draw_.compile(glsl::debris_debris_draw_frag_glsl));
        EXPECT_TRUE(tiles_.compile(glsl::debris_debris_bounds_frag_glsl,
                                   glsl::debris_debris_tiles_frag_glsl));
        EXPECT_TRUE(literal_.Create(width, height, GL_RGBA32F));
        EXPECT_TRUE(culled_.Create(width, height, GL_RGBA32F));
    }
    ~TileListComparison() {
        literal_.Release();
        culled_.Release();
        tiles_.release();
        draw_.release();
        quad_.Release();
    }

    void expectSamePixels(const DebrisDrawInputs& in, const DebrisState& state, Viewport v) {
        literal_.Clear();
        culled_.Clear();
        drawInto(literal_, v, in, state, nullptr);
        ASSERT_TRUE(tiles_.run(quad_, in, state, v.w, v.h));
        DebrisTileList list{tiles_.tilesTexture(), tiles_.boundsTexture(), v.x, v.y,
                            DebrisTiles::kTileSize};
        drawInto(culled_, v, in, state, &list);
        const std::vector<float> a = readTarget(literal_), b = readTarget(culled_);
        int differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && ++differing <= 3)
                ADD_FAILURE() << "pixel " << (i / 4) % width_ << ", " << (i / 4) / width_
                              << " channel " << i % 4 << ": all " << a[i] << " listed " << b[i];
        DebrisState empty;
        ASSERT_TRUE(empty.create());
        drawInto(literal_, v, in, empty, nullptr);
        empty.release();
        const std::vector<float> bare = readTarget(literal_);
        int changed = 0;
        for (size_t i = 0; i < a.size(); ++i) changed += a[i] != bare[i];
        EXPECT_GT(changed, 50);
    }

private:
    void drawInto(const ffglex::RenderTarget& target, Viewport v, const DebrisDrawInputs& in,
                  const DebrisState& state, const DebrisTileList* list) {
        ffglex::ScopedFBOBinding framebuffer(target.GetFBO());
        ffglex::ScopedViewport viewport(v.x, v.y, v.w, v.h);
        draw_.run(quad_, in, state, list);
    }

    int width_;
    ffglex::ScreenQuad quad_;
    DebrisDraw draw_;
    DebrisTiles tiles_;
    ffglex::RenderTarget literal_, culled_;
};

// The tile lists leave out only pieces that add nothing: the draw that visits the listed pieces
// gives exactly the pixels of the draw that visits all 96, bit for bit, for every material, for
// crowds of pieces of every kind (fast streaks, near and far, on the floor, dead, off the
// picture) and for viewports that are not whole tiles and do not start at the corner.
TEST_F(DebrisDrawTest, TileListsDrawTheSamePixelsAsVisitingEveryPiece) {
    TileListComparison compare(160, 100);
    const GLuint effect = makeTexture(kW, kH, effectPicture(0.8f).rgba);
    const TileListComparison::Viewport viewports[] = {
        {0, 0, 160, 96}, {7, 5, 131, 77}, {3, 0, 17, 100}};
    std::mt19937 random(7);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        const DebrisMaterial& m = debrisMaterial(row);
        std::vector<Piece> pieces(kDebrisPieces);
        for (int i = 0; i < kDebrisPieces; ++i) {
            Piece& p = pieces[i];
            p.x = uniform(-0.15f, 1.15f);
            p.y = i % 5 == 0 ? uniform(0.0f, 0.25f) : uniform(-0.1f, 1.3f);  // many near the floor
            const float speed = i % 7 == 0 ? 3.0f : 0.4f;
            p.vx = uniform(-speed, speed), p.vy = uniform(-speed, speed);
            p.life = i % 11 == 0 ? 0.0f : uniform(0.0005f, 1.0f);
            p.angle = uniform(-4.0f, 4.0f), p.tilt = uniform(-4.0f, 4.0f);
            p.size = uniform(m.mSizeMin * 0.4f, m.mSizeMax * 2.0f) * (i % 13 == 0 ? 3.0f : 1.0f);
            p.phase = uniform(0.0f, 97.0f);
            p.z = i % 3 == 0 ? uniform(-1.1f, -0.05f) : uniform(-0.05f, 3.0f);
        }
        upload(pieces);
        for (const auto& v : viewports) {
            SCOPED_TRACE(testing::Message() << "row " << row << " viewport " << v.x << "," << v.y
                                            << " " << v.w << "x" << v.h);
            DebrisDrawInputs in;
            in.effect = effect;
            in.aspect = float(v.w) / float(v.h);
            in.lastDt = 1.0f / 30.0f;
            in.ptime = 3.21f + row;
            in.material = &m;
            compare.expectSamePixels(in, state_, v);
        }
    }
    glDeleteTextures(1, &effect);
}

// The crowds above are of pieces a few pixels across, where a cover disc a few percent too small
// could still miss every pixel centre. A few large pieces of every shape, tens of pixels across,
// turned, tilted, moving, near and far, dying, show such a disc as a cut edge.
TEST_F(DebrisDrawTest, TileListsKeepEveryPixelOfLargePieces) {
    TileListComparison compare(352, 224);
    const GLuint effect = makeTexture(kW, kH, effectPicture(0.5f).rgba);
    const TileListComparison::Viewport viewport{5, 3, 340, 217};
    struct Large {
        float x, y, size, angle, tilt, vx, vy, z, life;
    };
    const Large large[] = {
        {0.22f, 0.3f, 0.16f, 0.0f, 0.0f, 0.0f, 0.0f, -0.4f, 0.9f},
        {0.5f, 0.62f, 0.2f, 0.785f, 0.3f, 0.8f, -0.5f, -0.1f, 0.7f},
        {0.78f, 0.35f, 0.14f, -1.2f, 2.6f, -0.3f, 0.2f, 0.6f, 0.45f},
        {0.35f, 0.78f, 0.12f, 2.3f, -1.0f, 0.0f, 1.5f, -0.8f, 0.2f},
        {0.7f, 0.8f, 0.18f, 0.4f, 3.1f, 0.05f, 0.0f, 0.0f, 0.05f},
    };
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        std::vector<Piece> pieces;
        for (size_t k = 0; k < std::size(large); ++k) {
            const Large& l = large[k];
            Piece p = piece(l.x, l.y, l.size);
            p.angle = l.angle, p.tilt = l.tilt, p.vx = l.vx, p.vy = l.vy, p.z = l.z;
            p.life = l.life;
            p.phase = 11.3f * static_cast<float>(k + 1);
            pieces.push_back(p);
        }
        upload(pieces);
        DebrisDrawInputs in;
        in.effect = effect;
        in.aspect = float(viewport.w) / float(viewport.h);
        in.lastDt = 1.0f / 60.0f;
        in.ptime = 1.7f;
        in.material = &debrisMaterial(row);
        compare.expectSamePixels(in, state_, viewport);
    }
    glDeleteTextures(1, &effect);
}

// A whole debris frame through Debris: pieces are born from the fields, their tiles are captured
// from this frame's picture, and the draw shows them in the same frame.
class DebrisFrameTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(output_.Create(kW, kH, GL_RGBA32F));
        const int fw = 48, fh = 27;
        auto uniform = [&](float r, float g, float b, float a) {
            std::vector<float> rgba(size_t(fw) * fh * 4);
            for (size_t i = 0; i < rgba.size(); i += 4)
                rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = a;
            return makeTexture(fw, fh, rgba);
        };
        mask_ = uniform(1, 1, 0.5f, 0.5f);  // a silhouette edge everywhere
        physics_ = uniform(0.5f, 0.2f, 0, 1);
        motion_ = uniform(1, 0, 0, 1);
    }
    void TearDown() override {
        debris_.release();
        for (GLuint t : {mask_, physics_, motion_}) glDeleteTextures(1, &t);
        output_.Release();
        quad_.Release();
    }

    // A debris frame on the fixture's fields, into an output of the picture's size.
    DebrisFrame frameOnTheFields() const {
        DebrisFrame frame;
        frame.quad = &quad_;
        frame.mask = mask_;
        frame.physics = physics_;
        frame.motion = motion_;
        frame.hostViewport[2] = kW;
        frame.hostViewport[3] = kH;
        return frame;
    }

    ffglex::ScreenQuad quad_;
    ffglex::RenderTarget output_;
    GLuint mask_ = 0, physics_ = 0, motion_ = 0;
    Debris debris_;
};

// The tile lists only save work: when their programs do not build, debris stays on and the
// draw visits every piece, which draws the pixels that the tile lists give.
TEST_F(DebrisFrameTest, WithoutTileListProgramsDebrisStaysOnWithTheSamePicture) {
    Debris withoutLists, withLists;
    withoutLists.setTileProgramTexts("#version 410 core\nvoid main() { not glsl }\n", "");
    ASSERT_TRUE(withoutLists.build(quad_));
    ASSERT_TRUE(withoutLists.prepare(kW, kH));
    EXPECT_FALSE(withoutLists.failed());
    EXPECT_FALSE(withoutLists.tileListsReady());
    ASSERT_TRUE(withLists.build(quad_));
    ASSERT_TRUE(withLists.prepare(kW, kH));
    ASSERT_TRUE(withLists.tileListsReady());
    // Both draw from one effect target (the pool shares it): this frame's picture.
    ASSERT_EQ(withoutLists.effectTarget(), withLists.effectTarget());
    uploadTexture(withLists.effectTarget()->GetTextureID(), kW, kH, effectPicture(0.65f).rgba);

    const DebrisFrame frame = frameOnTheFields();
    DebrisParams params;
    params.amount = 1.0f;
    params.materialRow = kSparks;
    auto draw = [&](Debris& debris) {
        output_.Clear();
        ffglex::ScopedFBOBinding framebuffer(output_.GetFBO());
        ffglex::ScopedViewport viewport(0, 0, kW, kH);
        debris.run(frame, params);
        return readTarget(output_);
    };
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(withoutLists.prepare(kW, kH)) << "frame " << f;
        ASSERT_TRUE(withLists.prepare(kW, kH)) << "frame " << f;
        const std::vector<float> without = draw(withoutLists), with = draw(withLists);
        EXPECT_EQ(without, with) << "frame " << f;
    }
    EXPECT_EQ(withoutLists.frameCounter(), 3);
    const std::vector<float> s1 = readTarget(withoutLists.state().current(1));
    int alive = 0;
    for (size_t i = 0; i < s1.size(); i += 4) alive += s1[i] > 0.0f;
    EXPECT_GT(alive, 20) << "pieces to draw";
    withoutLists.release();
    withLists.release();
}

TEST_F(DebrisFrameTest, NewbornPiecesShowTheTileCapturedInTheSameFrame) {
    ASSERT_TRUE(debris_.build(quad_));
    ASSERT_TRUE(debris_.prepare(kW, kH));
    const ffglex::RenderTarget* effect = debris_.effectTarget();
    ASSERT_NE(effect, nullptr);
    // This frame's effect picture: a colour ramp, just opaque enough to tear pieces off, so the
    // newborn pieces (at the body's depth, behind the picture) show through it.
    TexelGrid picture = effectPicture(0.65f);
    uploadTexture(effect->GetTextureID(), kW, kH, picture.rgba);
    picture = TexelGrid(kW, kH, readTarget(*effect));  // as the 8-bit target holds it

    const DebrisFrame frame = frameOnTheFields();
    DebrisParams params;
    params.amount = 1.0f;
    params.materialRow = kSolid;
    {
        ffglex::ScopedFBOBinding framebuffer(output_.GetFBO());
        ffglex::ScopedViewport viewport(0, 0, kW, kH);
        debris_.run(frame, params);
    }
    EXPECT_EQ(debris_.frameCounter(), 1);
    EXPECT_FLOAT_EQ(debris_.ptime(), 1.0f / 60.0f);

    const DebrisState& state = debris_.state();
    std::array<std::vector<float>, 4> raw;
    for (int k = 0; k < 4; ++k) raw[k] = readTarget(state.current(k));
    const std::vector<Piece> pieces = model::debris::piecesFrom(raw);
    const TexelGrid atlas(kDebrisAtlasWidth, kDebrisAtlasHeight, readTarget(state.currentAtlas()));

    int born = 0;
    for (int i = 0; i < kDebrisPieces; ++i) {
        if (pieces[i].spawned != 1.0f) continue;
        ++born;
        const TexelGrid tile = model::debris::captureTile(pieces[i], picture, kAspect);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(atlas.at((i % 12) * 32 + x, (i / 12) * 32 + y, c), tile.at(x, y, c),
                                1.5f / 255)
                        << "piece " << i << " texel " << x << ", " << y;
    }
    EXPECT_GT(born, 20);

    model::debris::DrawInputs in;
    in.effect = &picture;
    in.atlas = &atlas;
    in.aspect = kAspect;
    in.ptime = debris_.ptime();
    in.material = debrisMaterial(kSolid);
    const std::vector<float> gpu = readTarget(output_);
    int failures = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Texel expected =
                model::debris::drawPixel((x + 0.5f) / kW, (y + 0.5f) / kH, pieces, in);
            const float* g = &gpu[(size_t(y) * kW + x) * 4];
            changed += std::fabs(g[0] - picture.at(x, y, 0)) > 1e-3f;
            for (int c = 0; c < 4; ++c)
                if (std::fabs(g[c] - expected[c]) > kTolerance && ++failures <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": gpu "
                                  << g[c] << " model " << expected[c];
        }
    EXPECT_GT(changed, 200);
}

}  // namespace
}  // namespace kx::test
