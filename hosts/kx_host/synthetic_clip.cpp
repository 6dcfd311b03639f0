// Three squares bounce off the picture's edges at different speeds; the background is a dark,
// slightly coloured gradient, so the mask and motion stages see something besides the squares.
#include "kx_host/synthetic_clip.h"

#include <algorithm>

namespace kx {

namespace {

// Position `p` folded into 0..range (a triangle wave): the square bounces off both edges.
int64_t bounce(int64_t p, int64_t range) {
    if (range <= 0) return 0;
    const int64_t period = 2 * range;
    int64_t m = p % period;
    if (m < 0) m += period;
    return m <= range ? m : period - m;
}

struct Square {
    int64_t x0, y0;  // start, in 1/100 of the picture's width and height
    int64_t vx, vy;  // speed, in 1/1000 of the width and height per frame
    uint8_t r, g, b;
};

constexpr Square kSquares[] = {
    {10, 20, 13, 9, 250, 240, 220},
    {60, 55, -9, 14, 200, 240, 255},
    {35, 75, 7, -11, 255, 230, 150},
};

}  // namespace

Image syntheticFrame(uint32_t width, uint32_t height, int64_t index) {
    Image image(width, height);
    const int64_t w = width, h = height;
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = image.row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = row + x * 4;
            p[0] = uint8_t(10 + 30 * y / h);
            p[1] = uint8_t(12 + 20 * x / w);
            p[2] = uint8_t(24 + 30 * (x + y) / (w + h));
            p[3] = 255;
        }
    }
    const int64_t side = std::max<int64_t>(2, h / 6);
    for (const Square& s : kSquares) {
        const int64_t left = bounce(s.x0 * w / 100 + s.vx * w * index / 1000, w - side);
        const int64_t top = bounce(s.y0 * h / 100 + s.vy * h * index / 1000, h - side);
        for (int64_t y = top; y < std::min(h, top + side); ++y) {
            uint8_t* row = image.row(uint32_t(y));
            for (int64_t x = left; x < std::min(w, left + side); ++x) {
                uint8_t* p = row + x * 4;
                p[0] = s.r;
                p[1] = s.g;
                p[2] = s.b;
                p[3] = 255;
            }
        }
    }
    return image;
}

}  // namespace kx
