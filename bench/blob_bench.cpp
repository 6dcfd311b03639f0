// Blob detection and tracking on a 480 x 270 field with 0, 8 and 16 regions, side by side with
// the same detection done with OpenCV (cell means by INTER_AREA resize, threshold, 4-connected
// components, sort and cap), both followed by the same tracker. Prints microseconds per frame,
// the ratio ours / OpenCV, and whether both found the same boxes. Never fails on a figure.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>

#include "blobs/blob_detection.h"
#include "blobs/blob_tracker.h"

namespace {

constexpr int kWidth = 480, kHeight = 270;
constexpr int kChannel = 0;
constexpr float kThreshold = 0.35f;
constexpr float kMaxBlobs = 16.0f;
constexpr float kBlobSmooth = 0.5f;
constexpr int kBatches = 301;  // the median of these is quoted
constexpr int kFramesPerBatch = 20;

// A field of faint noise (below the threshold) with `regions` bright rectangles on a 4 x 4
// lattice, of different sizes and not aligned to the cells, so that edge cells are half covered.
std::vector<float> makeField(int regions) {
    std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(0.0f, 0.2f);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = noise(random);
        rgba[i + 3] = 1.0f;
    }
    for (int r = 0; r < regions; ++r) {
        const int x0 = 10 + (r % 4) * 118 + (r * 3) % 7;
        const int y0 = 8 + (r / 4) * 66 + (r * 5) % 6;
        const int w = 30 + (r * 13) % 70;
        const int h = 14 + (r * 11) % 44;
        for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
            for (int x = x0; x < std::min(kWidth, x0 + w); ++x)
                rgba[(static_cast<size_t>(y) * kWidth + x) * 4] = 0.9f;
    }
    return rgba;
}

// The same detection built from OpenCV operations.
struct OpenCvDetector {
    cv::Mat channel, cells, binary, labels, stats, centroids;

    std::vector<kx::BlobDetection> detect(const std::vector<float>& rgba) {
        const int cols = kWidth / kx::kBlobCellPixels, rows = kHeight / kx::kBlobCellPixels;
        const cv::Mat field(kHeight, kWidth, CV_32FC4, const_cast<float*>(rgba.data()));
        const cv::Mat used =
            field(cv::Rect(0, 0, cols * kx::kBlobCellPixels, rows * kx::kBlobCellPixels));
        // The channel first, then the resize: the quicker order of the two for OpenCV.
        cv::extractChannel(used, channel, kChannel);
        cv::resize(channel, cells, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
        cv::threshold(cells, binary, kThreshold, 1.0, cv::THRESH_BINARY);  // strictly above
        binary.convertTo(binary, CV_8U);
        const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 4, CV_32S);
        std::vector<std::pair<int, kx::BlobDetection>> found;
        for (int label = 1; label < n; ++label) {
            const int* s = stats.ptr<int>(label);
            const int area = s[cv::CC_STAT_AREA];
            if (area < kx::kMinBlobCells) continue;
            kx::BlobDetection d;
            d.box = {static_cast<float>(s[cv::CC_STAT_LEFT]) / cols,
                     static_cast<float>(s[cv::CC_STAT_TOP]) / rows,
                     static_cast<float>(s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH]) / cols,
                     static_cast<float>(s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT]) / rows};
            d.area = static_cast<float>(area) / static_cast<float>(cols * rows);
            found.emplace_back(area, d);
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const size_t cap = static_cast<size_t>(kx::blobCap(kMaxBlobs));
        if (found.size() > cap) found.resize(cap);
        std::vector<kx::BlobDetection> out;
        out.reserve(found.size());
        for (const auto& f : found) out.push_back(f.second);
        return out;
    }
};

bool sameBoxes(std::vector<kx::BlobDetection> a, std::vector<kx::BlobDetection> b) {
    auto key = [](const kx::BlobDetection& d) {
        return std::make_tuple(-d.area, d.box.x0, d.box.y0, d.box.x1, d.box.y1);
    };
    auto order = [&](const kx::BlobDetection& x, const kx::BlobDetection& y) {
        return key(x) < key(y);
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (key(a[i]) != key(b[i])) return false;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Frame>
double batchMicroseconds(Frame&& frame) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i) frame();
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / kFramesPerBatch;
}

}  // namespace

int main() {
    cv::setNumThreads(1);  // the plug-in runs on the host's thread alone
    std::printf(
        "blob detection + tracking, %d x %d field (%d x %d cells), channel %d, threshold %.2f\n",
        kWidth, kHeight, kWidth / 4, kHeight / 4, kChannel, kThreshold);
    std::printf("median of %d batches of %d frames, ours and OpenCV (1 thread) interleaved\n\n",
                kBatches, kFramesPerBatch);
    std::printf("%-8s %10s %12s %12s %14s %12s  %s\n", "regions", "found", "ours us", "OpenCV us",
                "ours/OpenCV", "detect only", "same boxes");

    double sixteenOurs = 0.0;
    bool allSame = true;
    for (int regions : {0, 8, 16}) {
        const std::vector<float> field = makeField(regions);
        kx::DetectionScratch scratch;
        OpenCvDetector opencv;
        kx::BlobTracker oursTracker, cvTracker;

        const auto ours =
            kx::detectBlobs(field, kWidth, kHeight, kChannel, kThreshold, kMaxBlobs, scratch);
        const auto theirs = opencv.detect(field);
        const bool same = sameBoxes(ours, theirs);
        allSame = allSame && same;

        std::vector<double> oursTimes, cvTimes, oursDetect, cvDetect;
        size_t sink = 0;
        for (int b = 0; b < kBatches; ++b) {
            oursTimes.push_back(batchMicroseconds([&] {
                const auto d = kx::detectBlobs(field, kWidth, kHeight, kChannel, kThreshold,
                                               kMaxBlobs, scratch);
                oursTracker.run(d, kBlobSmooth);
                sink += oursTracker.tracks().size();
            }));
            cvTimes.push_back(batchMicroseconds([&] {
                const auto d = opencv.detect(field);
                cvTracker.run(d, kBlobSmooth);
                sink += cvTracker.tracks().size();
            }));
            oursDetect.push_back(batchMicroseconds([&] {
                sink += kx::detectBlobs(field, kWidth, kHeight, kChannel, kThreshold, kMaxBlobs,
                                        scratch)
                            .size();
            }));
            cvDetect.push_back(batchMicroseconds([&] { sink += opencv.detect(field).size(); }));
        }
        const double o = median(oursTimes), c = median(cvTimes);
        const double od = median(oursDetect), cd = median(cvDetect);
        if (regions == 16) sixteenOurs = o;
        char detectRatio[32];
        std::snprintf(detectRatio, sizeof detectRatio, "%.2f", od / cd);
        std::printf("%-8d %10zu %12.1f %12.1f %14.2f %12s  %s\n", regions, ours.size(), o, c, o / c,
                    detectRatio, same ? "yes" : "NO");
        if (!same)
            std::printf(
                "warning: with %d regions ours found %zu boxes, OpenCV %zu, and they differ\n",
                regions, ours.size(), theirs.size());
        if (sink == 0 && regions > 0) std::printf("(no tracks)\n");
    }
    std::printf("\n'detect only' is the ratio ours/OpenCV without the tracker.\n");
    std::printf("detection + tracking with 16 regions: %.3f ms per frame (target: below 0.3 ms)\n",
                sixteenOurs / 1000.0);
    if (!allSame) std::printf("warning: the two detections disagree on at least one field\n");
    return 0;
}
