// The host's clock in seconds, whatever unit the host sends with SET_TIME.
//
// The interface says seconds, but Resolume sends milliseconds since its launch. The unit is told
// from the recent steps of the clock: a median step above 1.0 can only be milliseconds (no host
// runs at under one frame a second). Until the first step is known the value is taken as
// seconds; the framework's frame clock treats the one jump that a late switch to milliseconds
// causes as a clock running back (a first-frame step).
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace kx {

class HostClock {
public:
    // Takes one raw host time. A value that is not a finite number is refused (false).
    bool set(double raw);

    // The last host time in seconds; empty before the first SET_TIME.
    std::optional<double> seconds() const;
    // The same time as the nearest double to the host's value in seconds (milliseconds divided
    // by 1000, not scaled by 0.001), so that 300 ms reads as 0.3: for times written out as text.
    // The frame's clock keeps seconds(), whose rounding the picture has always had.
    std::optional<double> exactSeconds() const;
    // Seconds since the first host time this clock saw; empty before the first SET_TIME.
    std::optional<double> secondsSinceFirst() const;
    bool milliseconds() const { return scale_ != 1.0; }

private:
    static constexpr size_t kSteps = 9;
    void updateUnit();

    bool has_ = false;
    double first_ = 0.0;
    double last_ = 0.0;
    double scale_ = 1.0;
    std::array<double, kSteps> steps_{};
    size_t stepCount_ = 0;
    size_t stepNext_ = 0;
};

}  // namespace kx
