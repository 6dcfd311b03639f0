// Unit detection for the host clock.
#include "host_clock.h"

#include <algorithm>
#include <cmath>

namespace kx {

// Turns raw host times into seconds. Each forward step goes into a ring of the nine newest, and
// their median picks the scale. The raw times are stored unscaled and converted on reading, so a
// change of unit also applies to times already taken.
bool HostClock::set(double raw) {
    if (!std::isfinite(raw)) return false;
    if (!has_) {
        has_ = true;
        first_ = raw;
    } else if (raw > last_) {
        // Only forward steps tell the unit: a stalled or rewound clock says nothing about it.
        steps_[stepNext_] = raw - last_;
        stepNext_ = (stepNext_ + 1) % kSteps;
        stepCount_ = std::min(stepCount_ + 1, kSteps);
        updateUnit();
    }
    last_ = raw;
    return true;
}

void HostClock::updateUnit() {
    std::array<double, kSteps> sorted = steps_;
    auto end = sorted.begin() + static_cast<std::ptrdiff_t>(stepCount_);
    // Steps of 0.016, 5.0 and 0.017 give index 1 and a median of 0.017, so one long gap does not
    // switch the unit.
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(stepCount_ / 2);
    std::nth_element(sorted.begin(), middle, end);
    scale_ = *middle > 1.0 ? 0.001 : 1.0;
}

std::optional<double> HostClock::seconds() const {
    if (!has_) return std::nullopt;
    return last_ * scale_;
}

std::optional<double> HostClock::exactSeconds() const {
    if (!has_) return std::nullopt;
    return scale_ != 1.0 ? last_ / 1000.0 : last_;
}

std::optional<double> HostClock::secondsSinceFirst() const {
    if (!has_) return std::nullopt;
    return (last_ - first_) * scale_;
}

}  // namespace kx
