// The debris stage benchmark.
#include "debris_stage.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl_host/ffgl_host.h"
#include "framework/pass_timers.h"

namespace kx::bench {

namespace {

constexpr int kWindow = 30;  // frames per pass-timer window
enum Param : unsigned { kDebris = 14, kMaterial = 17, kRenderScale = 23 };
constexpr float kSolid = 3.0f, kFull = 1.0f;

class Instance : public PIXO_Nexara {
public:
    using FXBase::DebrisSystem;
};

// 96 pieces spread over the picture in free air, alive for a long time: they drift slowly and
// nothing collides (the full-frame scope gives no silhouette) and nothing is born.
void placePieces(const kx::Debris& debris, float sizeMid) {
    std::mt19937 random(3);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    std::vector<float> s[4];
    for (auto& t : s) t.assign(kDebrisPieces * 4, 0.0f);
    for (int i = 0; i < kDebrisPieces; ++i) {
        float* s0 = &s[0][i * 4];
        float* s1 = &s[1][i * 4];
        float* s2 = &s[2][i * 4];
        float* s3 = &s[3][i * 4];
        s0[0] = uniform(0.05f, 0.95f), s0[1] = uniform(0.1f, 0.95f);
        s0[2] = uniform(-0.05f, 0.05f), s0[3] = uniform(-0.05f, 0.05f);
        s1[0] = 1.0f, s1[1] = 0.0f, s1[2] = uniform(-3.0f, 3.0f), s1[3] = uniform(-1.0f, 1.0f);
        s2[0] = sizeMid * uniform(0.6f, 2.0f), s2[1] = uniform(0.0f, 97.0f), s2[3] = 1000.0f;
        s3[0] = uniform(-0.6f, 0.6f), s3[2] = uniform(-3.0f, 3.0f), s3[3] = uniform(-1.0f, 1.0f);
    }
    for (int k = 0; k < 4; ++k) {
        ffglex::ScopedTextureBinding binding(0, debris.state().current(k).GetTextureID());
        ffglex::ScopedActiveTexture unit(GL_TEXTURE0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDebrisPieces, 1, GL_RGBA, GL_FLOAT, s[k].data());
    }
}

// A soft bright disc drifting over a dark background, so the effect has something to draw.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, int frame) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    const double cx = w * (0.5 + 0.3 * std::sin(frame * 0.05)), cy = h * 0.5, r = 0.15 * h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double g = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r));
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(20 + 200 * g), p[1] = uint8_t(24 + 180 * g),
            p[2] = uint8_t(30 + 120 * g);
            p[3] = 255;
        }
    return rgba;
}

struct Result {
    double main = 0, debris = 0;
    bool ok = false;
};

Result measure(uint32_t w, uint32_t h, bool culling, int frames) {
    Result result;
    kx::HostFrame frame;
    if (!frame.create(w, h, w, h)) return result;
    auto effect = std::make_unique<Instance>();
    effect->ApplyDefaults();
    const ffgl::FFGLViewportStruct viewport{0, 0, w, h};
    if (effect->InitGL(viewport) != ffgl::kSuccess) return result;
    effect->SetFloatParameter(kMaterial, kSolid);
    effect->SetFloatParameter(kDebris, 1.0f);
    effect->SetFloatParameter(kRenderScale, kFull);
    effect->DebrisSystem().setTileCulling(culling);
    const kx::DebrisMaterial& solid = kx::debrisMaterial(1);

    auto& timers = kx::PassTimers::instance();
    auto run = [&](int f) {
        frame.uploadInput(picture(w, h, f));
        effect->SetTime(f / 60.0);
        ffgl::FFGLTextureStruct input{w, h, w, h, frame.inputTexture()};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, frame.outputFramebuffer()};
        ffglex::ScopedFBOBinding fbo(frame.outputFramebuffer());
        ffglex::ScopedViewport vp(0, 0, GLsizei(w), GLsizei(h));
        return effect->ProcessOpenGL(record) == ffgl::kSuccess;
    };
    bool ok = run(0);  // makes the debris state
    if (ok) placePieces(effect->DebrisSystem(), 0.5f * (solid.mSizeMin + solid.mSizeMax));
    // The timers report every 30 frames, counted over the process: fill the window the set-up
    // frame opened, then measure whole windows.
    int f = 1;
    while (ok && f < kWindow) ok = run(f++);
    double sumMain = 0, sumDebris = 0;
    int windows = 0;
    for (int end = f + frames; ok && f < end;) {
        ok = run(f++);
        if ((f % kWindow) == 0) {
            sumMain += timers.lastAverages()[int(kx::Stage::Main)];
            sumDebris += timers.lastAverages()[int(kx::Stage::Debris)];
            ++windows;
        }
    }
    effect->DeInitGL();
    frame.release();
    if (!ok || windows == 0) return result;
    result.main = sumMain / windows;
    result.debris = sumDebris / windows;
    result.ok = true;
    return result;
}

}  // namespace

bool runDebrisStage(int frames, bool everyPiece) {
    auto& timers = kx::PassTimers::instance();
    const bool wasEnabled = timers.enabled();
    timers.setEnabled(true);
    frames = std::max(kWindow, (frames + kWindow - 1) / kWindow * kWindow);
    std::printf(
        "Debris stage: 96 live pieces (Material Solid, Debris 1, Render_Scale Full), %d\n"
        "measured frames after a 30-frame window of set-up, same instance settings\n",
        frames);
    std::printf("%-12s %-14s %10s %10s %14s\n", "output", "draw visits", "main ms", "debris ms",
                "debris / main");
    struct Size {
        uint32_t w, h;
    };
    bool all = true;
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        Result per[2];
        for (int culling = 1; culling >= (everyPiece ? 0 : 1); --culling) {
            std::fprintf(stderr, "  debris %ux%u %s ...\n", size.w, size.h,
                         culling ? "tile lists" : "every piece");
            const Result r = measure(size.w, size.h, culling == 1, frames);
            per[culling] = r;
            char head[32];
            std::snprintf(head, sizeof head, "%ux%u", size.w, size.h);
            if (!r.ok) {
                std::printf("%-12s %-14s %10s\n", head, culling ? "tile lists" : "every piece",
                            "failed");
                all = false;
                continue;
            }
            std::printf("%-12s %-14s %10.3f %10.3f %14.2f\n", head,
                        culling ? "tile lists" : "every piece", r.main, r.debris,
                        r.main > 0 ? r.debris / r.main : 0.0);
        }
        if (per[0].ok && per[1].ok && per[1].debris > 0)
            std::printf("  %ux%u: every piece / tile lists = %.2f\n", size.w, size.h,
                        per[0].debris / per[1].debris);
    }
    std::printf("(target: debris <= 1.0 x main at 1920x1080)\n");
    timers.setEnabled(wasEnabled);
    return all;
}

}  // namespace kx::bench
