// The blob outputs' motion on plain data: squares drawn into a field the way the effect's field
// sees them (each field pixel covered in part at the edges), found by the cell detection, tracked
// and recorded as a frame with the one frame of read-back lag. Velocities within 10 % of the
// square's speed on every frame after the first half second, at 30 and 60 fps; a turn followed
// within a few frames; acceleration; age across a clock that stands still or runs back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blobs/blob_detection.h"
#include "blobs/blob_motion.h"
#include "blobs/blob_tracker.h"
#include "blobs/out/blob_frame_record.h"

namespace {

// A 640 x 360 picture; its field is 480 x 270 (0.75 of a pixel each way).
constexpr int kWidth = 640, kHeight = 360;
constexpr int kFieldW = 480, kFieldH = 270;
constexpr double kSide = 48.0;

// Where a square's top left corner is at a time, in picture pixels (y down).
struct Path {
    double x0, y0;         // at t = 0
    double vx, vy;         // pixels per second
    double ax = 0.0;       // pixels per second per second, along x
    double turnAt = -1.0;  // from this time on x runs back at the same speed (-1: never)
    double x(double t) const {
        if (turnAt >= 0.0 && t > turnAt) return x0 + vx * turnAt - vx * (t - turnAt);
        return x0 + vx * t + 0.5 * ax * t * t;
    }
    double y(double t) const { return y0 + vy * t; }
    double velocityX(double t) const {
        if (turnAt >= 0.0 && t > turnAt) return -vx;
        return vx + ax * t;
    }
};

// The square in the alpha channel of a field, each field pixel holding the part of it covered.
void drawField(std::vector<float>& field, double px, double py) {
    field.assign(static_cast<size_t>(kFieldW) * kFieldH * 4, 0.0f);
    const double s = double(kFieldW) / kWidth;
    const double x0 = px * s, x1 = (px + kSide) * s;
    const double y0 = (kHeight - py - kSide) * s, y1 = (kHeight - py) * s;  // rows from the bottom
    for (int j = std::max(0, int(y0)); j < std::min(kFieldH, int(y1) + 1); ++j) {
        const double cy = std::max(0.0, std::min(j + 1.0, y1) - std::max(double(j), y0));
        for (int i = std::max(0, int(x0)); i < std::min(kFieldW, int(x1) + 1); ++i) {
            const double cx = std::max(0.0, std::min(i + 1.0, x1) - std::max(double(i), x0));
            field[(static_cast<size_t>(j) * kFieldW + i) * 4 + 3] = static_cast<float>(cx * cy);
        }
    }
}

// One square along `path` at `fps`: frame i's record holds the tracks of the field of frame i-1
// (or of an earlier one, when `late(i)` says that frame's read-back had not arrived).
struct Recorded {
    double time;
    kx::FrameRecord record;
};
template <typename Late>
std::vector<Recorded> record(const Path& path, double fps, double seconds, Late late) {
    kx::BlobTracker tracker;
    kx::BlobRecorder recorder;
    kx::DetectionScratch scratch;
    std::vector<float> field;
    std::vector<kx::BlobDetection> detections;
    std::vector<Recorded> out;
    int64_t detected = -1;
    const double start = 100.0;  // host times need not start at 0
    for (int i = 0; i < int(seconds * fps); ++i) {
        if (i > 0 && !late(i)) {
            drawField(field, path.x(double(i - 1) / fps), path.y(double(i - 1) / fps));
            detections = kx::detectBlobs(field, kFieldW, kFieldH, 3, 0.35f, 16.0f, scratch);
            detected = i - 1;
        }
        tracker.run(detections, 0.5f);
        Recorded r{double(i) / fps, {}};
        recorder.update(tracker.tracks(), i, start + r.time, detected, kWidth, kHeight, r.record);
        out.push_back(std::move(r));
    }
    return out;
}
std::vector<Recorded> record(const Path& path, double fps, double seconds) {
    return record(path, fps, seconds, [](int) { return false; });
}

struct SpeedCase {
    const char* name;
    double fps;
    double vx, vy;  // pixels per second, y down
};

// The worst error of the velocity, as a part of each component's own speed, over the frames
// from `after` seconds on (the read-back lag puts the detections one frame behind).
double worstError(const std::vector<Recorded>& run, const SpeedCase& c, double after,
                  std::string& where) {
    double worst = 0.0;
    for (const Recorded& r : run) {
        if (r.time < after) continue;
        EXPECT_EQ(r.record.blobs.size(), 1u) << c.name << " at " << r.time;
        if (r.record.blobs.size() != 1) return 1e9;
        const kx::BlobState& b = r.record.blobs[0];
        const double pairs[2][2] = {{b.vx * double(kWidth), c.vx}, {b.vy * double(kHeight), c.vy}};
        for (const auto& p : pairs) {
            if (p[1] == 0.0) {
                if (std::fabs(p[0]) > 0.05 * std::hypot(c.vx, c.vy)) {
                    worst = 1e9;
                    where = "a still axis moves " + std::to_string(p[0]) + " px/s at " +
                            std::to_string(r.time);
                }
                continue;
            }
            const double e = std::fabs(p[0] - p[1]) / std::fabs(p[1]);
            if (e > worst) {
                worst = e;
                where = std::to_string(p[0]) + " px/s for " + std::to_string(p[1]) + " at " +
                        std::to_string(r.time) + " s";
            }
        }
    }
    return worst;
}

TEST(BlobMotion, ASteadySquareReadsWithinTenPercentOfItsSpeedOnEveryFrameAfterHalfASecond) {
    // The detected centre moves in steps of a cell (5.3 pixels here): 60 px/s at 30 fps is a step
    // every 2.7 frames, the case whose velocities swung from 41 to 75 px/s frame by frame.
    const SpeedCase cases[] = {
        {"60 px/s right, 30 fps", 30.0, 60.0, 0.0},
        {"60 px/s right, 60 fps", 60.0, 60.0, 0.0},
        {"diagonal 120, 60 px/s, 30 fps", 30.0, 120.0, 60.0},
        {"diagonal -90, 45 px/s, 60 fps", 60.0, -90.0, 45.0},
        {"slow 30 px/s up, 30 fps", 30.0, 0.0, -30.0},
        {"fast 240 px/s left, 60 fps", 60.0, -240.0, 0.0},
    };
    for (const SpeedCase& c : cases) {
        const Path path{c.vx >= 0 ? 60.0 : 520.0, c.vy >= 0 ? 40.0 : 280.0, c.vx, c.vy};
        const auto run = record(path, c.fps, 1.6);
        std::string where;
        const double worst = worstError(run, c, 0.5 + 1.0 / c.fps, where);
        EXPECT_LE(worst, 0.10) << c.name << ": " << where;
    }
}

TEST(BlobMotion, AReadBackThatArrivesLateBendsNoVelocity) {
    // Every third frame brings no fresh read-back (the tracker keeps the last detections), and
    // the next one's detections are those of the frame before it.
    const SpeedCase c{"120 px/s right, 30 fps, late read-backs", 30.0, 120.0, 0.0};
    const auto run =
        record({60.0, 100.0, c.vx, c.vy}, c.fps, 1.6, [](int i) { return i % 3 == 0; });
    std::string where;
    EXPECT_LE(worstError(run, c, 0.6, where), 0.10) << where;
}

TEST(BlobMotion, ATurnIsFollowedWithinAFewFrames) {
    for (const double fps : {30.0, 60.0}) {
        Path path{100.0, 150.0, 120.0, 0.0};
        path.turnAt = 1.0;
        const auto run = record(path, fps, 2.0);
        // The first frame whose detections come from after the turn.
        int first = 0;
        while (run[size_t(first)].time - 1.0 / fps <= path.turnAt) ++first;
        int flipped = -1, settled = -1;
        for (size_t i = size_t(first); i < run.size(); ++i) {
            const double v = run[i].record.blobs.at(0).vx * kWidth;
            if (flipped < 0 && v < 0.0) flipped = int(i) - first;
            if (std::fabs(v + 120.0) > 12.0)
                settled = -1;
            else if (settled < 0)
                settled = int(i) - first;
        }
        // The turn shows within a tenth of a second, and the new speed, to 10 %, within a
        // quarter: the half-second line would take a quarter of a second just to turn.
        EXPECT_GE(flipped, 0) << fps;
        EXPECT_LE(flipped, int(0.1 * fps)) << fps;
        EXPECT_GE(settled, 0) << fps;
        EXPECT_LE(settled, int(0.25 * fps)) << fps;
    }
}

TEST(BlobMotion, AccelerationIsNearZeroAtASteadySpeedAndFollowsASteadyPush) {
    for (const double fps : {30.0, 60.0}) {
        // Steady: the acceleration stays within 15 px/s² of none (a staircase of 5.3 px steps).
        const auto steady = record({60.0, 100.0, 120.0, 0.0}, fps, 1.6);
        // Pushed: from 40 px/s, 120 px/s² more every second.
        Path pushed{60.0, 100.0, 40.0, 0.0};
        pushed.ax = 120.0;
        const auto push = record(pushed, fps, 2.2);
        for (const Recorded& r : steady) {
            if (r.time < 1.0) continue;
            EXPECT_NEAR(r.record.blobs.at(0).ax * kWidth, 0.0, 15.0) << fps << " at " << r.time;
            EXPECT_NEAR(r.record.blobs.at(0).ay * kHeight, 0.0, 15.0) << fps << " at " << r.time;
        }
        for (const Recorded& r : push) {
            if (r.time < 1.0) continue;
            const kx::BlobState& b = r.record.blobs.at(0);
            EXPECT_NEAR(b.ax * kWidth, 120.0, 36.0) << fps << " at " << r.time;
            // Speeding up along the velocity: the motion acceleration is the same, in picture
            // widths per second per second.
            EXPECT_NEAR(kx::motionAcceleration(b), b.ax, 0.02f) << fps << " at " << r.time;
            // The velocity is the line's, half a window behind: it lags the push by at most the
            // quarter second the window's middle lies back.
            EXPECT_NEAR(b.vx * kWidth, pushed.velocityX(r.time - 1.0 / fps - 0.25), 15.0)
                << fps << " at " << r.time;
        }
    }
    kx::BlobState still;
    still.ax = 0.3f;
    still.ay = -0.4f;
    EXPECT_FLOAT_EQ(kx::motionAcceleration(still), 0.5f);
    kx::BlobState braking;
    braking.vx = 0.2f;
    braking.ax = -0.1f;
    EXPECT_FLOAT_EQ(kx::motionAcceleration(braking), -0.1f);
}

// A square of side 0.1 (field uv, origin at the lower left) whose centre is at (cx, cy) in
// picture coordinates from the top left.
kx::BlobDetection squareAt(float cx, float cy) {
    const float fy = 1.0f - cy;
    return {{cx - 0.05f, fy - 0.05f, cx + 0.05f, fy + 0.05f}, 0.01f};
}

TEST(BlobRecorder, AgeCountsOnAcrossAClockThatStandsStillOrRunsBack) {
    kx::BlobTracker tracker;
    kx::BlobRecorder recorder;
    kx::FrameRecord r;
    // Host times: a second at 10 fps, the same time twice, a loop back to 0.2, on again.
    const std::vector<double> times = {5.0, 5.1, 5.2, 5.3, 5.3, 5.4, 0.2, 0.3, 0.4, 0.5};
    double expected = 0.0, last = times[0];
    float lastAge = -1.0f;
    std::vector<float> vx;
    for (size_t i = 0; i < times.size(); ++i) {
        // The square moves 0.01 a frame to the right.
        tracker.run({squareAt(0.3f + 0.01f * float(i), 0.5f)}, 0.5f);
        recorder.update(tracker.tracks(), int64_t(i), times[i], int64_t(i) - 1, 640, 360, r);
        if (times[i] > last) expected += times[i] - last;
        last = times[i];
        ASSERT_EQ(r.blobs.size(), 1u);
        EXPECT_NEAR(r.blobs[0].age, expected, 1e-5) << "frame " << i;
        EXPECT_GE(r.blobs[0].age, lastAge) << "frame " << i;  // never back
        lastAge = r.blobs[0].age;
        EXPECT_EQ(r.entered.size(), i == 0 ? 1u : 0u) << "frame " << i;
        EXPECT_TRUE(r.left.empty()) << "frame " << i;
        EXPECT_TRUE(std::isfinite(r.blobs[0].vx)) << "frame " << i;
        vx.push_back(r.blobs[0].vx);
    }
    EXPECT_NEAR(lastAge, 0.4 + 0.3, 1e-5);
    // Frame 5 brings the detections of frame 4, made at the same host time as frame 3's: they
    // say nothing about speed, and the velocity stays.
    EXPECT_EQ(vx[5], vx[4]);
    EXPECT_GT(vx[4], 0.0f);
}

TEST(CentreFit, AStandingClockChangesNothingAndOneRunningBackStartsAfresh) {
    kx::CentreFit fit;
    for (int i = 0; i < 10; ++i) fit.add(1.0 + i * 0.1, 0.1 + 0.02 * i, 0.5, 0.01, 0.01);
    EXPECT_NEAR(fit.vx(), 0.2, 1e-9);
    EXPECT_NEAR(fit.vy(), 0.0, 1e-9);
    fit.add(1.9, 0.9, 0.9, 0.01, 0.01);  // the same time again: nothing moves
    EXPECT_NEAR(fit.vx(), 0.2, 1e-9);
    fit.add(0.0, 0.5, 0.5, 0.01, 0.01);  // back: one centre, no velocity yet
    EXPECT_EQ(fit.vx(), 0.0);
    fit.add(0.1, 0.49, 0.5, 0.01, 0.01);
    EXPECT_NEAR(fit.vx(), -0.1, 1e-9);
    // Non-finite input is ignored.
    fit.add(0.2, std::nan(""), 0.5, 0.01, 0.01);
    EXPECT_NEAR(fit.vx(), -0.1, 1e-9);
}

}  // namespace
