// Frame records from the tracker's list: coordinates, ages, velocities, enter and leave events.
#include "blob_frame_record.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
// Below this the host time is taken as standing still.
constexpr double kMinStepSeconds = 1e-6;
}  // namespace

// Presence flags are cleared first, set while tracks are matched by id, and read at the end to
// find the ids that left.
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
    for (Seen& s : seen_) s.present = false;

    for (const BlobTrack& t : tracks) {
        BlobState b;
        b.id = t.id;
        b.x = 0.5f * (t.box.x0 + t.box.x1);
        // Flips the axis: a box from 0.2 to 0.4 above the bottom has its centre at 1 - 0.3 = 0.7.
        b.y = 1.0f - 0.5f * (t.box.y0 + t.box.y1);
        b.w = t.box.x1 - t.box.x0;
        b.h = t.box.y1 - t.box.y0;
        b.area = t.area;
        b.alpha = t.alpha;
        auto it =
            std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.id == t.id; });
        if (it == seen_.end()) {
            seen_.push_back({t.id, time, time, b.x, b.y, 0.0f, 0.0f, 0.0f, true});
            out.entered.push_back(t.id);
            // push_back may have moved the storage, so the iterator is taken again before it is
            // read below.
            it = seen_.end() - 1;
        } else {
            const double dt = time - it->lastTime;
            // A smaller step leaves the stored centre and time alone, so the next larger step
            // measures from them.
            if (dt > kMinStepSeconds) {
                const float vx = static_cast<float>((b.x - it->x) / dt);
                const float vy = static_cast<float>((b.y - it->y) / dt);
                const float speed = std::sqrt(vx * vx + vy * vy);
                // Needs the previous speed, so it runs before the entry is updated: 0.2 to 0.3 in
                // 0.02 s gives 5.
                b.accel = static_cast<float>((speed - it->speed) / dt);
                it->vx = vx;
                it->vy = vy;
                it->speed = speed;
                it->x = b.x;
                it->y = b.y;
                it->lastTime = time;
            } else if (dt < 0.0) {
                // The clock ran back (a loop, a seek): start measuring again from here.
                it->x = b.x;
                it->y = b.y;
                it->lastTime = time;
                // Keeps the age from going negative: entered at 10 and sent back to 4, the blob
                // counts from 4.
                it->entered = std::min(it->entered, time);
            }
            it->present = true;
        }
        b.vx = it->vx;
        b.vy = it->vy;
        b.age = static_cast<float>(std::max(0.0, time - it->entered));
        out.blobs.push_back(b);
    }
    for (const Seen& s : seen_)
        if (!s.present) out.left.push_back(s.id);
    // Dropped ids are forgotten, so one that comes back is entered again with age 0.
    seen_.erase(
        std::remove_if(seen_.begin(), seen_.end(), [](const Seen& s) { return !s.present; }),
        seen_.end());
}

}  // namespace kx
