// Matching, new tracks, smoothing and fades, removal.
#include "blob_tracker.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

struct Centre {
    float x, y;
};
Centre centreOf(const BlobBox& b) {
    return {(b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f};
}

float follow(float from, float to, float k) {
    return from + (to - from) * k;
}

}  // namespace

void BlobTracker::run(const std::vector<BlobDetection>& detections, float blobSmooth) {
    taken_.assign(detections.size(), 0);

    // Each track, in order of creation, takes the nearest free detection close enough to its
    // target; on equal distances the earlier detection wins.
    for (BlobTrack& t : tracks_) {
        const Centre c = centreOf(t.target);
        int best = -1;
        float bestDistance = kMatchDistance;
        for (size_t i = 0; i < detections.size(); ++i) {
            if (taken_[i]) continue;
            const Centre d = centreOf(detections[i].box);
            const float dx = d.x - c.x;
            const float dy = d.y - c.y;
            const float distance = std::sqrt(dx * dx + dy * dy);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<int>(i);
            }
        }
        if (best >= 0) {
            t.target = detections[best].box;
            t.area = detections[best].area;
            t.missed = 0;
            taken_[best] = 1;
        } else {
            ++t.missed;
        }
    }

    // Free detections start tracks while there is room.
    for (size_t i = 0; i < detections.size(); ++i) {
        if (taken_[i] || tracks_.size() >= static_cast<size_t>(kMaxBlobs)) continue;
        BlobTrack t;
        t.box = t.target = detections[i].box;
        t.area = detections[i].area;
        t.id = nextId_++;
        tracks_.push_back(t);
    }

    const float k = 0.7f - 0.62f * blobSmooth;
    for (BlobTrack& t : tracks_) {
        t.box.x0 = follow(t.box.x0, t.target.x0, k);
        t.box.y0 = follow(t.box.y0, t.target.y0, k);
        t.box.x1 = follow(t.box.x1, t.target.x1, k);
        t.box.y1 = follow(t.box.y1, t.target.y1, k);
        const float goal = t.missed > kMissesBeforeFade ? 0.0f : 1.0f;
        t.alpha = follow(t.alpha, goal, kFadeRate);
        t.age += kAgePerRun;
    }

    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                 [](const BlobTrack& t) {
                                     return t.missed > kMissesBeforeFade && t.alpha < kRemoveAlpha;
                                 }),
                  tracks_.end());
}

}  // namespace kx
