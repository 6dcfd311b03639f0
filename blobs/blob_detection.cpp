// Cell means, the 4-connected flood fill over the cell grid, and the sort and cap.
#include "blob_detection.h"

#include <algorithm>

namespace kx {

namespace {

constexpr float kCellMeanScale = 1.0f / (kBlobCellPixels * kBlobCellPixels);  // 0.0625

// A region while it is being filled: its cell count and bounds in cells.
struct Region {
    int cells = 0;
    int minCol = 0, maxCol = 0, minRow = 0, maxRow = 0;
};

// Sets cellMask for every cell whose mean of channel k is strictly above the threshold.
void markCells(const float* pixels, int width, int cols, int rows, int k, float threshold,
               DetectionScratch& s) {
    s.rowSums.resize(static_cast<size_t>(cols));
    const size_t rowFloats = static_cast<size_t>(width) * 4;
    for (int row = 0; row < rows; ++row) {
        float* sums = s.rowSums.data();
        std::fill(sums, sums + cols, 0.0f);
        // Pixel row by pixel row, so each cell adds its pixels in reading order.
        for (int py = 0; py < kBlobCellPixels; ++py) {
            const float* line =
                pixels + static_cast<size_t>(row * kBlobCellPixels + py) * rowFloats + k;
            for (int col = 0; col < cols; ++col) {
                const float* p = line + static_cast<size_t>(col) * kBlobCellPixels * 4;
                sums[col] += p[0];
                sums[col] += p[4];
                sums[col] += p[8];
                sums[col] += p[12];
            }
        }
        uint8_t* mask = s.cellMask.data() + static_cast<size_t>(row) * cols;
        for (int col = 0; col < cols; ++col)
            mask[col] = sums[col] * kCellMeanScale > threshold ? 1 : 0;
    }
}

// Fills the region that starts at `seed` (set and not yet marked), marking its cells.
Region fillRegion(int seed, int cols, int rows, DetectionScratch& s) {
    const uint8_t* mask = s.cellMask.data();
    int32_t* marks = s.cellMarks.data();
    Region r;
    r.minCol = r.maxCol = seed % cols;
    r.minRow = r.maxRow = seed / cols;
    s.stack.clear();
    marks[seed] = 1;
    s.stack.push_back(seed);
    auto visit = [&](int index) {
        if (mask[index] && !marks[index]) {
            marks[index] = 1;
            s.stack.push_back(index);
        }
    };
    while (!s.stack.empty()) {
        const int index = s.stack.back();
        s.stack.pop_back();
        const int col = index % cols;
        const int row = index / cols;
        ++r.cells;
        r.minCol = std::min(r.minCol, col);
        r.maxCol = std::max(r.maxCol, col);
        r.minRow = std::min(r.minRow, row);
        r.maxRow = std::max(r.maxRow, row);
        if (col > 0) visit(index - 1);
        if (col < cols - 1) visit(index + 1);
        if (row > 0) visit(index - cols);
        if (row < rows - 1) visit(index + cols);
    }
    return r;
}

}  // namespace

int blobCap(float maxBlobs) {
    const float v = maxBlobs + 0.5f;
    if (!(v >= 2.0f)) return 1;  // also NaN
    if (v >= static_cast<float>(kMaxBlobs)) return kMaxBlobs;
    return static_cast<int>(v);
}

std::vector<BlobDetection> detectBlobs(FloatSpan pixels, int width, int height, int channel,
                                       float threshold, float maxBlobs, DetectionScratch& scratch) {
    std::vector<BlobDetection> found;
    if (width < 1 || height < 1 || !pixels.data ||
        pixels.size < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return found;
    const int cols = width / kBlobCellPixels;
    const int rows = height / kBlobCellPixels;
    if (cols < 1 || rows < 1) return found;
    const int k = std::clamp(channel, 0, 3);
    const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);

    scratch.cellMask.assign(cells, 0);
    scratch.cellMarks.assign(cells, 0);
    markCells(pixels.data, width, cols, rows, k, threshold, scratch);

    struct Counted {
        BlobDetection detection;
        int cells;
    };
    std::vector<Counted> regions;
    for (size_t i = 0; i < cells; ++i) {
        if (!scratch.cellMask[i] || scratch.cellMarks[i]) continue;
        const Region r = fillRegion(static_cast<int>(i), cols, rows, scratch);
        if (r.cells < kMinBlobCells) continue;
        BlobDetection d;
        // Divisions, not multiplications by the inverse, so that a box edge on the last cell is
        // exactly 1.0.
        d.box.x0 = static_cast<float>(r.minCol) / static_cast<float>(cols);
        d.box.y0 = static_cast<float>(r.minRow) / static_cast<float>(rows);
        d.box.x1 = static_cast<float>(r.maxCol + 1) / static_cast<float>(cols);
        d.box.y1 = static_cast<float>(r.maxRow + 1) / static_cast<float>(rows);
        d.area = static_cast<float>(r.cells) / static_cast<float>(cells);
        regions.push_back({d, r.cells});
    }

    std::stable_sort(regions.begin(), regions.end(),
                     [](const Counted& a, const Counted& b) { return a.cells > b.cells; });
    const size_t cap = static_cast<size_t>(blobCap(maxBlobs));
    if (regions.size() > cap) regions.resize(cap);
    found.reserve(regions.size());
    for (const Counted& c : regions) found.push_back(c.detection);
    return found;
}

}  // namespace kx
