// The performance log: GPU timestamps on a ring, CPU times, one line every 5 s.
#include "perf_monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ffgl/context_mark.h"
#include "ffgl/context_objects.h"
#include "ffgl/gl_call.h"
#include "ffgl/gl_profile.h"
#include "ffgl/plugin_info.h"
#include "perf_folders.h"

namespace kx {

namespace {
constexpr double kLogSeconds = 5.0;
constexpr const char* kLogName = "perf.log";
}  // namespace

std::string formatPerfLine(const PerfLine& l) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  "
                  "cpu %5.2f ms (max %5.2f)\n",
                  l.time.c_str(), l.name.c_str(), l.width, l.height,
                  static_cast<double>(l.scale) * 100.0, l.fps, l.gpuAverageMs, l.gpuMaxMs,
                  l.cpuAverageMs, l.cpuMaxMs);
    return text;
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text;
}

std::string registeredPluginName() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    if (!info) return {};
    const auto& field = info->GetPluginInfo()->PluginName;  // padded with NULs, maybe none
    const char* end = static_cast<const char*>(std::memchr(field, '\0', sizeof field));
    return std::string(field, end ? end : field + sizeof field);
}

void PerfMonitor::frameStart() {
    const double now = scan_->now();
    bool turnedOn = false;
    if (!switch_.check(*scan_, now, &turnedOn)) return;
    if (turnedOn) resetWindow(now);
    frameStart_ = now;
    if (!glProfile().hasTimerQueries) return;  // CPU times only; the GPU's read as -1
    if (!created_) {
        glGenQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
        queriesContext_ = callContext();
        queriesMark_ = callMark();
        pending_.fill(false);
        write_ = 0;
        created_ = true;
    }
    // Query objects belong to the context that made them: a frame drawn in another context
    // (one sharing the instance's objects) is timed on the CPU only.
    if (callContext() != queriesContext_) return;
    collectGpuSamples();
    if (!pending_[write_]) glQueryCounter(queries_[2 * write_], GL_TIMESTAMP);
}

void PerfMonitor::collectGpuSamples() {
    for (int i = 0; i < kRing; ++i) {
        if (!pending_[i]) continue;
        GLuint available = GL_FALSE;
        glGetQueryObjectuiv(queries_[2 * i + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available != GL_TRUE) continue;  // later: the frame never waits for the GPU
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(queries_[2 * i], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(queries_[2 * i + 1], GL_QUERY_RESULT, &end);
        pending_[i] = false;
        if (start >= end) continue;
        const double ms = static_cast<double>(end - start) / 1e6;
        ++gpuSamples_;
        gpuTotalMs_ += ms;
        gpuMaxMs_ = std::max(gpuMaxMs_, ms);
    }
}

void PerfMonitor::frameEnd(int width, int height, float scale) {
    const bool timed = glProfile().hasTimerQueries;
    if (!switch_.enabled() || (timed && !created_)) return;
    const double now = scan_->now();
    if (timed && callContext() == queriesContext_ && !pending_[write_]) {
        glQueryCounter(queries_[2 * write_ + 1], GL_TIMESTAMP);
        pending_[write_] = true;
        write_ = (write_ + 1) % kRing;
    }
    const double cpuMs = (now - frameStart_) * 1000.0;
    ++frames_;
    cpuTotalMs_ += cpuMs;
    cpuMaxMs_ = std::max(cpuMaxMs_, cpuMs);
    if (now < nextLog_) return;
    writeLine(now, width, height, scale);
    resetWindow(now);  // also when the file could not be opened
}

void PerfMonitor::writeLine(double now, int width, int height, float scale) const {
    const std::string& folder = switch_.folder();
    std::FILE* file = openForAppend(folder.empty() ? std::string(kLogName) : folder + kLogName);
    if (!file) return;
    PerfLine line;
    line.time = localTimeText();
    line.name = registeredPluginName();
    line.width = width;
    line.height = height;
    line.scale = scale;
    line.fps = frames_ / std::max(now - windowStart_, 0.001);
    line.gpuAverageMs = gpuSamples_ > 0 ? gpuTotalMs_ / gpuSamples_ : -1.0;
    line.gpuMaxMs = gpuMaxMs_;
    line.cpuAverageMs = cpuTotalMs_ / std::max(frames_, 1);
    line.cpuMaxMs = cpuMaxMs_;
    const std::string text = formatPerfLine(line);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void PerfMonitor::resetWindow(double now) {
    nextLog_ = now + kLogSeconds;
    windowStart_ = now;
    cpuTotalMs_ = cpuMaxMs_ = gpuTotalMs_ = gpuMaxMs_ = 0.0;
    frames_ = gpuSamples_ = 0;
}

void PerfMonitor::release() {
    if (created_) {
        if (callContext() != queriesContext_) {
            for (GLuint query : queries_)
                leaveWithContext(queriesContext_, queriesMark_, ContainerKind::Query, query);
        } else if (callReachesObjects()) {
            glDeleteQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
        }
    }
    queries_.fill(0);
    queriesContext_ = nullptr;
    queriesMark_.reset();
    created_ = false;
    pending_.fill(false);
}

}  // namespace kx
