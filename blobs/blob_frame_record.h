// What the blob outputs send about one processed frame, on plain data: the tracks turned into
// centres, sizes, ages and velocities in picture coordinates 0..1 with the origin at the top left
// (y down), and the ids that entered or left since the previous frame. No GL, no files here.
#pragma once

#include <cstdint>
#include <vector>

#include "blob_tracker.h"

namespace kx {

struct BlobState {
    int32_t id = 0;
    float x = 0.0f, y = 0.0f;    // centre of the smoothed box, 0..1, top left origin
    float w = 0.0f, h = 0.0f;    // box size, parts of the picture's width and height
    float area = 0.0f;           // of the detection last matched, 0..1 of the picture
    float alpha = 0.0f;          // fade weight
    float age = 0.0f;            // seconds of host time since the blob entered
    float vx = 0.0f, vy = 0.0f;  // centre velocity per second of host time (y down)
    float accel = 0.0f;          // change of speed per second, per second
};

struct FrameRecord {
    int64_t frame = 0;             // the instance's processed frames, from 0
    double time = 0.0;             // host time, seconds
    int64_t detectionsFrame = -1;  // the frame whose field the detections came from; -1: none yet
    int width = 0, height = 0;     // output pixels
    std::vector<BlobState> blobs;  // the tracks, in order of creation
    std::vector<int32_t> entered;  // ids new this frame
    std::vector<int32_t> left;     // ids gone since the previous frame
};

// Turns the tracker's list into frame records, remembering per id when it entered and where its
// smoothed centre was, so velocities come from the smoothed centre and the host time.
class BlobRecorder {
public:
    // Fills `out` (its storage is reused). Tracks are in field uv with the origin at the lower
    // left. A host time that stands still or runs back keeps the last velocities.
    void update(const std::vector<BlobTrack>& tracks, int64_t frame, double time,
                int64_t detectionsFrame, int width, int height, FrameRecord& out);

private:
    struct Seen {
        int32_t id;
        double entered;   // host time of the first frame
        double lastTime;  // host time of the last centre
        float x, y;       // last centre
        float vx, vy, speed;
        bool present;
    };
    std::vector<Seen> seen_;
};

}  // namespace kx
