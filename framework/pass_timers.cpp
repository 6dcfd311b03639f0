// Per-stage GPU timing.
#include "pass_timers.h"

#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {
constexpr int kReportFrames = 30;
// Read when the library loads.
const bool kPassTimesRequested = std::getenv("FX_PASS_TIMES") != nullptr;
}  // namespace

PassTimers::PassTimers() : enabled_(kPassTimesRequested) {}

PassTimers& PassTimers::instance() {
    static PassTimers timers;  // its queries are never deleted: the context may be gone at unload
    return timers;
}

void PassTimers::start(Stage stage) {
    if (!enabled_) return;
    if (!created_) {
        glGenQueries(kStageCount, queries_.data());
        created_ = true;
    }
    if (running_ >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        running_ = -1;
    }
    const int i = static_cast<int>(stage);
    glBeginQuery(GL_TIME_ELAPSED, queries_[i]);
    started_[i] = true;
    running_ = i;
}

void PassTimers::report() {
    if (!enabled_) return;
    if (running_ >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        running_ = -1;
    }
    for (int i = 0; i < kStageCount; ++i) {
        if (!started_[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(queries_[i], GL_QUERY_RESULT, &ns);
        sumsMs_[i] += static_cast<double>(ns) / 1e6;
        started_[i] = false;
    }
    if (++reports_ % kReportFrames != 0) return;
    for (int i = 0; i < kStageCount; ++i) lastAverages_[i] = sumsMs_[i] / kReportFrames;
    sumsMs_.fill(0.0);
    std::fputs(formatLine(lastAverages_).c_str(), stderr);
}

std::string PassTimers::formatLine(const std::array<double, kStageCount>& a) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f "
                  "blit %.3f debris %.3f\n",
                  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    return line;
}

}  // namespace kx
