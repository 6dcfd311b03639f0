// Progress display.
#include "kx_host/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace kx {

namespace {

constexpr int kBarWidth = 30;
// At most about ten redraws a second, so fast renders do not spend their time on the terminal.
constexpr double kRedrawSeconds = 0.1;
constexpr int64_t kUnknownTotalStep = 100;

// A steady clock does not jump when the system time is set; only differences between its readings
// are used.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Progress::Progress(std::ostream& out, bool terminal, int64_t total, Clock clock)
    : out_(out), terminal_(terminal), total_(total), clock_(clock ? clock : steadySeconds) {
    start_ = clock_();
    // A tenth of the total, rounded up so that it is at least 1: 795 frames give a step of 80, 5
    // frames a step of 1. A total of 0 or less counts as unknown.
    step_ = total_ > 0 ? std::max<int64_t>(1, (total_ + 9) / 10) : kUnknownTotalStep;
    nextReport_ = step_;
}

Progress::~Progress() {
    endLine();
}

void Progress::endLine() {
    if (!lineOpen_) return;
    out_ << "\n" << std::flush;
    lineOpen_ = false;
}

std::string Progress::clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "-:--";
    // Rounded before the hour test, so 3599.6 seconds becomes 3600 and shows as "1:00:00", not
    // "60:00".
    const auto s = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string Progress::statusText(int64_t done, int64_t total, double elapsedSeconds, int barWidth) {
    const double fps = elapsedSeconds > 0 ? double(done) / elapsedSeconds : 0.0;
    char numbers[128];
    std::string text;
    // A clip that grows while it renders (a file still being written) passes the count it had
    // when it was opened: from there it is counted as it comes, as a clip of unknown length.
    if (total > 0 && done <= total) {
        const double fraction = std::min(1.0, double(done) / double(total));
        if (barWidth > 0) {
            // Rounded down: 120 of 795 frames is 0.151 of 30 cells, 4.5, so 4 are filled and 26
            // left open.
            const int filled = int(fraction * barWidth);
            text = "[" + std::string(size_t(filled), '#') +
                   std::string(size_t(barWidth - filled), '-') + "]  ";
        }
        // The time left assumes the average rate so far: 675 frames to go at 4 fps is 168.75
        // seconds, "2:49". Without a rate yet there is no estimate, which also avoids dividing by
        // zero.
        const std::string left =
            fps > 0 ? clockText(double(std::max<int64_t>(0, total - done)) / fps) : "-:--";
        std::snprintf(numbers, sizeof numbers, "%lld/%lld  %3.0f%%  %.1f fps  %s left",
                      static_cast<long long>(done), static_cast<long long>(total), fraction * 100.0,
                      fps, left.c_str());
    } else {
        std::snprintf(numbers, sizeof numbers, "%lld frames  %.1f fps",
                      static_cast<long long>(done), fps);
    }
    return text + numbers;
}

void Progress::update(int64_t done) {
    const double now = clock_();
    if (terminal_) {
        // lastDraw_ starts at -1, so the first update draws at once. Skipped updates lose nothing,
        // as each text is made from the full count.
        if (lastDraw_ >= 0 && now - lastDraw_ < kRedrawSeconds) return;
        lastDraw_ = now;
        // \r back to the line start, \x1b[K clears what a longer previous text left.
        out_ << "\r" << statusText(done, total_, now - start_, kBarWidth) << "\x1b[K" << std::flush;
        lineOpen_ = true;
        return;
    }
    // The next mark is moved past `done` in one go, so a jump over several marks prints one line:
    // with a step of 80, going from 70 to 250 prints once and waits for 320.
    if (done < nextReport_) return;
    while (nextReport_ <= done) nextReport_ += step_;
    out_ << "render: " << statusText(done, total_, now - start_, 0) << "\n" << std::flush;
}

void Progress::finish(int64_t done) {
    const double elapsed = clock_() - start_;
    const double fps = elapsed > 0 ? double(done) / elapsed : 0.0;
    char text[128];
    std::snprintf(text, sizeof text, "render: %lld frames in %s (%.1f fps)",
                  static_cast<long long>(done), clockText(elapsed).c_str(), fps);
    // Clears the bar so the shorter closing text leaves no remains of it.
    if (terminal_)
        out_ << "\r"
             << "\x1b[K";
    out_ << text << "\n" << std::flush;
    // The closing line has its own line feed; without this reset the destructor would add an empty
    // line.
    lineOpen_ = false;
}

}  // namespace kx
