// FrameStage: what every unit of the frame's stage list shares. A unit names the pass-timer stage
// it runs under, builds its programs at GL initialisation, releases every GL object it owns, and
// runs on the frame context: it reads what the earlier stages left there and writes what it made.
#pragma once

#include "framework/frame_context.h"
#include "framework/pass_timers.h"

namespace kx {

class FrameStage {
public:
    virtual ~FrameStage() = default;

    // The pass-timer stage ("stab", "fields", ... "debris").
    virtual Stage timer() const = 0;
    // Builds the unit's programs; false: a program the frame cannot do without failed.
    virtual bool build() = 0;
    // Releases every GL object of the unit; the next build() makes the programs again.
    virtual void release() = 0;
    virtual void run(FrameContext& f) = 0;
};

}  // namespace kx
