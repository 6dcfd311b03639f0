// The floor the benchmark measures every stage against: a bench-only effect that only copies its
// input to the host's framebuffer, driven through the same host interface as the plug-in.
#pragma once

#include <cstdint>

namespace kx::bench {

// Mean milliseconds of one PROCESS_OPENGL of the copy effect at width x height (fenced wall
// clock over `frames` frames after a few warm-up frames); a negative value when it cannot run.
double copyFloorMs(uint32_t width, uint32_t height, int frames);

}  // namespace kx::bench
