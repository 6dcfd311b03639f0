// The clips that the whole-clip tests run: the built-in one and a real one (people walking,
// tests/data/), kClipFrames frames each, decoded once a process.
#pragma once

#include <string>
#include <vector>

namespace kx::test {

constexpr int kClipFrames = 120;

// A clip as premultiplied RGBA floats, row 0 at the bottom (all opaque here).
struct Clip {
    std::string name;
    int width = 0, height = 0;
    double fps = 30.0;
    std::vector<std::vector<float>> frames;
};

// "built-in" or "walkers".
const Clip& clipNamed(const std::string& name);

}  // namespace kx::test
