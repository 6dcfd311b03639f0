// A CPU-side RGBA8 picture as the render tool passes it between reader, GL and writers, and the
// frame rate that travels with a clip.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ffgl_host/pixels.h"

namespace kx {

// 4 bytes a pixel, rows top first unless a function says otherwise.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    Image() = default;
    Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
    Image(uint32_t w, uint32_t h, std::vector<uint8_t> pixels)
        : width(w), height(h), rgba(std::move(pixels)) {}
    bool valid() const { return width && height && rgba.size() == size_t(width) * height * 4; }
    uint8_t* row(uint32_t y) { return rgba.data() + size_t(y) * width * 4; }
    const uint8_t* row(uint32_t y) const { return rgba.data() + size_t(y) * width * 4; }
};

// A frame rate as a fraction, as containers store it (30000/1001).
struct Rational {
    int num = 0;
    int den = 1;
    double value() const { return den ? double(num) / den : 0.0; }
};

// A count of ticks of a time base, and of frames at a rate, in seconds, rounded once: the count
// times the numerator is exact in a double for any clip's length, so frame 39 of a 10 fps clip
// is at 3.9 s, where a count times the base's own rounded value gives 3.9000000000000004.
inline double ticksToSeconds(int64_t ticks, Rational base) {
    return base.den ? double(ticks) * base.num / base.den : 0.0;
}
inline double framesToSeconds(int64_t frames, Rational rate) {
    return rate.num ? double(frames) * rate.den / rate.num : 0.0;
}

// Premultiplied RGBA -> straight, as files with an alpha channel store it (rounded to nearest;
// colour where alpha is 0 becomes black).
inline Image unpremultiplied(const Image& picture) {
    Image straight = picture;
    for (size_t i = 0; i + 3 < straight.rgba.size(); i += 4) {
        const unsigned a = straight.rgba[i + 3];
        for (int c = 0; c < 3; ++c) straight.rgba[i + c] = straightChannel(straight.rgba[i + c], a);
    }
    return straight;
}

// Swaps rows top-first <-> bottom-first (GL's order).
inline void flipRows(Image& image) {
    const size_t stride = size_t(image.width) * 4;
    for (uint32_t top = 0, bottom = image.height ? image.height - 1 : 0; top < bottom;
         ++top, --bottom)
        std::swap_ranges(image.row(top), image.row(top) + stride, image.row(bottom));
}

}  // namespace kx
