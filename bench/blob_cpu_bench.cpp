// The CPU work of the blob layer's frame, on plain data, for the native build and the browser's
// WebAssembly build alike (web/web_bench.mjs runs both side by side): the read-back copy of a
// 480 x 270 RGBA float field (the copy that follows the map on the desktop), detection, tracking
// of 16 regions that move a little every frame, and the network tiles at 1280 x 720 with every
// pair of the 16 blobs linked. Prints one JSON object: microseconds per frame of each part, the
// median of many batches (tracking's time includes taking the tracks' boxes out for the tiles),
// and a digest of what the parts gave for the last batch (every detection, every frame's boxes
// and tile words), so that two builds can be shown to give the same results. Never fails on a
// figure.
//   kx_bench_blob_cpu [batches]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "blobs/blob_detection.h"
#include "blobs/blob_tracker.h"
#include "blobs/network_tiles.h"

namespace {

constexpr int kWidth = 480, kHeight = 270;
constexpr int kRegions = 16;
constexpr int kFramesPerBatch = 200;  // long enough for a browser's coarse clock
constexpr int kFields = 8;  // fields cycled through, the regions a little further each time
// Tracking takes well under a microsecond a frame: a batch of it runs the batch's detections this
// many times over, so that a browser's clock (0.1 ms) still resolves it.
constexpr int kTrackPasses = 20;

// Faint noise (below the threshold) with 16 bright rectangles on a 4 x 4 lattice, shifted by
// `step` pixels, so that the tracker matches moving boxes.
std::vector<float> makeField(int step) {
    std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0.0f);
    std::mt19937 random(7 + step);
    std::uniform_real_distribution<float> noise(0.0f, 0.2f);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = noise(random);
        rgba[i + 3] = 1.0f;
    }
    for (int r = 0; r < kRegions; ++r) {
        const int x0 = 10 + (r % 4) * 118 + (r * 3) % 7 + step;
        const int y0 = 8 + (r / 4) * 66 + (r * 5) % 6 + step / 2;
        const int w = 30 + (r * 13) % 60;
        const int h = 14 + (r * 11) % 40;
        for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
            for (int x = x0; x < std::min(kWidth, x0 + w); ++x)
                rgba[(static_cast<size_t>(y) * kWidth + x) * 4] = 0.9f;
    }
    return rgba;
}

// FNV-1a over the bytes of plain values.
struct Digest {
    uint64_t h = 14695981039346656037ull;
    template <typename T>
    void add(const T& v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::max(5, std::atoi(argv[1])) : 101;
    std::vector<std::vector<float>> fields;
    for (int i = 0; i < kFields; ++i) fields.push_back(makeField(i));
    std::vector<float> copy(fields[0].size());

    // Each part is timed over a whole batch at once: a browser's clock is coarse (0.1 ms), far
    // coarser than one frame's part.
    using Clock = std::chrono::steady_clock;
    const auto perFrameUs = [](Clock::time_point t0, Clock::time_point t1) {
        return std::chrono::duration<double, std::micro>(t1 - t0).count() / kFramesPerBatch;
    };
    std::vector<double> copyUs, detectUs, trackUs, tilesUs;
    kx::DetectionScratch scratch;
    kx::BlobTracker tracker;
    kx::NetworkTiles tiles;
    std::vector<std::vector<kx::BlobDetection>> detections(kFramesPerBatch);
    std::vector<std::vector<float>> boxes(kFramesPerBatch);
    size_t found = 0;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = Clock::now();
        for (int f = 0; f < kFramesPerBatch; ++f) {
            const std::vector<float>& field = fields[static_cast<size_t>(f % kFields)];
            std::memcpy(copy.data(), field.data(), field.size() * sizeof(float));
            found += static_cast<size_t>(copy[static_cast<size_t>(f)] > 0.5f);
        }
        const auto t1 = Clock::now();
        for (int f = 0; f < kFramesPerBatch; ++f)
            detections[static_cast<size_t>(f)] =
                kx::detectBlobs(fields[static_cast<size_t>(f % kFields)], kWidth, kHeight, 0, 0.35f,
                                16.0f, scratch);
        const auto t2 = Clock::now();
        for (int pass = 0; pass < kTrackPasses; ++pass)
            for (int f = 0; f < kFramesPerBatch; ++f) {
                tracker.run(detections[static_cast<size_t>(f)], 0.5f);
                std::vector<float>& frameBoxes = boxes[static_cast<size_t>(f)];
                frameBoxes.clear();
                for (const kx::BlobTrack& track : tracker.tracks())
                    frameBoxes.insert(frameBoxes.end(),
                                      {track.box.x0, track.box.y0, track.box.x1, track.box.y1});
            }
        const auto t3 = Clock::now();
        for (int f = 0; f < kFramesPerBatch; ++f) {
            kx::NetworkTileInput in;
            in.width = 1280;
            in.height = 720;
            in.linkDist = 1.5f;
            in.boxes = boxes[static_cast<size_t>(f)].data();
            in.count = static_cast<int>(boxes[static_cast<size_t>(f)].size() / 4);
            tiles.compute(in);
            found += tiles.skip.size() % 7;
        }
        const auto t4 = Clock::now();
        for (const auto& d : detections) found += d.size();
        copyUs.push_back(perFrameUs(t0, t1));
        detectUs.push_back(perFrameUs(t1, t2));
        trackUs.push_back(perFrameUs(t2, t3) / kTrackPasses);
        tilesUs.push_back(perFrameUs(t3, t4));
    }
    // The last batch's results, outside the timing: its detections, boxes and every frame's tiles.
    Digest digest;
    for (int f = 0; f < kFramesPerBatch; ++f) {
        for (const kx::BlobDetection& d : detections[static_cast<size_t>(f)]) digest.add(d);
        for (float v : boxes[static_cast<size_t>(f)]) digest.add(v);
        kx::NetworkTileInput in;
        in.width = 1280;
        in.height = 720;
        in.linkDist = 1.5f;
        in.boxes = boxes[static_cast<size_t>(f)].data();
        in.count = static_cast<int>(boxes[static_cast<size_t>(f)].size() / 4);
        tiles.compute(in);
        for (uint32_t w : tiles.skip) digest.add(w);
    }
    for (const kx::BlobTrack& track : tracker.tracks()) digest.add(track);
    const double copyM = median(copyUs), detectM = median(detectUs), trackM = median(trackUs),
                 tilesM = median(tilesUs);
    std::printf(
        "{\"copy_us\":%.2f,\"detect_us\":%.2f,\"track_us\":%.2f,\"tiles_us\":%.2f,"
        "\"total_us\":%.2f,\"tracks\":%zu,\"check\":%zu,\"digest\":\"%016llx\"}\n",
        copyM, detectM, trackM, tilesM, copyM + detectM + trackM + tilesM, tracker.tracks().size(),
        found, static_cast<unsigned long long>(digest.h));
    return 0;
}
