// Debris preparation and the debris frame sequence.
#include "debris.h"

#include <cmath>
#include <limits>

#include "glsl/debris/debris_bounds.frag.glsl.h"
#include "glsl/debris/debris_capture.frag.glsl.h"
#include "glsl/debris/debris_draw.frag.glsl.h"
#include "glsl/debris/debris_sim.frag.glsl.h"
#include "glsl/debris/debris_tiles.frag.glsl.h"
#include "host/scoped_bindings.h"

namespace kx {

namespace {

constexpr float kClockWrapSeconds = 4096.0f;
constexpr int32_t kSeedPeriod = 9973;
constexpr double kSeedGolden = 0.61803;
constexpr double kSeedSpan = 8.0;
constexpr float kDefaultAspect = 1.7778f;

}  // namespace

float debrisSeed(int32_t n) {
    // The golden-ratio steps, folded into one span in double: (n mod 9973) x 0.61803 itself
    // grows to about 6164, and the hash's products of it keep only steps of 1/8 to 1/2 for half
    // of every cycle.
    const int32_t r = ((n % kSeedPeriod) + kSeedPeriod) % kSeedPeriod;
    const double step = static_cast<double>(r) * kSeedGolden;
    return static_cast<float>((step - std::floor(step)) * kSeedSpan + 1.0);
}

void Debris::setProgramTexts(std::string simulation, std::string capture, std::string draw) {
    simulationText_ = std::move(simulation);
    captureText_ = std::move(capture);
    drawText_ = std::move(draw);
}

void Debris::setTileProgramTexts(std::string bounds, std::string tiles) {
    boundsText_ = std::move(bounds);
    tilesText_ = std::move(tiles);
}

bool Debris::buildPrograms() {
    const char* sim =
        simulationText_.empty() ? glsl::debris_debris_sim_frag_glsl : simulationText_.c_str();
    const char* cap =
        captureText_.empty() ? glsl::debris_debris_capture_frag_glsl : captureText_.c_str();
    const char* draw = drawText_.empty() ? glsl::debris_debris_draw_frag_glsl : drawText_.c_str();
    if (!simulation_.compile(sim) || !capture_.compile(cap) || !draw_.compile(draw)) {
        simulation_.release();
        capture_.release();
        draw_.release();
        tiles_.release();
        return false;
    }
    // The tile lists only save work. Without their programs the draw visits every piece in
    // every pixel, which gives the same picture: debris stays on.
    const char* bounds =
        boundsText_.empty() ? glsl::debris_debris_bounds_frag_glsl : boundsText_.c_str();
    const char* tiles =
        tilesText_.empty() ? glsl::debris_debris_tiles_frag_glsl : tilesText_.c_str();
    if (!tiles_.compile(bounds, tiles)) tiles_.release();
    return true;
}

bool Debris::build(const ffglex::ScreenQuad& quad) {
    if (!buildProgramsOnly()) return false;
    for (int row = 0; row < kDebrisMaterialCount; ++row)  // every shape's draw program
        drawRowOnce(quad, row);
    return true;
}

bool Debris::buildProgramsOnly() {
    if (buildPrograms()) return true;
    failed_ = true;
    return false;
}

void Debris::drawRowOnce(const ffglex::ScreenQuad& quad, int row) {
    // Stand-ins of the formats the frame uses: the fields GL_RGBA16F, the effect target and the
    // host's framebuffer GL_RGBA8. Sizes that are not powers of two, as the frame's are, and a
    // viewport of 5 x 3 tiles. No piece is born ("Debris" 0).
    // Live pieces are never drawn over: with a state in place this is left out.
    if (state_.ready()) return;
    constexpr int kW = 80, kH = 48;
    ffglex::RenderTarget field, output;
    const bool made = field.Create(48, 27, GL_RGBA16F) && output.Create(kW, kH, GL_RGBA8);
    const Size prepared = prepared_;
    const float ptime = ptime_;
    const int32_t counter = counter_;
    if (made && prepare(kW, kH)) {
        ffglex::ScopedFBOBinding framebuffer(output.GetFBO());
        ffglex::ScopedViewport viewport(0, 0, kW, kH);
        DebrisFrame frame;
        frame.quad = &quad;
        frame.mask = frame.physics = frame.motion = field.GetTextureID();
        frame.hostViewport[2] = kW;
        frame.hostViewport[3] = kH;
        DebrisParams params;
        params.materialRow = row;
        run(frame, params);
    }
    state_.release();
    RenderTargetPool::instance().release(target_);
    prepared_ = prepared;
    ptime_ = ptime;
    counter_ = counter;
    field.Release();
    output.Release();
}

bool Debris::prepare(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // The tile programs are not needed: without them the draw visits every piece.
    if (failed_ || !simulation_.ready() || !capture_.ready() || !draw_.ready()) return false;
    if (!RenderTargetPool::instance().acquire(target_, width, height)) return false;
    if (prepared_ == Size{width, height} && state_.ready()) return true;
    // The state survives a size change: pieces live in picture uv.
    if (!state_.ready() && !state_.create()) return false;
    prepared_ = {width, height};
    return true;
}

void Debris::run(const DebrisFrame& frame, const DebrisParams& params) {
    if (!target_ || !state_.ready() || frame.quad == nullptr) return;
    const ffglex::RenderTarget& effect = target_->target;
    const float aspect = effect.GetHeight() < 1 ? kDefaultAspect
                                                : static_cast<float>(effect.GetWidth()) /
                                                      static_cast<float>(effect.GetHeight());
    const DebrisMaterial& material = debrisMaterial(params.materialRow);

    ptime_ = std::fmod(ptime_ + frame.dt, kClockWrapSeconds);
    counter_ = counter_ < std::numeric_limits<int32_t>::max() ? counter_ + 1 : 1;

    DebrisSimInputs sim;
    sim.effect = effect.GetTextureID();
    sim.physics = frame.physics;
    sim.mask = frame.mask;
    sim.useMotion = frame.motion != 0;
    sim.motion = sim.useMotion ? frame.motion : frame.mask;
    sim.dt = frame.dt;
    sim.amount = params.amount;
    sim.inertia = params.inertia;
    sim.seed = debrisSeed(counter_);
    sim.aspect = aspect;
    sim.collide = params.collide;
    sim.ground = params.ground;
    sim.material = &material;
    simulation_.run(*frame.quad, sim, state_);
    capture_.run(*frame.quad, effect.GetTextureID(), aspect, state_);
    state_.flip();

    ffglex::ScopedViewport viewport(frame.hostViewport[0], frame.hostViewport[1],
                                    frame.hostViewport[2], frame.hostViewport[3]);
    DebrisDrawInputs draw;
    draw.effect = effect.GetTextureID();
    draw.aspect = aspect;
    draw.lastDt = frame.dt;
    draw.ptime = ptime_;
    draw.material = &material;
    DebrisTileList list;
    list.originX = frame.hostViewport[0];
    list.originY = frame.hostViewport[1];
    list.tileSize = DebrisTiles::kTileSize;
    const bool listed = tileCulling_ && tiles_.run(*frame.quad, draw, state_, frame.hostViewport[2],
                                                   frame.hostViewport[3]);
    list.texture = tiles_.tilesTexture();
    list.bounds = tiles_.boundsTexture();
    // The draw into the host's framebuffer, inside the host's scissor box if it keeps one.
    ffglex::ScopedCapability hostScissor(GL_SCISSOR_TEST, frame.hostScissor);
    draw_.run(*frame.quad, draw, state_, listed ? &list : nullptr);
}

void Debris::release() {
    simulation_.release();
    capture_.release();
    draw_.release();
    tiles_.release();
    state_.release();
    RenderTargetPool::instance().release(target_);
    prepared_ = {};
    failed_ = false;
}

}  // namespace kx
