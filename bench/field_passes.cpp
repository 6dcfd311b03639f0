// The field passes timed one by one.
#include "field_passes.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>

#include "fenced_clock.h"
#include "ffgl/screen_quad.h"
#include "ffgl_host/ffgl_host.h"
#include "fields/mask_field.h"
#include "fields/motion_field.h"
#include "fields/physics_field.h"
#include "fields/rest_map.h"
#include "gpu/frame_sizes.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

// The order is shared three ways: kPassNames and the initialiser of ms in runFieldPasses are both
// matched to these values by position, so a pass added or moved here must move in both. kPassCount
// stays last because it sizes the arrays.
enum Pass { kMask, kBlurs, kSmoothing, kMotion, kPhysics, kRest, kPrefilter, kPassCount };
const char* const kPassNames[kPassCount] = {
    "mask",    "blurs (2 draws)",    "smoothing",         "motion",
    "physics", "rest map (2 draws)", "inertia pre-filter"};

// The effect's defaults: "Full Frame" scope (mask mode 2), "Edge_Smooth" 0.8, "Motion_Sens" 0.6,
// "Motion_Decay" 0.92, "Inertia" 1, at 60 frames per second.
constexpr float kDt = 1.0f / 60.0f;
constexpr float kMaskMode = 2.0f;
constexpr float kLumaKey = 0.12f;
constexpr float kSens = 0.6f;
constexpr float kInertiaParam = 1.0f;
// Both factors are stated per frame at 60 frames per second and raised to 60 * kDt to fit the time
// step. Here the exponent is 1, giving 1 - 0.72 = 0.28; a step of 1/30 would give 1 - 0.72 * 0.72,
// about 0.48.
const float kAmin = 1.0f - std::pow(0.9f * 0.8f, 60.0f * kDt);
const float kDecay = std::pow(0.92f, 60.0f * kDt);

struct Fields {
    ffglex::ScreenQuad quad;
    MaskField mask;
    MotionField motion;
    PhysicsField physics;
    RestMap rest;

    // Stops at the first step that fails, so a false result can leave some programs or targets
    // made and others not.
    bool make(Size field) {
        return quad.Initialise() && mask.compileMaskPrograms() && mask.compileSmoothingProgram() &&
               motion.compile() && physics.compilePhysics() && physics.compileInertia() &&
               rest.compile() && mask.allocate(field) && motion.allocate(field) &&
               physics.allocate(field, true) && rest.allocate(field);
    }
    void release() {
        mask.releaseTargets();
        mask.releasePrograms();
        motion.releaseTargets();
        motion.releasePrograms();
        physics.releaseTargets();
        physics.releasePrograms();
        rest.releaseTargets();
        rest.releaseProgram();
        quad.Release();
    }
};

}  // namespace

bool runFieldPasses(uint32_t outputWidth, uint32_t outputHeight, int frames, double floorMs) {
    const Size field = fieldResolution(int(outputWidth), int(outputHeight));
    kx::HostFrame host;
    Fields f;
    bool ok = host.create(outputWidth, outputHeight, outputWidth, outputHeight) && f.make(field);
    FieldFrame frame;
    frame.field = field;
    frame.texelX = 1.0f / float(kFieldWidth);
    frame.texelY = 1.0f / float(field.height);
    frame.quad = &f.quad;
    const GLuint input = host.inputTexture();
    const float aspYX = float(outputHeight) / float(outputWidth);

    MovingDiscs pictures(outputWidth, outputHeight);
    double sums[kPassCount] = {};
    constexpr int kWarmUp = 3;  // past the warm-up of every pair
    // A failed upload ends the loop only after that round's passes have run; the results are then
    // dropped. The upload's cost stays out of the mask figure, since fencedMs finishes pending GL
    // work before it starts its clock.
    for (int i = 0; ok && i < kWarmUp + frames; ++i) {
        ok = host.uploadInput(pictures.frame(i / 60.0));
        // A braced list is evaluated left to right, so the passes run in this order, which they
        // need: physics reads the mask's field, and the rest map reads the field physics has just
        // drawn.
        const double ms[kPassCount] = {
            fencedMs([&] { f.mask.runMaskPass(frame, input, kMaskMode, kLumaKey); }),
            fencedMs([&] { f.mask.runBlurs(frame); }),
            fencedMs([&] { f.mask.runSmoothing(frame, kAmin); }),
            fencedMs([&] { f.motion.run(frame, input, kSens, kDecay); }),
            fencedMs(
                [&] { f.physics.run(frame, f.mask.field().GetTextureID(), kDt, kInertiaParam); }),
            fencedMs([&] {
                f.rest.run(frame, f.physics.field().GetTextureID(), field, aspYX * 1.001f);
            }),
            fencedMs([&] { f.physics.runInertiaPrefilter(frame, aspYX); }),
        };
        if (i >= kWarmUp)
            for (int p = 0; p < kPassCount; ++p) sums[p] += ms[p];
    }
    // Reached on failure too, so whatever a partial setup made is released before the host frame
    // goes.
    f.release();
    host.release();
    if (!ok) {
        std::printf("Field passes: could not run\n");
        return false;
    }

    std::printf(
        "Fields stage pass by pass: field %dx%d (the field of a %ux%u output), %d frames\n"
        "of moving discs, each pass fenced on its own (wall clock)\n",
        field.width, field.height, outputWidth, outputHeight, frames);
    std::printf("  %-22s %10s %12s\n", "pass", "ms", "x copy floor");
    double total = 0.0;
    for (int p = 0; p < kPassCount; ++p) {
        // The sums hold only the frames after the warm-up, hence the division by frames, which
        // must be above zero.
        const double ms = sums[p] / frames;
        // The sum therefore describes a frame that draws the rest map, such as 1280x720 with its
        // 921,600 pixels.
        if (p != kPrefilter) total += ms;
        std::printf("  %-22s %10.3f %12.2f\n", kPassNames[p], ms, floorMs > 0 ? ms / floorMs : 0.0);
    }
    std::printf("  %-22s %10.3f %12.2f\n", "all but the pre-filter", total,
                floorMs > 0 ? total / floorMs : 0.0);
    std::printf(
        "  (the pre-filter runs in a frame only for internal sizes above 4 million pixels, the\n"
        "   rest map only below)\n");
    return true;
}

}  // namespace kx::bench
