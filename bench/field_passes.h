// The fields stage pass by pass: the mask, blur, smoothing, motion, physics and inertia
// pre-filter passes of one instance's fields, run on their own at the field size of an output
// and timed one by one (fenced wall clock), with the values the effect uses by default.
#pragma once

#include <cstdint>

namespace kx::bench {

// Prints one row per pass with its ratio to `floorMs` (the copy floor of the same output);
// false when the passes cannot run.
bool runFieldPasses(uint32_t outputWidth, uint32_t outputHeight, int frames, double floorMs);

}  // namespace kx::bench
