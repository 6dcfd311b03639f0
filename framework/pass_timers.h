// PassTimers: GPU time per frame stage, switched on by FX_PASS_TIMES at library load. Each stage
// runs one time-elapsed query until the next stage starts; every 30 frames the averages go to
// standard error as one "passes ms:" line. Reading the results waits for the GPU, so this is for
// measurement only. Process-wide and unlocked: all instances are driven from one thread.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>

namespace kx {

enum class Stage { Stab, Fields, Hist, Pre, State, Main, Blit, Debris };
constexpr int kStageCount = 8;

class PassTimers {
public:
    static PassTimers& instance();

    bool enabled() const { return enabled_; }
    void start(Stage stage);
    // Ends the running query, adds the frame's results and prints the line every 30 frames.
    void report();

    // For benchmarks: the averages of the last completed 30-frame window, in ms.
    const std::array<double, kStageCount>& lastAverages() const { return lastAverages_; }
    // Frames reported so far (a window completes at every multiple of 30).
    int reportCount() const { return reports_; }
    static std::string formatLine(const std::array<double, kStageCount>& averagesMs);

    // For tests and benchmarks that switch the timers on without the environment.
    void setEnabled(bool on) { enabled_ = on; }

private:
    PassTimers();

    bool enabled_ = false;
    bool created_ = false;
    std::array<GLuint, kStageCount> queries_{};
    std::array<bool, kStageCount> started_{};
    std::array<double, kStageCount> sumsMs_{};
    std::array<double, kStageCount> lastAverages_{};
    int reports_ = 0;
    int running_ = -1;
};

}  // namespace kx
