// The effect body skips the dots, box outlines and links that cannot touch a pixel's tile, by the
// network tiles. Skipping must not change a single bit of the picture: for a table of blob
// layouts, the body as it is and the body as first written
// (tests/reference/nexara_body_literal.glsl, every term of every blob and pair in every pixel)
// render the same frames, compared pixel by pixel in 32-bit float with no tolerance.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "glsl/tests/reference/nexara_body_literal.glsl.h"
#include "models/effect_model.h"
#include "support/blob_uniforms.h"
#include "support/gl_fixture.h"
#include "support/gl_test_host.h"

namespace {

using kx::model::effect::Blob;
using kx::test::GlTest;
using kx::test::TestHost;

enum Param : uint32_t { kLinkDist = 4, kLine = 5, kBox = 8, kVolume3D = 11 };

// The effect drawn by a given body, with fixed blobs handed to the program.
class BodyProbe : public PIXO_Nexara {
public:
    explicit BodyProbe(const char* body) : PIXO_Nexara(body) {}
    std::vector<Blob> blobs;
    int count = 0;  // the blobCount sent, which may differ from blobs.size()

protected:
    // The blobs and, for the body that reads them, their network tiles.
    void setEffectUniforms() override {
        kx::test::setBlobUniforms(EffectShader(), blobs, count);
        float boxes[16 * 4] = {};
        for (size_t i = 0; i < blobs.size() && i < 16; ++i) {
            const Blob& b = blobs[i];
            boxes[i * 4 + 0] = b.x0, boxes[i * 4 + 1] = b.y0;
            boxes[i * 4 + 2] = b.x1, boxes[i * 4 + 3] = b.y1;
        }
        sendNetworkTiles(boxes, std::clamp(count, 0, 16));
    }
    int DrawnBlobCount() const override { return count; }
};

struct Layout {
    std::string name;
    std::vector<Blob> blobs;
    float linkDist = 0.45f;
    float line = 1.2f;
    float box = 0.5f;
    float volume3D = 0.0f;
    std::optional<int> count;  // the blobCount sent; the number of blobs when empty
};

Layout layout(std::string name, std::vector<Blob> blobs, float linkDist = 0.45f,
              float line = 1.2f, float box = 0.5f) {
    Layout l;
    l.name = std::move(name);
    l.blobs = std::move(blobs);
    l.linkDist = linkDist;
    l.line = line;
    l.box = box;
    return l;
}

// n x n blobs of half-width h (uv) on a grid from lo to hi, alphas cycling through 1, 0.6, 0.2.
std::vector<Blob> grid(int n, float lo, float hi, float h) {
    std::vector<Blob> blobs;
    const float alphas[] = {1.0f, 0.6f, 0.2f};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float cx = lo + (hi - lo) * x / (n - 1), cy = lo + (hi - lo) * y / (n - 1);
            blobs.push_back({cx - h, cy - h * 1.3f, cx + h, cy + h * 1.3f,
                             alphas[blobs.size() % 3]});
        }
    return blobs;
}

std::vector<Layout> layouts() {
    const std::vector<Blob> three{{0.20f, 0.30f, 0.30f, 0.50f, 1.0f},
                                  {0.45f, 0.35f, 0.55f, 0.55f, 0.6f},
                                  {0.30f, 0.70f, 0.36f, 0.80f, 0.2f}};
    // Centres (0.5, 0.25) and (0.5, 0.75) in uv: exactly 0.5 apart in P.
    const std::vector<Blob> pairHalfApart{{0.375f, 0.125f, 0.625f, 0.375f, 1.0f},
                                          {0.375f, 0.625f, 0.625f, 0.875f, 1.0f}};
    const std::vector<Blob> spread = grid(4, 0.1f, 0.9f, 0.04f);
    std::vector<Layout> all;
    all.push_back(layout("none", {}));
    all.push_back(layout("one", {{0.40f, 0.35f, 0.55f, 0.60f, 1.0f}}));
    all.push_back(layout("two with the same centre",
                         {{0.40f, 0.40f, 0.60f, 0.60f, 1.0f}, {0.45f, 0.45f, 0.55f, 0.55f, 0.6f}}));
    all.push_back(layout("a pair exactly Link_Dist apart", pairHalfApart, 0.5f));
    all.push_back(layout("a pair just within Link_Dist", pairHalfApart, 0.501f));
    all.push_back(layout("Link_Dist 0", three, 0.0f));
    all.push_back(layout("16 spread, all linked", spread, 1.5f));
    all.push_back(layout("16 packed in one corner", grid(4, 0.01f, 0.15f, 0.012f)));
    all.push_back(layout("touching the picture's edges",
                         {{0.0f, 0.0f, 0.1f, 0.15f, 1.0f},
                          {0.9f, 0.85f, 1.0f, 1.0f, 1.0f},
                          {0.0f, 0.4f, 0.05f, 0.6f, 0.6f},
                          {0.45f, 0.95f, 0.55f, 1.0f, 1.0f},
                          {0.97f, 0.0f, 1.0f, 0.03f, 0.2f}},
                         1.5f));
    all.push_back(layout("Box at its minimum", three, 0.45f, 1.2f, 0.05f));
    all.push_back(layout("Box at its maximum",
                         {{0.05f, 0.05f, 0.95f, 0.95f, 1.0f},
                          {0.40f, 0.40f, 0.60f, 0.60f, 0.6f},
                          {0.10f, 0.60f, 0.30f, 0.90f, 1.0f}},
                         1.5f, 1.2f, 1.5f));
    all.push_back(layout("Line 0.5", spread, 1.5f, 0.5f));
    all.push_back(layout("Line 6", spread, 1.5f, 6.0f));
    all.push_back(layout("boxes of no size and blobs of no alpha",
                         {{0.3f, 0.3f, 0.3f, 0.3f, 1.0f},
                          {0.6f, 0.5f, 0.6f, 0.7f, 1.0f},
                          {0.2f, 0.7f, 0.4f, 0.8f, 0.0f},
                          {0.7f, 0.2f, 0.8f, 0.3f, 0.0f}},
                         1.5f));
    all.push_back(layout("blobCount above 16", spread, 1.5f));
    all.back().count = 20;
    all.push_back(layout("negative blobCount", three));
    all.back().count = -3;
    all.push_back(layout("with volume lighting", three));
    all.back().volume3D = 1.0f;
    return all;
}

