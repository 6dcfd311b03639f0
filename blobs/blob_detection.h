// Cell-grid blob detection on plain data: a field read back from the GPU (RGBA floats, rows from
// the bottom) is reduced to 4 x 4-pixel cells, cells above a threshold are joined into
// 4-connected regions, and the largest regions come back as boxes in field uv. No GL here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

constexpr int kMaxBlobs = 16;
constexpr int kBlobCellPixels = 4;  // a cell is 4 x 4 field pixels
constexpr int kMinBlobCells = 3;    // smaller regions are dropped

// A view of floats that the caller owns.
struct FloatSpan {
    const float* data = nullptr;
    size_t size = 0;

    FloatSpan() = default;
    FloatSpan(const float* d, size_t n) : data(d), size(n) {}
    FloatSpan(const std::vector<float>& v) : data(v.data()), size(v.size()) {}  // NOLINT
};

// A box in field uv, origin at the lower left: x0 < x1, y0 < y1.
struct BlobBox {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    bool operator==(const BlobBox& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
};

// One connected region of one read-back.
struct BlobDetection {
    BlobBox box;
    float area = 0.0f;  // the region's cells over the grid's cells, in (0, 1]
};

// Storage that detection reuses from call to call, so a frame allocates nothing once the field
// size is steady.
struct DetectionScratch {
    std::vector<uint8_t> cellMask;   // 1 = cell mean above the threshold
    std::vector<int32_t> cellMarks;  // non-zero = already taken by a region
    std::vector<int32_t> stack;      // flood-fill stack of cell indices
    std::vector<float> rowSums;      // channel sums of one row of cells
};

// The number of detections kept for a "Max_Blobs" value: value + 0.5 truncated, limited to
// 1 .. kMaxBlobs.
int blobCap(float maxBlobs);

// Regions of channel `channel` (0 red .. 3 alpha) of a width x height RGBA field whose cell means
// are strictly above `threshold`, largest first (equal areas keep the order in which they were
// found), at most blobCap(maxBlobs) of them. The last width % 4 pixel columns and height % 4
// pixel rows are not read. A field shorter than width x height x 4 floats yields nothing.
std::vector<BlobDetection> detectBlobs(FloatSpan pixels, int width, int height, int channel,
                                       float threshold, float maxBlobs, DetectionScratch& scratch);

}  // namespace kx
