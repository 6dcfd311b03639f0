// Velocity and acceleration of a blob's detected centre: the fitted lines and the turns.
#include "blob_motion.h"

#include <cmath>

namespace kx {

namespace {

// Two times closer than this are one time; a spread of times below it fits no line.
constexpr double kSameTime = 1e-9;
constexpr int kStraysForTurn = 2;
// A turn keeps the centre before the first stray one, so the new line starts near the turn.
constexpr int kKeptAtTurn = 2;
// The fewest centres whose line can tell a stray centre.
constexpr int kCentresToJudge = 4;
constexpr int kVelocitiesForAcceleration = 3;

struct Sums {
    int n = 0;
    double t = 0.0, v = 0.0, tt = 0.0, tv = 0.0;
    void add(double time, double value) {
        ++n;
        t += time;
        v += value;
        tt += time * time;
        tv += time * value;
    }
};

// Times are taken relative to the newest, so long runs keep their precision.
bool slopeOf(const Sums& s, double& slope, double& meanT, double& meanValue) {
    if (s.n < 2) return false;
    meanT = s.t / s.n;
    meanValue = s.v / s.n;
    const double spread = s.tt - s.n * meanT * meanT;
    if (!(spread > kSameTime * kSameTime * s.n)) return false;
    slope = (s.tv - s.n * meanT * meanValue) / spread;
    return std::isfinite(slope);
}

}  // namespace

void CentreFit::reset() {
    size_ = 0;
    next_ = 0;
    axes_ = {};
}

CentreFit::Line CentreFit::fit(int axis, double now) const {
    const auto& values = axis == 0 ? x_ : y_;
    Sums s;
    for (int i = 0; i < axes_[static_cast<size_t>(axis)].count; ++i) {
        const int at = (next_ - 1 - i + kCapacity) % kCapacity;
        const double age = t_[static_cast<size_t>(at)] - now;
        if (age <= -kWindowSeconds) break;
        s.add(age, values[static_cast<size_t>(at)]);
    }
    Line line;
    line.ok = slopeOf(s, line.slope, line.meanT, line.meanValue);
    line.meanT += now;
    return line;
}

void CentreFit::addVelocity(Axis& a, double t, double velocity, double now) {
    a.vt[static_cast<size_t>(a.vNext)] = t;
    a.v[static_cast<size_t>(a.vNext)] = velocity;
    a.vNext = (a.vNext + 1) % kCapacity;
    if (a.vCount < kCapacity) ++a.vCount;
    Sums s;
    for (int i = 0; i < a.vCount; ++i) {
        const int at = (a.vNext - 1 - i + kCapacity) % kCapacity;
        const double age = a.vt[static_cast<size_t>(at)] - now;
        if (age <= -kWindowSeconds) break;
        s.add(age, a.v[static_cast<size_t>(at)]);
    }
    double slope = 0.0, meanT = 0.0, meanValue = 0.0;
    if (s.n >= kVelocitiesForAcceleration && slopeOf(s, slope, meanT, meanValue))
        a.acceleration = slope;
}

void CentreFit::add(double t, double x, double y, double cellX, double cellY) {
    if (!std::isfinite(t) || !std::isfinite(x) || !std::isfinite(y)) return;
    if (size_ > 0) {
        const double newest = t_[static_cast<size_t>((next_ - 1 + kCapacity) % kCapacity)];
        if (t < newest - kSameTime)
            reset();  // a loop or a seek: measure from here
        else if (t <= newest + kSameTime)
            return;
    }
    // A centre far off each axis's line, twice running, is a turn: that axis starts again.
    const double cells[2] = {cellX, cellY};
    const double values[2] = {x, y};
    for (int i = 0; i < 2; ++i) {
        Axis& a = axes_[static_cast<size_t>(i)];
        if (a.count < kCentresToJudge) continue;
        const Line line = fit(i, t);
        const double expected = line.meanValue + line.slope * (t - line.meanT);
        if (line.ok && std::fabs(values[i] - expected) > kTurnCells * cells[i]) {
            if (++a.strays >= kStraysForTurn) {
                a.count = kKeptAtTurn;
                a.strays = 0;
            }
        } else {
            a.strays = 0;
        }
    }

    t_[static_cast<size_t>(next_)] = t;
    x_[static_cast<size_t>(next_)] = x;
    y_[static_cast<size_t>(next_)] = y;
    next_ = (next_ + 1) % kCapacity;
    if (size_ < kCapacity) ++size_;
    for (int i = 0; i < 2; ++i) {
        Axis& a = axes_[static_cast<size_t>(i)];
        if (a.count < size_) ++a.count;
        const Line line = fit(i, t);
        if (!line.ok) continue;
        a.velocity = line.slope;
        addVelocity(a, line.meanT, line.slope, t);
    }
}

}  // namespace kx
