// NetworkTiles: the dot, outline and link reach of every blob, in the program's own coordinates
// (P: uv with x times the aspect ratio), tested against each tile widened by a slack far above
// the rounding of the program's positions. The reaches carry a margin of their own on top, so a
// tile leaves out only marks and links whose every term is exactly 0 over the whole tile.
#include "network_tiles.h"

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

constexpr double kFar = 1e30;  // the outer edge of a border tile: the program clamps to it
constexpr uint32_t kSkipAll = 0xFFFFFFFFu;

struct Grid {
    int columns, rows;
    double aspect;  // P width of the picture
    double slack;

    // The P range of tile column c (row r), widened by the slack; border tiles reach out.
    double x0(int c) const { return c == 0 ? -kFar : aspect * c / columns - slack; }
    double x1(int c) const { return c == columns - 1 ? kFar : aspect * (c + 1) / columns + slack; }
    double y0(int r) const { return r == 0 ? -kFar : double(r) / rows - slack; }
    double y1(int r) const { return r == rows - 1 ? kFar : double(r + 1) / rows + slack; }
    // The tile holding x (y); a range of them is looked up one slack wider than it reaches.
    int column(double x) const {
        return std::clamp(int(std::floor(x / aspect * columns)), 0, columns - 1);
    }
    int row(double y) const { return std::clamp(int(std::floor(y * rows)), 0, rows - 1); }
};

// The smallest count at or above n that is not a power of two (1 gives 3).
int notPowerOfTwo(int n) {
    while ((n & (n - 1)) == 0) ++n;
    return n;
}

}  // namespace

void NetworkTiles::compute(const NetworkTileInput& in) {
    columns = notPowerOfTwo(1);
    rows = notPowerOfTwo(1);
    skip.assign(size_t(columns) * rows * kWords, 0u);
    if (in.width < 1 || in.height < 1 || in.count < 1 || !in.boxes) return;
    const int count = std::min(in.count, 16);
    for (int k = 0; k < 4 * count; ++k)
        if (!std::isfinite(in.boxes[k])) return;  // every term is drawn
    if (!std::isfinite(in.line) || !std::isfinite(in.box) || !std::isfinite(in.linkDist)) return;

    // As the program: ASPECT() and PX(); the reaches where its terms fall to 0, with a margin.
    const double aspect = double(float(in.width) / float(std::max(in.height, 1)));
    const double px = 1.0 / std::max(in.height, 1);
    const double margin = px * 0.02 + 1e-5 * std::max(aspect, 1.0);
    const double slack = px + 1e-4 * std::max(aspect, 1.0);
    const double lineReach = std::abs(px * in.line * 0.8) + margin + slack;
    const double dotReach = px * 2.5 + margin + slack;

    columns = notPowerOfTwo((in.width + kTilePixels - 1) / kTilePixels);
    rows = notPowerOfTwo((in.height + kTilePixels - 1) / kTilePixels);
    const Grid g{columns, rows, aspect, slack};
    skip.assign(size_t(columns) * rows * kWords, kSkipAll);
    auto keep = [&](int c, int r, int word, uint32_t bits) {
        skip[(size_t(r) * columns + c) * kWords + word] &= ~bits;
    };

    double cx[16], cy[16];
    for (int i = 0; i < count; ++i) {
        const float* b = in.boxes + 4 * i;
        const double lox = b[0] * aspect, loy = b[1], hix = b[2] * aspect, hiy = b[3];
        cx[i] = (lox + hix) * 0.5;
        cy[i] = (loy + hiy) * 0.5;
        const double hs = std::max(std::min(hix - lox, hiy - loy) * 0.5 * in.box, 0.012);
        const double outer = std::max(std::abs(hs) + lineReach, dotReach) + slack;
        // The outline lies within lineReach of the square of half-size hs, the dot within
        // dotReach of the centre; over a tile the square distance runs from near to far.
        const uint32_t bit = markBit(i);
        for (int r = g.row(cy[i] - outer); r <= g.row(cy[i] + outer); ++r)
            for (int c = g.column(cx[i] - outer); c <= g.column(cx[i] + outer); ++c) {
                const double dx0 = g.x0(c) - cx[i], dx1 = g.x1(c) - cx[i];
                const double dy0 = g.y0(r) - cy[i], dy1 = g.y1(r) - cy[i];
                const double nearX = dx0 > 0 ? dx0 : dx1 < 0 ? -dx1 : 0.0;
                const double nearY = dy0 > 0 ? dy0 : dy1 < 0 ? -dy1 : 0.0;
                const double near = std::max(nearX, nearY);
                const double far = std::max(std::max(-dx0, dx1), std::max(-dy0, dy1));
                const bool outline = near <= hs + lineReach && far >= hs - lineReach;
                if (outline || near <= dotReach) keep(c, r, summaryWord(), bit);
            }
    }

    // Links: pairs whose centres lie within "Link_Dist" (with room for rounding), each as the
    // segment between the centres widened by the line reach, row by row of tiles.
    const double linkReach = std::abs(in.linkDist) * (1.0 + 1e-4) + 1e-5;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) {
            const double dx = cx[j] - cx[i], dy = cy[j] - cy[i];
            if (std::sqrt(dx * dx + dy * dy) > linkReach) continue;
            const int word = linkWord(i);
            const uint32_t bit = linkBit(i, j);
            const double ylo = std::min(cy[i], cy[j]) - lineReach - slack;
            const double yhi = std::max(cy[i], cy[j]) + lineReach + slack;
            for (int r = g.row(ylo); r <= g.row(yhi); ++r) {
                // The part of the segment within lineReach of the row's band, in x.
                double t0 = 0.0, t1 = 1.0;
                const double b0 = g.y0(r) - lineReach, b1 = g.y1(r) + lineReach;
                if (std::abs(dy) > 0.0) {
                    double ta = (b0 - cy[i]) / dy, tb = (b1 - cy[i]) / dy;
                    if (ta > tb) std::swap(ta, tb);
                    t0 = std::max(t0, ta);
                    t1 = std::min(t1, tb);
                } else if (cy[i] < b0 || cy[i] > b1) {
                    continue;
                }
                if (t0 > t1) continue;
                const double xa = cx[i] + dx * t0, xb = cx[i] + dx * t1;
                const int c0 = g.column(std::min(xa, xb) - lineReach - slack);
                const int c1 = g.column(std::max(xa, xb) + lineReach + slack);
                for (int c = c0; c <= c1; ++c) {
                    keep(c, r, word, bit);
                    keep(c, r, summaryWord(), rowBit(i));
                }
            }
        }
}

}  // namespace kx
