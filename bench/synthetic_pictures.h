// Synthetic input pictures for the benchmarks: RGBA8, rows bottom first, premultiplied (opaque).
#pragma once

#include <cstdint>
#include <vector>

namespace kx::bench {

// Soft bright discs drifting over a dark background: motion everywhere the effect looks.
class MovingDiscs {
public:
    MovingDiscs(uint32_t width, uint32_t height);
    const std::vector<uint8_t>& frame(double seconds);

private:
    uint32_t width_, height_;
    std::vector<uint8_t> background_, pixels_;
};

// `count` bright squares (at most 16) on black, four to a row, in a cluster whose centres lie
// within 0.4 picture heights of each other, so that every pair is within the default
// "Link_Dist" (0.45). The cluster drifts slowly sideways. Each square covers about 3 x 3 cells
// of the blob detection at a 1280 x 720 output and the gaps about 3, so "Bright" blobs track
// one per square.
class BlobCluster {
public:
    BlobCluster(uint32_t width, uint32_t height, int count);
    const std::vector<uint8_t>& frame(int index);

private:
    uint32_t width_, height_;
    int count_;
    std::vector<uint8_t> pixels_;
};

}  // namespace kx::bench
