// The main stage part by part.
#include "main_parts.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect/pixo_nexara.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl_host/ffgl_host.h"
#include "framework/pass_timers.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

constexpr int kWindow = 30;  // frames per pass-timer window
enum Param : unsigned { kVolume3D = 11, kStudio3D = 13, kInertia = 19, kRenderScale = 23 };

// Cut-down bodies (the assembly points their i_uv at the displaced coordinate, so the inertia
// displacement stays in them): the body's reads of the input and the motion field with a trivial
// colour, and no read at all. Both keep the output depending on what they use.
const char* const kReadsBody =
    "void main() { vec2 uv = i_uv / maxUV; vec4 s4 = srcPM( uv ); vec4 m = motionAt( uv ); "
    "fragColor = safePM( vec4( s4.rgb * ( 1.0 - Dim ) + vec3( m.r ), s4.a ) ); }\n";
const char* const kEmptyBody = "void main() { fragColor = vec4( i_uv, 0.0, 1.0 ); }\n";

class Instance : public PIXO_Nexara {
public:
    explicit Instance(const char* body) : PIXO_Nexara(body) {}
    Instance() = default;
    using FXBase::UseInertiaRestSkip;
    using FXBase::UseProgramVariants;
};

struct Part {
    const char* what;
    const char* body;  // null: the effect's own
    bool variants;
    std::vector<std::pair<Param, float>> values;
    bool restSkip = true;  // the spiral leaves out its taps where the body is at rest
};

// The main stage's mean time over `frames` frames (whole timer windows), or -1.
double mainMs(const Part& part, uint32_t w, uint32_t h, int frames) {
    kx::HostFrame frame;
    if (!frame.create(w, h, w, h)) return -1;
    auto effect = part.body ? std::make_unique<Instance>(part.body) : std::make_unique<Instance>();
    effect->ApplyDefaults();
    effect->SetFloatParameter(kRenderScale, 1.0f);  // "Full"
    for (const auto& [param, value] : part.values) effect->SetFloatParameter(param, value);
    effect->UseProgramVariants(part.variants);
    effect->UseInertiaRestSkip(part.restSkip);
    if (effect->InitGL({0, 0, w, h}) != ffgl::kSuccess) {
        frame.release();
        return -1;
    }
    MovingDiscs input(w, h);
    auto& timers = kx::PassTimers::instance();
    bool ok = true;
    int f = 0;
    auto run = [&] {
        frame.uploadInput(input.frame(f / 60.0));
        effect->SetTime(f / 60.0);
        ++f;
        ffgl::FFGLTextureStruct texture{w, h, w, h, frame.inputTexture()};
        ffgl::FFGLTextureStruct* inputs[] = {&texture};
        ffgl::ProcessOpenGLStruct record{1, inputs, frame.outputFramebuffer()};
        ffglex::ScopedFBOBinding fbo(frame.outputFramebuffer());
        ffglex::ScopedViewport viewport(0, 0, GLsizei(w), GLsizei(h));
        ok = ok && effect->ProcessOpenGL(record) == ffgl::kSuccess;
    };
    // The timers report every 30 frames counted over the process: finish the window that is
    // open, then measure whole windows.
    while (ok && (timers.reportCount() % kWindow) != 0) run();
    double sum = 0;
    int windows = 0;
    for (int i = 0; ok && i < frames; ++i) {
        run();
        if ((timers.reportCount() % kWindow) == 0) {
            sum += timers.lastAverages()[int(kx::Stage::Main)];
            ++windows;
        }
    }
    effect->DeInitGL();
    frame.release();
    return ok && windows > 0 ? sum / windows : -1;
}

}  // namespace

bool runMainParts(uint32_t w, uint32_t h, int frames, double floorMs) {
    auto& timers = kx::PassTimers::instance();
    const bool wasEnabled = timers.enabled();
    timers.setEnabled(true);
    frames = std::max(kWindow, (frames + kWindow - 1) / kWindow * kWindow);
    const std::vector<Part> parts = {
        {"full program, defaults", nullptr, false, {}},
        {"variant, defaults", nullptr, true, {}},
        {"variant, defaults, no rest skip", nullptr, true, {}, false},
        {"variant, Inertia 0", nullptr, true, {{kInertia, 0.0f}}},
        {"variant, reads-only body, Inertia 0", kReadsBody, true, {{kInertia, 0.0f}}},
        {"variant, empty body, Inertia 0", kEmptyBody, true, {{kInertia, 0.0f}}},
        {"variant, empty body, defaults", kEmptyBody, true, {}},
        {"variant, Volume_3D 1", nullptr, true, {{kVolume3D, 1.0f}}},
        {"variant, Studio_3D 1", nullptr, true, {{kStudio3D, 1.0f}}},
    };
    std::printf(
        "Main stage part by part at %ux%u (Render_Scale Full, moving discs, the default\n"
        "parameters unless a row says otherwise), %d frames each, pass timers\n",
        w, h, frames);
    std::printf("  %-40s %10s %12s\n", "main pass", "ms", "x copy floor");
    bool all = true;
    for (const Part& part : parts) {
        const double ms = mainMs(part, w, h, frames);
        if (ms < 0) {
            std::printf("  %-40s %10s\n", part.what, "failed");
            all = false;
            continue;
        }
        std::printf("  %-40s %10.3f %12.2f\n", part.what, ms, floorMs > 0 ? ms / floorMs : 0.0);
    }
    std::printf(
        "  (the inertia spiral: variant defaults - Inertia 0, or the two empty-body rows; its\n"
        "   taps where the body is at rest: no rest skip - variant defaults, the rest map itself\n"
        "   being drawn in the fields stage; the body's arithmetic: Inertia 0 - reads-only; the\n"
        "   input and motion reads: reads-only - empty body, Inertia 0; the draw itself: empty\n"
        "   body, Inertia 0)\n");
    timers.setEnabled(wasEnabled);
    return all;
}

}  // namespace kx::bench
