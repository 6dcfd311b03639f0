// Frame records from the tracker's list: coordinates, ages, motion, enter and leave events.
#include "blob_frame_record.h"

#include <algorithm>
#include <cmath>

#include "gpu/frame_sizes.h"

namespace kx {

namespace {
constexpr int64_t kSessionRange = 2147483647;  // 2^31 - 1 ids: 1 .. 2^31 - 1
}  // namespace

float motionAcceleration(const BlobState& b) {
    const float speed = std::hypot(b.vx, b.vy);
    if (speed > 1e-6f) return (b.vx * b.ax + b.vy * b.ay) / speed;
    return std::hypot(b.ax, b.ay);
}

int32_t sessionId(uint32_t base, int32_t id) {
    int64_t n = (static_cast<int64_t>(base) + static_cast<int64_t>(id) - 1) % kSessionRange;
    if (n < 0) n += kSessionRange;
    return static_cast<int32_t>(n + 1);
}

double BlobRecorder::timeOfFrame(int64_t frame, double fallback) const {
    for (int i = 0; i < recentCount_; ++i)
        if (recentFrame_[static_cast<size_t>(i)] == frame)
            return recentTime_[static_cast<size_t>(i)];
    return fallback;
}

void BlobRecorder::update(const std::vector<BlobTrack>& tracks, int64_t frame, double time,
                          int64_t detectionsFrame, int width, int height, FrameRecord& out) {
    out.frame = frame;
    out.time = time;
    out.detectionsFrame = detectionsFrame;
    out.width = width;
    out.height = height;
    out.blobs.clear();
    out.entered.clear();
    out.left.clear();

    const double step = started_ ? time - lastTime_ : 0.0;
    const double forward = std::isfinite(step) && step > 0.0 ? step : 0.0;
    started_ = true;
    lastTime_ = time;
    recentFrame_[static_cast<size_t>(recentNext_)] = frame;
    recentTime_[static_cast<size_t>(recentNext_)] = time;
    recentNext_ = (recentNext_ + 1) % kRecentFrames;
    recentCount_ = std::min(recentCount_ + 1, kRecentFrames);
    // A frame that brought no fresh read-back tracked the last detections again: they say
    // nothing new about where the blobs are.
    const bool fresh = detectionsFrame < 0 || detectionsFrame != lastDetections_;
    const double detectedAt = detectionsFrame < 0 ? time : timeOfFrame(detectionsFrame, time);
    lastDetections_ = detectionsFrame;
    // A detection cell in parts of the picture, from the field the detections are made on.
    const Size field = fieldResolution(std::max(width, 1), std::max(height, 1));
    const double cellX = static_cast<double>(kBlobCellPixels) / field.width;
    const double cellY = static_cast<double>(kBlobCellPixels) / field.height;

    for (Seen& s : seen_) s.present = false;
    for (const BlobTrack& t : tracks) {
        BlobState b;
        b.id = t.id;
        b.session = sessionId(sessionBase_, t.id);
        b.x = 0.5f * (t.box.x0 + t.box.x1);
        b.y = 1.0f - 0.5f * (t.box.y0 + t.box.y1);
        b.w = t.box.x1 - t.box.x0;
        b.h = t.box.y1 - t.box.y0;
        b.area = t.area;
        b.alpha = t.alpha;
        auto it =
            std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.id == t.id; });
        if (it == seen_.end()) {
            seen_.emplace_back();
            it = seen_.end() - 1;
            it->id = t.id;
            out.entered.push_back(t.id);
        } else {
            it->age += forward;
        }
        it->present = true;
        // Only a detection the track matched in a fresh read-back is a new place of the blob.
        if (fresh && t.missed == 0) {
            const double x = 0.5 * (double(t.target.x0) + t.target.x1);
            const double y = 1.0 - 0.5 * (double(t.target.y0) + t.target.y1);
            it->motion.add(detectedAt, x, y, cellX, cellY);
        }
        b.age = static_cast<float>(it->age);
        b.vx = static_cast<float>(it->motion.vx());
        b.vy = static_cast<float>(it->motion.vy());
        b.ax = static_cast<float>(it->motion.ax());
        b.ay = static_cast<float>(it->motion.ay());
        out.blobs.push_back(b);
    }
    for (const Seen& s : seen_)
        if (!s.present) out.left.push_back(s.id);
    seen_.erase(
        std::remove_if(seen_.begin(), seen_.end(), [](const Seen& s) { return !s.present; }),
        seen_.end());
}

}  // namespace kx
