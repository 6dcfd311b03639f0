// The network tiles let a pixel skip the blobs and links that cannot touch its tile. They must
// not change a single bit of the picture: two instances, one with the tiles and one whose tiles
// skip nothing (every pixel draws every dot, outline and link of every blob), render the same
// moving clip of bright squares, tracked as blobs, into 32-bit float targets, compared bit for
// bit frame by frame, for a table of sizes, render scales and network settings.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "effect/pixo_nexara.h"
#include "support/gl_fixture.h"
#include "support/gl_test_host.h"
#include "support/moving_squares.h"
#include "support/picture_diff.h"
#include "support/render_each.h"

namespace {

using kx::test::diffBits;
using kx::test::GlTest;
using kx::test::initEach;
using kx::test::renderEach;
using kx::test::squareGrid;
using kx::test::TestHost;

enum Param : uint32_t {
    kBlobSource = 0,
    kThreshold = 1,
    kMaxBlobs = 2,
    kLinkDist = 4,
    kLine = 5,
    kBox = 8,
    kRenderScale = 23,
};

class Probe : public PIXO_Nexara {
public:
    using BlobFX::UseNetworkTiles;
    size_t tracked() const { return Tracker().tracks().size(); }
};

struct Setting {
    const char* what;
    int squares;
    std::vector<std::pair<Param, float>> values;
    int width = 160, height = 90;
    // "Render_Scale" option of each frame, when it changes during the run: the table is made
    // again at each new size and refilled in place while the size holds.
    std::vector<float> scales = {};
};

// Names the case in the test run and in ctest's list, instead of a dump of its bytes.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.what << " at " << s.width << "x" << s.height;
}

class NetworkTiles : public GlTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(NetworkTiles, DrawThePictureOfTheFullNetworkBitForBit) {
    const Setting& s = GetParam();
    Probe tiled, full;
    full.UseNetworkTiles(false);
    // The bright squares are the blobs.
    std::vector<std::pair<Param, float>> values = {
        {kBlobSource, 1.0f}, {kThreshold, 0.5f}, {kMaxBlobs, 16.0f}};
    values.insert(values.end(), s.values.begin(), s.values.end());
    ASSERT_TRUE(initEach({&tiled, &full}, values, s.width, s.height));
    TestHost host(s.width, s.height, 0, 0, GL_RGBA32F);
    size_t mostTracked = 0;
    for (int i = 0; i < 5; ++i) {
        host.show(squareGrid(s.width, s.height, s.squares, i));
        if (!s.scales.empty())
            for (Probe* effect : {&tiled, &full})
                effect->SetFloatParameter(kRenderScale, s.scales[size_t(i) % s.scales.size()]);
        const auto out = renderEach(host, {&tiled, &full}, i / 30.0);
        ASSERT_EQ(out.size(), 2u) << s.what << ", frame " << i;
        ASSERT_EQ(tiled.tracked(), full.tracked()) << s.what << ", frame " << i;
        mostTracked = std::max(mostTracked, tiled.tracked());
        ASSERT_EQ(out[0].size(), out[1].size());
        const auto diff = diffBits(out[0], out[1], s.width, "tiled", "full");
        EXPECT_EQ(diff.values, 0u) << s.what << ", frame " << i << ": " << diff.first;
    }
    EXPECT_GE(mostTracked, size_t(s.squares)) << s.what << ": every square was tracked";
    tiled.DeInitGL();
    full.DeInitGL();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NetworkTiles,
    ::testing::Values(
        Setting{"one blob, defaults", 1, {}}, Setting{"16 blobs, defaults", 16, {}},
        Setting{"16 blobs, Link_Dist 0", 16, {{kLinkDist, 0.0f}}},
        Setting{"16 blobs, Link_Dist 1.5, Line 6", 16, {{kLinkDist, 1.5f}, {kLine, 6.0f}}},
        Setting{"16 blobs, Line 0.5, Box 0.05", 16, {{kLine, 0.5f}, {kBox, 0.05f}}},
        Setting{"16 blobs, Box 1.5, Link_Dist 1.5", 16, {{kBox, 1.5f}, {kLinkDist, 1.5f}}},
        Setting{"one blob, Box 1.5, Line 6", 1, {{kBox, 1.5f}, {kLine, 6.0f}}},
        // Sizes that are not multiples of the tile, and the internal target at half scale.
        Setting{"16 blobs, portrait", 16, {{kLinkDist, 1.5f}}, 90, 170},
        Setting{"16 blobs, half scale", 16, {{kRenderScale, 3.0f}, {kLinkDist, 1.5f}}, 250, 141},
        Setting{"16 blobs, three-quarter scale, Line 6",
                16,
                {{kRenderScale, 2.0f}, {kLine, 6.0f}},
                333,
                187},
        Setting{"one blob, tiny", 1, {{kLinkDist, 1.5f}, {kLine, 6.0f}}, 20, 12},
        Setting{"16 blobs, scale changing",
                16,
                {{kLinkDist, 1.5f}},
                250,
                141,
                {1.0f, 1.0f, 3.0f, 3.0f, 2.0f}}),
    [](const auto& test) {
        std::string name;
        for (char c : std::string(test.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
