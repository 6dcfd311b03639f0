// The host tests' input: a dark picture with a bright square that moves a few texels a frame,
// something for the motion, mask and blob stages to find. Premultiplied, opaque, rows bottom
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::test {

constexpr uint32_t kSquareWidth = 64, kSquareHeight = 36;

inline std::vector<uint8_t> movingSquare(int frame) {
    std::vector<uint8_t> rgba(size_t{kSquareWidth} * kSquareHeight * 4);
    const int x0 = 6 + 5 * frame, y0 = 8 + 2 * frame;
    for (uint32_t y = 0; y < kSquareHeight; ++y) {
        for (uint32_t x = 0; x < kSquareWidth; ++x) {
            const bool inside =
                int(x) >= x0 && int(x) < x0 + 12 && int(y) >= y0 && int(y) < y0 + 12;
            uint8_t* p = &rgba[(size_t{y} * kSquareWidth + x) * 4];
            p[0] = inside ? 240 : 20;
            p[1] = inside ? 230 : 24;
            p[2] = inside ? 200 : 30;
            p[3] = 255;
        }
    }
    return rgba;
}

}  // namespace kx::test
