// The blob-count axis: the effect built into the benchmark, at one output size, on a synthetic
// clip of 0, 1, 8 and 16 bright squares that it tracks as "Bright" blobs, every pair within the
// default "Link_Dist". Stage times come from the pass timers, the frame from a fenced wall clock.
#pragma once

#include <cstdint>

namespace kx::bench {

// Prints the table, each figure also as a ratio to `floorMs` (the copy floor of the same
// output), and the 16-blob / 1-blob ratio of the main stage. False when it cannot run.
bool runBlobAxis(uint32_t width, uint32_t height, int frames, double floorMs);

}  // namespace kx::bench
