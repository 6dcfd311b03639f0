// What switches the performance log on, and where it goes: "FX_PERF" in the environment, or a
// marker named "perf_on" (a file or a folder) in one of the candidate folders of perf_folders.h.
// The first folder with a marker receives the log; with "FX_PERF" alone, the first candidate.
// One scan serves every instance of the process, at most once every 3 s, and each instance
// asks at most once every 3 s: creating or deleting a marker, or changing "FX_PERF", takes
// effect within about 3 s. Process-wide and unlocked: all instances are driven from one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kx {

// What the monitor asks of the system. Tests hand in their own clock and folders.
struct PerfSystem {
    std::function<double()> monotonicSeconds;
    std::function<std::vector<std::string>()> candidateFolders;  // asked until it gives some
    std::function<bool()> perfRequested;                         // "FX_PERF" is defined
    std::function<bool(const std::string& path)> exists;

    static PerfSystem real();
};

class PerfScan {
public:
    explicit PerfScan(PerfSystem system);
    // The process's scan, on the real system.
    static PerfScan& process();
    // Tests: another system; the folder list and the scan start again.
    void replaceSystem(PerfSystem system);

    double now() const { return system_.monotonicSeconds(); }
    // Looks again when 3 s have passed since the last look, or when the clock is more than
    // 10 s before the time of the next one (a clock that was replaced or jumped).
    void scanIfDue(double now);

    bool enabled() const { return enabled_; }
    // Ends with a separator; empty when there is no candidate at all (the log then goes to
    // "perf.log" in the working folder).
    const std::string& folder() const { return folder_; }
    const std::vector<std::string>& candidates() const { return candidates_; }

private:
    PerfSystem system_;
    std::vector<std::string> candidates_;
    bool enabled_ = false;
    std::string folder_;
    double nextScan_ = 0.0;
};

// One instance's switch: it follows the process scan, looking at most once every 3 s.
class PerfSwitch {
public:
    // At the start of a frame. True when the instance measures this frame; *turnedOn is set
    // when it has just been switched on (a new statistics window starts).
    bool check(PerfScan& scan, double now, bool* turnedOn);
    bool enabled() const { return enabled_; }
    const std::string& folder() const { return folder_; }

private:
    bool enabled_ = false;
    double nextCheck_ = 0.0;
    std::string folder_;
};

}  // namespace kx
