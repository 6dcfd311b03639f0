// The main stage part by part at one output size: instances of the effect built into the
// benchmark, drawn with the full program or with the variant of their parameters, with parts of
// the work switched off or the body cut down, each timed by the pass timers.
#pragma once

#include <cstdint>

namespace kx::bench {

// Prints the table against the copy floor; false when it could not run.
bool runMainParts(uint32_t width, uint32_t height, int frames, double floorMs);

}  // namespace kx::bench
