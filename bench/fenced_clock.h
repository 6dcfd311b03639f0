// Wall-clock time of GL work fenced by glFinish on both sides. It stalls the pipeline, so it is
// for benchmarks only; in return it measures one pass or one frame on any driver, including
// software renderers that run a whole framebuffer's draws tile by tile, where a time query
// around a single draw does not isolate it.
#pragma once

#include <GL/glew.h>

#include <chrono>

namespace kx::bench {

template <class Work>
double fencedMs(Work&& work) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    work();
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace kx::bench
