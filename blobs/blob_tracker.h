// BlobTracker: keeps up to 16 blobs across frames on plain data. Each run matches the tracks to
// the nearest detections, smooths the boxes towards what they matched, fades blobs in and out
// and gives every new blob the next id of the instance. No GL here.
#pragma once

#include <cstdint>
#include <vector>

#include "blob_detection.h"

namespace kx {

// One tracked blob.
struct BlobTrack {
    BlobBox box;         // the smoothed box the shader sees
    BlobBox target;      // the box of the detection last matched
    float alpha = 0.0f;  // fade weight, 0 .. 1
    float area = 0.0f;   // of the detection last matched
    float age = 0.0f;    // one sixtieth more per run, whatever the frame time
    int32_t id = 0;
    int32_t missed = 0;  // consecutive runs without a match
};

class BlobTracker {
public:
    // A detection matches a track whose target centre lies strictly closer than this (uv).
    static constexpr float kMatchDistance = 0.12f;
    // After this many missed runs a track fades out.
    static constexpr int kMissesBeforeFade = 3;
    static constexpr float kFadeRate = 0.2f;      // alpha moves this part of the way per run
    static constexpr float kRemoveAlpha = 0.02f;  // a fading track below this is removed
    static constexpr float kAgePerRun = 1.0f / 60.0f;

    // One frame of tracking on `detections` (already sorted and capped). blobSmooth is
    // "Blob_Smooth": the box follows 0.7 - 0.62 x blobSmooth of the way to its target per run.
    void run(const std::vector<BlobDetection>& detections, float blobSmooth);

    // In order of creation, at most kMaxBlobs.
    const std::vector<BlobTrack>& tracks() const { return tracks_; }
    // The id the next new track will take; starts at 1 and only grows.
    int32_t nextId() const { return nextId_; }

private:
    std::vector<BlobTrack> tracks_;
    int32_t nextId_ = 1;
    std::vector<uint8_t> taken_;  // per detection, reused between runs
};

}  // namespace kx
