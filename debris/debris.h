// Debris: pieces torn off the effect picture where the body moves. Owns the debris programs, the
// state and atlas textures, the effect target the main pass draws into while debris is on, the
// debris clock and frame counter. A frame calls prepare() before its main pass and run() after
// it; run() ends with the draw into the host's framebuffer.
#pragma once

#include <cstdint>
#include <string>

#include "debris_capture.h"
#include "debris_draw.h"
#include "debris_materials.h"
#include "debris_simulation.h"
#include "debris_state.h"
#include "debris_tiles.h"
#include "gpu/frame_sizes.h"
#include "gpu/render_target_pool.h"

namespace kx {

// What a debris frame reads besides the state: the fields and the frame time.
struct DebrisFrame {
    const ffglex::ScreenQuad* quad = nullptr;
    bool hostScissor = false;  // the host's scissor test, on for the draw into its framebuffer
    float dt = 1.0f / 60.0f;
    GLuint mask = 0;     // current smoothed mask field
    GLuint physics = 0;  // current physics field
    GLuint motion = 0;   // current motion field; 0 when the motion pass is off
    GLint hostViewport[4] = {0, 0, 0, 0};
};

// The parameters a debris frame reads.
struct DebrisParams {
    float amount = 0.0f;  // "Debris"
    int materialRow = 0;
    float collide = 1.0f;  // "Collide"
    float ground = 1.0f;   // "Ground"
    float inertia = 1.0f;  // "Inertia"
};

// The seed of debris frame n: repeats every 9973 frames, and stays between 1 and 9 so that the
// hash, which multiplies it by up to about 1050, keeps the same fine fraction at every frame.
float debrisSeed(int32_t n);

class Debris {
public:
    // Builds every debris program, at GL initialisation, so that the frame that switches debris
    // on compiles nothing, and draws each once on small stand-ins: a software renderer (llvmpipe)
    // makes a program's machine code at its first draw, not when it is linked. The clock, the
    // counter and the state are left as they were. A failure marks debris failed until
    // release(): prepare() then says no.
    bool build(const ffglex::ScreenQuad& quad);
    // The same in steps, for a build across a host's frames: the programs (false, debris then
    // failed, when they do not build), then the draw of each material row once
    // (kDebrisMaterialCount of them), each leaving everything as it was.
    bool buildProgramsOnly();
    void drawRowOnce(const ffglex::ScreenQuad& quad, int row);
    // Makes the effect target for w x h and the state (first time). False when debris cannot run
    // this frame: a bad size, programs not built or failed, or a texture that cannot be made
    // (tried again next frame).
    bool prepare(int width, int height);
    // Advances the clock, simulates, captures and flips, then draws into the host's framebuffer
    // at the host viewport. Only after prepare() returned true this frame.
    void run(const DebrisFrame& frame, const DebrisParams& params);
    // Releases every GL object; forgets the prepared size and the build failure. The clock and
    // the counter carry on.
    void release();

    const ffglex::RenderTarget* effectTarget() const {
        return target_ ? &target_->target : nullptr;
    }
    const DebrisState& state() const { return state_; }
    float ptime() const { return ptime_; }
    int32_t frameCounter() const { return counter_; }
    bool failed() const { return failed_; }

    // Fragment texts of the simulation, capture and draw programs, used by the next build()
    // (tests replace one to see a build fail).
    void setProgramTexts(std::string simulation, std::string capture, std::string draw);
    // The same for the bounds and tiles programs of the tile lists.
    void setTileProgramTexts(std::string bounds, std::string tiles);
    // The tile-list programs are built (they are optional: without them the draw visits every
    // piece, which gives the same picture).
    bool tileListsReady() const { return tiles_.ready(); }
    // The draw visits only the pieces listed for each tile (on by default), or all 96 in every
    // pixel; the pixels are the same. Benchmarks and tests compare the two.
    void setTileCulling(bool on) { tileCulling_ = on; }

private:
    bool buildPrograms();

    DebrisSimulation simulation_;
    DebrisCapture capture_;
    DebrisDraw draw_;
    DebrisTiles tiles_;
    DebrisState state_;
    RenderTargetPool::Handle target_ = nullptr;
    Size prepared_;
    float ptime_ = 0.0f;
    int32_t counter_ = 0;
    bool failed_ = false;
    bool tileCulling_ = true;
    std::string simulationText_, captureText_, drawText_;
    std::string boundsText_, tilesText_;
};

}  // namespace kx
