// The outputs' motion of one blob on plain data: a least-squares line through its detected centre
// over the last half second gives the velocity, and a line through those velocities the
// acceleration. The detected centre moves in steps of the detection grid's cells, so a square at
// a steady speed gives a staircase; the line over half a second averages the steps out, while a
// centre that leaves the line by more than the steps can explain (twice running) starts the line
// afresh, so a turn is followed within a few frames. The picture never reads any of this.
#pragma once

#include <array>
#include <cstdint>

namespace kx {

class CentreFit {
public:
    static constexpr double kWindowSeconds = 0.5;
    // At most this many centres are kept (the newest; half a second at up to 256 fps).
    static constexpr int kCapacity = 128;
    // A centre this many detection cells off the line, twice running, is a turn. A staircase
    // never strays more than about one cell.
    static constexpr double kTurnCells = 1.5;

    // The centre detected at host time t (seconds), in parts of the picture's width (x) and
    // height (y). `cellX`, `cellY`: a detection cell in the same units. A time behind the last
    // one (the clock ran back) starts everything afresh; the same time again changes nothing.
    void add(double t, double x, double y, double cellX, double cellY);
    void reset();

    // Per second, and per second per second, in the units of add(). 0 until there are two
    // centres (velocity) or three velocities (acceleration).
    double vx() const { return axes_[0].velocity; }
    double vy() const { return axes_[1].velocity; }
    double ax() const { return axes_[0].acceleration; }
    double ay() const { return axes_[1].acceleration; }

private:
    struct Axis {
        int count = 0;   // the newest centres this axis fits (fewer after a turn)
        int strays = 0;  // centres in a row off the line
        double velocity = 0.0;
        double acceleration = 0.0;
        // The line's velocities at the mean time of their centres, for the acceleration.
        std::array<double, kCapacity> vt{};
        std::array<double, kCapacity> v{};
        int vCount = 0;
        int vNext = 0;
    };
    struct Line {
        bool ok = false;
        double slope = 0.0, meanT = 0.0, meanValue = 0.0;
    };

    // The line through this axis's newest centres within the window ending at `now`.
    Line fit(int axis, double now) const;
    void addVelocity(Axis& a, double t, double velocity, double now);

    std::array<double, kCapacity> t_{};
    std::array<double, kCapacity> x_{};
    std::array<double, kCapacity> y_{};
    int size_ = 0;
    int next_ = 0;  // where the next centre goes
    std::array<Axis, 2> axes_;
};

}  // namespace kx
