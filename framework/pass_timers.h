// PassTimers: GPU time per frame stage, switched on by FX_PASS_TIMES at library load. Each stage
// runs one time-elapsed query until the next stage starts; every 30 frames the averages go to
// standard error as one "passes ms:" line. Reading the results waits for the GPU, so this is for
// measurement only. A GL profile without timer queries (WebGL2 here) times nothing. Each GL context
// times with query objects of its own, kept until an instance on it releases its GL objects, and a
// stage that finds a time-elapsed query of the host's running goes untimed. Process-wide and
// unlocked: all instances are driven from one thread.
#pragma once

#include "ffgl/gl_api.h"

#include <array>
#include <string>
#include <vector>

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

    // Forgets the current context's queries and deletes them: called when an instance releases
    // its GL objects, with the context current. A context made later, which the window system
    // may hand the same handle, then makes queries of its own instead of using names it never
    // made. Another instance still rendering on this context simply makes new ones.
    void releaseContext();

    // For tests and benchmarks that switch the timers on without the environment.
    void setEnabled(bool on) { enabled_ = on; }

private:
    // The queries of one GL context: query objects belong to the context that made them.
    struct ContextQueries {
        void* context = nullptr;
        std::array<GLuint, kStageCount> queries{};
        std::array<bool, kStageCount> started{};
        int running = -1;  // the stage whose query this context runs; -1 when none
    };

    PassTimers();
    // The queries of the current context, made on its first use.
    ContextQueries& current();
    // Ends the running query, and only when it is still the one running on the target.
    static void endRunning(ContextQueries& c);

    bool enabled_ = false;
    std::vector<ContextQueries> contexts_;
    std::array<double, kStageCount> sumsMs_{};
    std::array<double, kStageCount> lastAverages_{};
    int reports_ = 0;
};

}  // namespace kx
