// How two pictures of one size differ: RGBA8 pictures by the pixels with a channel off by more
// than a tolerance and the largest difference of any channel; float read-backs bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace kx::test {

struct PictureDiff {
    size_t pixels = 0;  // differing by more than the tolerance
    size_t total = 0;
    int largest = 0;  // in 1/255 steps

    std::string text() const {
        const double share = total ? 100.0 * static_cast<double>(pixels) / total : 0.0;
        return std::to_string(pixels) + " of " + std::to_string(total) + " pixels (" +
               std::to_string(share) + " %), by up to " + std::to_string(largest) + "/255";
    }
};

inline PictureDiff diffPictures(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                int tolerance = 0) {
    PictureDiff d;
    if (a.size() != b.size()) {
        d.pixels = d.total = std::max(a.size(), b.size()) / 4;
        d.largest = 255;
        return d;
    }
    d.total = a.size() / 4;
    for (size_t p = 0; p < d.total; ++p) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(a[p * 4 + c]) - int(b[p * 4 + c])));
        d.largest = std::max(d.largest, worst);
        d.pixels += worst > tolerance;
    }
    return d;
}

struct BitDiff {
    size_t values = 0;  // floats whose bits differ (all of the larger one when the sizes differ)
    std::string first;  // the first few, with their pixel (x right, y up) and channel
};

// Compares two RGBA float read-backs of rows `width` pixels wide bit for bit, so that -0 differs
// from 0 and a NaN matches only the same NaN; `nameA` and `nameB` label the values in the text.
inline BitDiff diffBits(const std::vector<float>& a, const std::vector<float>& b, int width,
                        const char* nameA, const char* nameB, size_t shown = 3) {
    BitDiff d;
    if (a.size() != b.size()) {
        d.values = std::max(a.size(), b.size());
        d.first = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return d;
    }
    std::ostringstream text;
    text << std::setprecision(9);
    for (size_t v = 0; v < a.size(); ++v) {
        if (std::memcmp(&a[v], &b[v], sizeof(float)) == 0) continue;
        if (d.values++ < shown) {
            const size_t pixel = v / 4;
            text << (d.values > 1 ? "; " : "") << "pixel " << pixel % size_t(width) << ","
                 << pixel / size_t(width) << " channel " << v % 4 << ": " << nameA << " " << a[v]
                 << ", " << nameB << " " << b[v];
        }
    }
    d.first = text.str();
    return d;
}

}  // namespace kx::test
