// The blob-count axis.
#include "blob_axis.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "effect/pixo_nexara.h"
#include "fenced_clock.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl_host/ffgl_host.h"
#include "framework/pass_timers.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

constexpr int kWindow = 30;  // frames per pass-timer window
enum Param : unsigned { kBlobSource = 0, kMaxBlobs = 2, kRenderScale = 23 };
constexpr float kBright = 1.0f, kSixteen = 16.0f, kFull = 1.0f;

class Instance : public PIXO_Nexara {
public:
    size_t trackCount() const { return Tracker().tracks().size(); }
};

struct Result {
    bool ok = false;
    double fields = 0, main = 0, frame = 0;
    size_t fewest = 0, most = 0;  // tracked blobs over the measured frames
};

Result measure(uint32_t w, uint32_t h, int blobs, int frames) {
    Result result;
    kx::HostFrame host;
    if (!host.create(w, h, w, h)) return result;
    auto effect = std::make_unique<Instance>();
    effect->ApplyDefaults();
    if (effect->InitGL({0, 0, w, h}) != ffgl::kSuccess) {
        host.release();
        return result;
    }
    effect->SetFloatParameter(kBlobSource, kBright);
    effect->SetFloatParameter(kMaxBlobs, kSixteen);
    effect->SetFloatParameter(kRenderScale, kFull);
    BlobCluster clip(w, h, blobs);

    auto& timers = kx::PassTimers::instance();
    double frameMs = 0;
    auto run = [&](int f) {
        host.uploadInput(clip.frame(f));
        effect->SetTime(f / 60.0 * 1000.0);  // ms, as hosts send
        ffgl::FFGLTextureStruct input{w, h, w, h, host.inputTexture()};
        ffgl::FFGLTextureStruct* inputs[] = {&input};
        ffgl::ProcessOpenGLStruct record{1, inputs, host.outputFramebuffer()};
        ffglex::ScopedFBOBinding fbo(host.outputFramebuffer());
        ffglex::ScopedViewport vp(0, 0, GLsizei(w), GLsizei(h));
        bool ok = false;
        frameMs = fencedMs([&] { ok = effect->ProcessOpenGL(record) == ffgl::kSuccess; });
        return ok;
    };
    // One window to settle the tracks, then whole windows, so that no timer window mixes two
    // configurations.
    bool ok = true;
    int f = 0;
    while (ok && f < kWindow) ok = run(f++);
    result.fewest = SIZE_MAX;
    double sumFields = 0, sumMain = 0, sumFrame = 0;
    int windows = 0;
    for (const int end = f + frames; ok && f < end;) {
        ok = run(f++);
        sumFrame += frameMs;
        result.fewest = std::min(result.fewest, effect->trackCount());
        result.most = std::max(result.most, effect->trackCount());
        if (f % kWindow == 0) {
            sumFields += timers.lastAverages()[int(kx::Stage::Fields)];
            sumMain += timers.lastAverages()[int(kx::Stage::Main)];
            ++windows;
        }
    }
    effect->DeInitGL();
    host.release();
    if (!ok || windows == 0) return result;
    result.fields = sumFields / windows;
    result.main = sumMain / windows;
    result.frame = sumFrame / frames;
    result.ok = true;
    return result;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

}  // namespace

bool runBlobAxis(uint32_t width, uint32_t height, int frames, double floorMs) {
    auto& timers = kx::PassTimers::instance();
    const bool wasEnabled = timers.enabled();
    timers.setEnabled(true);
    frames = std::max(kWindow, (frames + kWindow - 1) / kWindow * kWindow);
    std::printf(
        "Blob count at %ux%u (Render_Scale Full, Blob_Source Bright, Max_Blobs 16, the\n"
        "other parameters at their defaults): bright squares in a cluster, every pair\n"
        "within Link_Dist; %d measured frames after a 30-frame window; ratios to the copy\n"
        "floor (%.3f ms)\n",
        width, height, frames, floorMs);
    std::printf("  %5s %8s %10s %10s %10s %9s %9s %9s\n", "blobs", "tracked", "fields ms",
                "main ms", "frame ms", "fields x", "main x", "frame x");
    bool all = true;
    Result one, sixteen;
    for (const int blobs : {0, 1, 8, 16}) {
        std::fprintf(stderr, "  blobs %d ...\n", blobs);
        const Result r = measure(width, height, blobs, frames);
        if (!r.ok) {
            std::printf("  %5d  failed\n", blobs);
            all = false;
            continue;
        }
        char tracked[16];
        std::snprintf(tracked, sizeof tracked, r.fewest == r.most ? "%zu" : "%zu-%zu", r.fewest,
                      r.most);
        std::printf("  %5d %8s %10.3f %10.3f %10.3f %9.2f %9.2f %9.2f\n", blobs, tracked, r.fields,
                    r.main, r.frame, ratio(r.fields, floorMs), ratio(r.main, floorMs),
                    ratio(r.frame, floorMs));
        if (blobs == 1) one = r;
        if (blobs == 16) sixteen = r;
    }
    if (one.ok && sixteen.ok)
        std::printf("  main 16 blobs / 1 blob: %.2f   (target <= 1.5)\n",
                    ratio(sixteen.main, one.main));
    std::printf(
        "  (frame: one PROCESS_OPENGL fenced with glFinish, including the pass timers'\n"
        "   read-back; fields and main: the pass timers)\n");
    timers.setEnabled(wasEnabled);
    return all;
}

}  // namespace kx::bench
