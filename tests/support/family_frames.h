// A FamilyEffect on real GL with the host's side of its frames: pictures of a few rectangles
// over a grey ground, host times 1/60 s apart, and read-backs of the output.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "family_effect.h"
#include "gl_fixture.h"
#include "gl_test_host.h"

namespace kx::test {

// Opaque pictures with 8-bit exact values, so the RGBA8 input and its stabilised copy hold them
// exactly.
struct Rect {
    int x0, y0, x1, y1;  // texels, x1 and y1 excluded
    float level;         // grey level in 255ths
};
inline std::vector<float> rects(int width, int height, float ground,
                                const std::vector<Rect>& shapes) {
    std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float v = ground;
            for (const Rect& r : shapes)
                if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) v = r.level;
            float* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = p[1] = p[2] = v / 255.0f;
            p[3] = 1.0f;
        }
    }
    return rgba;
}

class FamilyFrames : public GlTest {
protected:
    // An effect of the given options on a width x height host, inertia off, initialised.
    void start(const FamilyOptions& options, int width, int height) {
        width_ = width;
        height_ = height;
        effect = std::make_unique<FamilyEffect>(options);
        effect->ApplyDefaults();
        effect->setParam("Inertia", 0.0f);
        ASSERT_EQ(
            effect->InitGL({0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}),
            ffgl::kSuccess);
        host = std::make_unique<TestHost>(width, height);
    }
    void TearDown() override {
        if (effect) effect->DeInitGL();
        host.reset();
        effect.reset();
    }

    // One frame of `picture` at the current host time; the clock then moves on by `step`.
    void frame(const std::vector<float>& picture, double step = 1.0 / 60) {
        host->show(picture);
        effect->SetTime(now);
        ASSERT_EQ(host->frame(*effect), ffgl::kSuccess);
        now += step;
    }
    // The output pixel (x, y) of the last frame.
    std::array<float, 4> pixel(int x, int y) const {
        const auto p = host->pixels();
        const float* v = TestHost::at(p, width_, x, y);
        return {v[0], v[1], v[2], v[3]};
    }

    std::unique_ptr<FamilyEffect> effect;
    std::unique_ptr<TestHost> host;
    double now = 20.0;
    int width_ = 0, height_ = 0;
};

}  // namespace kx::test