// A dark gradient with a bright square moving right, so that the motion, mask and physics
// fields (and with them the picture's displacement) are not flat.
std::vector<float> picture(const TestHost& host, int frame) {
    std::vector<float> rgba = host.solid(0, 0, 0, 1);
    const int w = host.width(), h = host.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = 0.1f + 0.3f * x / w;
            p[1] = 0.15f;
            p[2] = 0.1f + 0.3f * y / h;
            const int left = w / 4 + 6 * frame;
            if (x >= left && x < left + w / 5 && y >= h / 3 && y < h / 3 + h / 4)
                p[0] = p[1] = p[2] = 0.9f;
        }
    return rgba;
}

class BodyCulling : public GlTest {
protected:
    // Renders `frames` frames of every layout, one after the other, through both bodies at
    // width x height, and compares every pixel of every frame.
    void expectSamePictures(const std::vector<Layout>& all, int width, int height, int frames) {
        TestHost host(width, height, 0, 0, GL_RGBA32F);
        BodyProbe culled(PIXO_Nexara::BodyText());
        BodyProbe literal(glsl::tests_reference_nexara_body_literal_glsl);
        const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height)};
        for (BodyProbe* probe : {&culled, &literal}) {
            probe->ApplyDefaults();
            ASSERT_EQ(probe->InitGL(viewport), ffgl::kSuccess);
        }
        int frame = 0;
        for (const Layout& layout : all) {
            SCOPED_TRACE(layout.name + " at " + std::to_string(width) + "x" +
                         std::to_string(height));
            for (BodyProbe* probe : {&culled, &literal}) {
                probe->SetFloatParameter(kLinkDist, layout.linkDist);
                probe->SetFloatParameter(kLine, layout.line);
                probe->SetFloatParameter(kBox, layout.box);
                probe->SetFloatParameter(kVolume3D, layout.volume3D);
                probe->blobs = layout.blobs;
                probe->count = layout.count.value_or(static_cast<int>(layout.blobs.size()));
            }
            for (int f = 0; f < frames; ++f, ++frame) {
                host.show(picture(host, frame % 8));
                std::vector<float> out[2];
                int k = 0;
                for (BodyProbe* probe : {&culled, &literal}) {
                    probe->SetTime(frame / 60.0);
                    ASSERT_EQ(host.frame(*probe), ffgl::kSuccess);
                    out[k++] = host.pixels();
                }
                int differing = 0;
                for (size_t i = 0; i < out[0].size(); ++i) {
                    if (out[0][i] == out[1][i]) continue;
                    if (differing++ < 5) {
                        const size_t pixel = i / 4;
                        ADD_FAILURE() << "frame " << f << " pixel " << pixel % width << ","
                                      << pixel / width << " channel " << i % 4 << ": culled "
                                      << out[0][i] << ", literal " << out[1][i];
                    }
                }
                EXPECT_EQ(differing, 0) << "values differing in frame " << f;
            }
        }
        culled.DeInitGL();
        literal.DeInitGL();
    }
};

TEST_F(BodyCulling, EveryLayoutRendersTheSamePixelsAsTheLiteralBody) {
    expectSamePictures(layouts(), 192, 108, 1);
}

// A portrait target and a tiny one: the pixel size, and with it every reach, changes.
TEST_F(BodyCulling, OtherTargetShapesRenderTheSamePixels) {
    std::vector<Layout> some;
    for (const Layout& layout : layouts())
        if (layout.name == "16 spread, all linked" || layout.name == "Line 6" ||
            layout.name == "touching the picture's edges" || layout.name == "Box at its maximum")
            some.push_back(layout);
    expectSamePictures(some, 60, 150, 1);
    expectSamePictures(some, 24, 16, 1);
}

}  // namespace
