// Render scale, internal and field resolution.
#include <gtest/gtest.h>

#include <optional>

#include "gpu/frame_sizes.h"

namespace {

using kx::Size;

TEST(FrameSizes, RenderScaleAndInternalResolution) {
    struct Case {
        std::optional<float> option;  // "Render_Scale"; empty when the effect lacks it
        int hostW, hostH;
        float scale;
        Size internal;
    };
    const Case cases[] = {
        {3.0f, 100, 50, 0.5f, {50, 25}},
        {3.0f, 20, 20, 0.5f, {16, 16}},  // at least 16 per axis
        {2.0f, 1920, 1080, 0.75f, {1440, 810}},
        {1.0f, 7680, 4320, 1.0f, {7680, 4320}},
        {0.0f, 1920, 1080, 1.0f, {1920, 1080}},
        {0.0f, 3840, 2160, 1.0f, {3840, 2160}},  // Auto keeps 4K at full size
        {0.0f, 7680, 4320, 0.5f, {3840, 2160}},
        {std::nullopt, 7680, 4320, 0.5f, {3840, 2160}},  // absent reads as Auto
        {2.6f, 200, 100, 0.5f, {100, 50}},               // rounded to the nearest option
        {0.0f, 0, 0, 1.0f, {16, 16}},
        {1.4f, 101, 51, 1.0f, {101, 51}},
        {3.0f, 101, 51, 0.5f, {51, 26}},  // halves away from zero
    };
    for (const Case& c : cases) {
        const float s = kx::renderScale(c.option, c.hostW, c.hostH);
        EXPECT_FLOAT_EQ(s, c.scale) << c.hostW << "x" << c.hostH;
        EXPECT_EQ(kx::internalResolution(c.hostW, c.hostH, s), c.internal)
            << c.hostW << "x" << c.hostH;
    }
}

TEST(FrameSizes, AutoScaleAboveFourK) {
    // Beyond about 9.8 million pixels the internal picture is held at 3840 x 2160 pixels.
    const float s = kx::renderScale(0.0f, 5120, 2880);
    EXPECT_LT(s, 0.92f);
    const Size internal = kx::internalResolution(5120, 2880, s);
    EXPECT_NEAR(static_cast<double>(internal.width) * internal.height, 8294400.0, 8000.0);
}

TEST(FrameSizes, FieldResolution) {
    struct Case {
        int storedW, storedH;
        int maxTextureSize;  // 0: no limit given
        int fh;
    };
    const Case cases[] = {
        {1920, 1080, 0, 270},
        {1920, 1080, 16384, 270},  // a normal 16:9 output is unchanged
        {1080, 1920, 0, 853},
        {4000, 100, 0, 16},
        {10000, 100, 0, 16},
        {0, 0, 0, 480},
        {640, 360, 0, 270},
        {1280, 720, 0, 270},
        {100, 0, 0, 16},
        // Tall outputs: an LED pillar would ask for 16,500 rows, 16 x 16384 for 491,520.
        {32, 1100, 16384, 1920},
        {16, 16384, 16384, 1920},
        {192, 1920, 0, 1920},
        {480, 1920, 0, 1920},
        {480, 1921, 0, 1920},
        {0, 180, 0, 1920},         // a zero width counts as 1
        {1, 2147483647, 0, 1920},  // no overflow on the way
        // Never above the context's texture limit, less the physics terms target's 3 texels
        // on each side (that target is the field made 6 texels taller).
        {32, 1100, 1024, 1018},
        {1920, 1080, 200, 194},
        {1920, 1080, 276, 270},  // just fits: unchanged
        {1920, 1080, 275, 269},
    };
    for (const Case& c : cases) {
        const Size field = kx::fieldResolution(c.storedW, c.storedH, c.maxTextureSize);
        EXPECT_EQ(field.width, 480);
        EXPECT_EQ(field.height, c.fh)
            << c.storedW << "x" << c.storedH << " limit " << c.maxTextureSize;
        // The physics terms target, the field widened on every side, fits the limit too.
        if (c.maxTextureSize > 0) {
            EXPECT_LE(field.height + 2 * kx::kFieldTermsMargin, c.maxTextureSize);
        }
    }
    EXPECT_FLOAT_EQ(1.0f / 480.0f, 0.0020833334f);
}

}  // namespace
