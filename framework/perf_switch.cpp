// The performance log's switches: environment, markers, and the 3 s rhythm of looking.
#include "perf_switch.h"

#include <chrono>

#include "perf_folders.h"

namespace kx {

namespace {
constexpr double kCheckSeconds = 3.0;
constexpr double kClockSkewSeconds = 10.0;
constexpr const char* kMarker = "perf_on";
}  // namespace

PerfSystem PerfSystem::real() {
    PerfSystem system;
    system.monotonicSeconds = [] {
        using Clock = std::chrono::steady_clock;
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    };
    system.candidateFolders = systemPerfFolders;
    system.perfRequested = [] { return environmentValue("FX_PERF").has_value(); };
    system.exists = pathExists;
    return system;
}

PerfScan::PerfScan(PerfSystem system) : system_(std::move(system)) {}

PerfScan& PerfScan::process() {
    static PerfScan scan(PerfSystem::real());
    return scan;
}

void PerfScan::replaceSystem(PerfSystem system) {
    system_ = std::move(system);
    candidates_.clear();
    enabled_ = false;
    folder_.clear();
    nextScan_ = 0.0;
}

void PerfScan::scanIfDue(double now) {
    if (now < nextScan_ && nextScan_ <= now + kClockSkewSeconds) return;
    nextScan_ = now + kCheckSeconds;
    if (candidates_.empty()) candidates_ = system_.candidateFolders();
    enabled_ = system_.perfRequested();
    folder_.clear();
    for (const std::string& candidate : candidates_) {
        if (system_.exists(candidate + kMarker)) {
            enabled_ = true;
            folder_ = candidate;
            return;
        }
    }
    if (enabled_ && !candidates_.empty()) folder_ = candidates_.front();
}

bool PerfSwitch::check(PerfScan& scan, double now, bool* turnedOn) {
    *turnedOn = false;
    if (now < nextCheck_) return enabled_;
    nextCheck_ = now + kCheckSeconds;
    scan.scanIfDue(now);
    folder_ = scan.folder();
    if (!scan.enabled()) {
        enabled_ = false;
        return false;
    }
    *turnedOn = !enabled_;
    enabled_ = true;
    return true;
}

}  // namespace kx
