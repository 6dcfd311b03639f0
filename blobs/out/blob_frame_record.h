// What the blob outputs send about one processed frame, on plain data: the tracks turned into
// centres, sizes, ages, velocities and accelerations in picture coordinates 0..1 with the origin
// at the top left (y down), and the ids that entered or left since the previous frame. No GL, no
// files here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "blobs/blob_motion.h"
#include "blobs/blob_tracker.h"

namespace kx {

struct BlobState {
    int32_t id = 0;              // the tracker's id, unique in its instance
    int32_t session = 0;         // the id as sent to TUIO, unique across senders (sessionId())
    float x = 0.0f, y = 0.0f;    // centre of the smoothed box, 0..1, top left origin
    float w = 0.0f, h = 0.0f;    // box size, parts of the picture's width and height
    float area = 0.0f;           // of the detection last matched, 0..1 of the picture
    float alpha = 0.0f;          // fade weight
    float age = 0.0f;            // seconds of host time since the blob entered
    float vx = 0.0f, vy = 0.0f;  // velocity of the detected centre per second (y down)
    float ax = 0.0f, ay = 0.0f;  // its change per second
};

// The rate at which a blob's speed changes (TUIO's motion acceleration): the acceleration along
// the velocity, or its size when the blob stands still.
float motionAcceleration(const BlobState& b);

// A TUIO session id from an instance's base and a tracker id: 1 .. 2^31 - 1, the same id for the
// same base and tracker id, a different one for each tracker id below 2^31 - 1.
int32_t sessionId(uint32_t base, int32_t id);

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
// detected centre was. Velocities come from the detections (CentreFit), each at the host time of
// the frame whose field it was detected in, so a read-back that arrives a frame late, or a frame
// that brings none, bends nothing.
class BlobRecorder {
public:
    explicit BlobRecorder(uint32_t sessionBase = 0) : sessionBase_(sessionBase) {}

    // Fills `out` (its storage is reused). Tracks are in field uv with the origin at the lower
    // left. Age counts the host time's forward steps: a clock that runs back or stands still
    // adds nothing, and the age counts on from there.
    void update(const std::vector<BlobTrack>& tracks, int64_t frame, double time,
                int64_t detectionsFrame, int width, int height, FrameRecord& out);

private:
    struct Seen {
        int32_t id = 0;
        double age = 0.0;
        bool present = false;
        CentreFit motion;
    };
    // The host time of a recent frame; `fallback` when it is too old to be remembered.
    double timeOfFrame(int64_t frame, double fallback) const;

    uint32_t sessionBase_;
    std::vector<Seen> seen_;
    bool started_ = false;
    double lastTime_ = 0.0;
    int64_t lastDetections_ = -1;
    static constexpr int kRecentFrames = 32;
    std::array<int64_t, kRecentFrames> recentFrame_{};
    std::array<double, kRecentFrames> recentTime_{};
    int recentNext_ = 0;
    int recentCount_ = 0;
};

}  // namespace kx
