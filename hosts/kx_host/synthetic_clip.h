// The built-in test clip: bright squares moving over a dark gradient. Integer arithmetic only, so
// every platform makes exactly the same pixels; a render of it through the plug-in can be
// compared across builds (Linux .so, Windows .dll) without any input file.
#pragma once

#include <cstdint>

#include "kx_host/image.h"

namespace kx {

constexpr uint32_t kSyntheticWidth = 640;
constexpr uint32_t kSyntheticHeight = 360;
constexpr int64_t kSyntheticFrames = 60;
constexpr double kSyntheticFps = 30.0;

// Frame `index` (0 first) at width x height: opaque, premultiplied, rows top first.
Image syntheticFrame(uint32_t width, uint32_t height, int64_t index);

}  // namespace kx
