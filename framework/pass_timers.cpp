// Per-stage GPU timing.
#include "pass_timers.h"

#include <cstdio>
#include <cstdlib>

#include "ffgl/context_key.h"
#include "ffgl/gl_call.h"
#include "ffgl/gl_profile.h"

namespace kx {

namespace {
constexpr int kReportFrames = 30;
// Read when the library loads.
const bool kPassTimesRequested = std::getenv("FX_PASS_TIMES") != nullptr;
}  // namespace

PassTimers::PassTimers() : enabled_(kPassTimesRequested) {}

PassTimers& PassTimers::instance() {
    // Queries are deleted only by releaseContext, with their context current: at unload the
    // context may be gone.
    static PassTimers timers;
    return timers;
}

PassTimers::ContextQueries& PassTimers::current() {
    void* context = currentGlContext();
    for (ContextQueries& c : contexts_)
        if (c.context == context) return c;
    ContextQueries& c = contexts_.emplace_back();
    c.context = context;
    glGenQueries(kStageCount, c.queries.data());
    return c;
}

void PassTimers::releaseContext() {
    void* context = currentGlContext();
    // From a call whose context is not the instance's (its own is gone), the queries under this
    // handle belong to whoever lives on that context now, if anyone: left alone.
    if (!callReachesObjects()) return;
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
        if (it->context != context) continue;
        endRunning(*it);
        glDeleteQueries(kStageCount, it->queries.data());
        contexts_.erase(it);
        return;
    }
}

void PassTimers::endRunning(ContextQueries& c) {
    if (c.running < 0) return;
    GLint active = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &active);
    if (static_cast<GLuint>(active) == c.queries[static_cast<size_t>(c.running)])
        glEndQuery(GL_TIME_ELAPSED);
    c.running = -1;
}

void PassTimers::start(Stage stage) {
    if (!enabled_ || !glProfile().hasTimerQueries) return;
    ContextQueries& c = current();
    endRunning(c);
    // One time-elapsed query runs at a time. When the host times its own work with one, this
    // stage goes untimed: beginning ours would fail, and ending "ours" would end the host's.
    GLint active = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &active);
    if (active != 0) return;
    const auto i = static_cast<size_t>(stage);
    glBeginQuery(GL_TIME_ELAPSED, c.queries[i]);
    c.started[i] = true;
    c.running = static_cast<int>(i);
}

void PassTimers::report() {
    if (!enabled_ || !glProfile().hasTimerQueries) return;
    ContextQueries& c = current();
    endRunning(c);
    for (size_t i = 0; i < kStageCount; ++i) {
        if (!c.started[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(c.queries[i], GL_QUERY_RESULT, &ns);
        sumsMs_[i] += static_cast<double>(ns) / 1e6;
        c.started[i] = false;
    }
    if (++reports_ % kReportFrames != 0) return;
    for (size_t i = 0; i < kStageCount; ++i) lastAverages_[i] = sumsMs_[i] / kReportFrames;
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
