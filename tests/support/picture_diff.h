// How two RGBA8 pictures of one size differ: the pixels with a channel off by more than a
// tolerance, and the largest difference of any channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

}  // namespace kx::test
