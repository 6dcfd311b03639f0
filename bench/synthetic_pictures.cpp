// Synthetic benchmark pictures.
#include "synthetic_pictures.h"

#include <algorithm>
#include <cmath>

namespace kx::bench {

// Paints the backdrop once, so that frame() only copies it before adding the discs.
MovingDiscs::MovingDiscs(uint32_t width, uint32_t height) : width_(width), height_(height) {
    background_.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &background_[(size_t(y) * width + x) * 4];
            p[0] = 14;
            p[1] = 16;
            // Multiplying before the integer division keeps the ramp: at 720 rows, row 360 gives
            // 22 + 6480 / 720 = 31 and the last row 39.
            p[2] = static_cast<uint8_t>(22 + 18 * y / height);
            p[3] = 255;
        }
}

// The returned reference is to a member that the next call overwrites.
const std::vector<uint8_t>& MovingDiscs::frame(double seconds) {
    pixels_ = background_;
    const double radius = 0.09 * height_;
    for (int k = 0; k < 5; ++k) {
        const double cx = width_ * (0.5 + 0.38 * std::sin(seconds * (0.7 + 0.23 * k) + k));
        const double cy = height_ * (0.5 + 0.36 * std::cos(seconds * (0.9 + 0.17 * k) + 2 * k));
        // Three radii out the glow is exp(-9), about 0.0001, which adds far less than one level,
        // so pixels beyond are skipped.
        const int x0 = std::max(0, int(cx - 3 * radius)),
                  x1 = std::min(int(width_), int(cx + 3 * radius));
        const int y0 = std::max(0, int(cy - 3 * radius)),
                  y1 = std::min(int(height_), int(cy + 3 * radius));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
                const double glow = std::exp(-d2);
                uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
                const int tint[3] = {235, 200 + 10 * k, 150 + 20 * k};
                // Overlapping discs add up, and the cap at 255 keeps the byte from wrapping.
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(std::min(255.0, p[c] + glow * tint[c]));
            }
    }
    return pixels_;
}

BlobCluster::BlobCluster(uint32_t width, uint32_t height, int count)
    : width_(width), height_(height), count_(std::clamp(count, 0, 16)) {}

const std::vector<uint8_t>& BlobCluster::frame(int index) {
    pixels_.assign(size_t(width_) * height_ * 4, 0);
    for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    // Sizes in picture heights: squares of 0.045, centres 0.09 apart (the diagonal of a 4 x 4
    // cluster is 0.38).
    const double side = 0.045 * height_, pitch = 0.09 * height_;
    // Rounds up: 5 squares need (5 + 3) / 4 = 2 rows.
    const int rows = (count_ + 3) / 4;
    // Swings 0.002 heights either way, 1.44 pixels at 720, once in about 126 frames.
    const double drift = 0.002 * height_ * std::sin(index * 0.05);
    // Four column centres span three pitches, hence 1.5 to the left. This holds for smaller counts
    // too, so a short row sits left of centre.
    const double left = 0.5 * width_ - 1.5 * pitch + drift;
    const double bottom = 0.5 * height_ - 0.5 * (rows - 1) * pitch;
    for (int k = 0; k < count_; ++k) {
        const double cx = left + (k % 4) * pitch, cy = bottom + (k / 4) * pitch;
        // Both edges are rounded to whole pixels, so the 32.4-pixel side at 720 covers 32 or 33.
        const int x0 = std::max(0, int(std::lround(cx - side / 2))),
                  x1 = std::min(int(width_), int(std::lround(cx + side / 2)));
        const int y0 = std::max(0, int(std::lround(cy - side / 2))),
                  y1 = std::min(int(height_), int(std::lround(cy + side / 2)));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
                p[0] = p[1] = p[2] = 255;
            }
    }
    return pixels_;
}

}  // namespace kx::bench
