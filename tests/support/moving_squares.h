// The tests' input clips: bright squares moving over a dark ground, something for the motion,
// mask, blob and body stages to find. Premultiplied, opaque, rows bottom first.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::test {

// ---------------------------------------------------------------- bytes, for the host tests

constexpr uint32_t kSquareWidth = 64, kSquareHeight = 36;

// One square of 12 texels that moves 5 right and 2 up a frame, at kSquareWidth x kSquareHeight.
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

// ---------------------------------------------------------------- floats, at any size

// A dark ground: red rises from `red` at the bottom by `redUp` to the top, green from `green` at
// the left by `greenRight` to the right, blue is flat.
struct Ramp {
    float red, redUp, green, greenRight, blue;
};

inline std::vector<float> ramp(int w, int h, const Ramp& c) {
    std::vector<float> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = c.red + c.redUp * y / h, p[1] = c.green + c.greenRight * x / w, p[2] = c.blue;
            p[3] = 1.0f;
        }
    return rgba;
}

// Paints a side x side square with its lower-left corner at (x0, y0), clipped to the picture.
inline void paintSquare(std::vector<float>& rgba, int w, int h, int x0, int y0, int side,
                        const float (&colour)[3]) {
    for (int y = std::max(0, y0); y < std::min(h, y0 + side); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x0 + side); ++x) {
            float* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
        }
}

struct TwoSquares {
    int stopAt = INT_MAX;  // the frame after which square 0 stands still
    bool stripes = false;  // a stripe pattern sliding over the whole ground
};

// Two squares of a fifth of the shorter side (4 texels at least) over a dark ramp, so that
// motion, blobs, links, the mask and the body physics all have something to show. Square 0 moves
// 3 texels right a frame from (w / 8, h / 4) until `stopAt` and then stands still (its spring
// decays); square 1 moves 2 right and 1 up a frame from (w / 2, h / 2); both wrap around. With
// `stripes`, bright stripes 4 texels wide slide 3 texels left a frame over the ground, so that the
// body moves all over.
inline std::vector<float> twoSquares(int w, int h, int frame, TwoSquares clip = {}) {
    std::vector<float> rgba = ramp(w, h, {0.05f, 0.2f, 0.08f, 0.1f, 0.12f});
    if (clip.stripes)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = &rgba[(size_t(y) * w + x) * 4];
                if (((x + 3 * frame) / 4) % 2 == 0) p[0] = p[1] = p[2] = 0.9f;
            }
    const int side = std::max(4, std::min(w, h) / 5);
    const int f0 = std::min(frame, clip.stopAt);
    paintSquare(rgba, w, h, (w / 8 + 3 * f0) % (w - side), h / 4, side, {0.95f, 0.9f, 0.7f});
    paintSquare(rgba, w, h, (w / 2 + 2 * frame) % (w - side), (h / 2 + frame) % (h - side), side,
                {0.95f, 0.9f, 0.7f});
    return rgba;
}

// `squares` squares (1, or 16 in a 4 x 4 grid), each centred in its cell and jiggling by a texel
// each way from frame to frame, over a darker ramp.
inline std::vector<float> squareGrid(int w, int h, int squares, int frame) {
    std::vector<float> rgba = ramp(w, h, {0.04f, 0.1f, 0.05f, 0.05f, 0.06f});
    const int n = squares > 1 ? 4 : 1;
    const int cellW = w / n, cellH = h / n;
    const int side = std::max(2, std::min(cellW, cellH) / 3);
    for (int gy = 0; gy < n; ++gy)
        for (int gx = 0; gx < n; ++gx)
            paintSquare(rgba, w, h, gx * cellW + (cellW - side) / 2 + (frame + gx) % 3 - 1,
                        gy * cellH + (cellH - side) / 2 + (frame + gy) % 3 - 1, side,
                        {0.95f, 0.92f, 0.85f});
    return rgba;
}

}  // namespace kx::test
