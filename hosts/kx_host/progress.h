// Render progress on stderr: a redrawn bar with frames done/total, frames per second and time
// left on a terminal; a plain line every ~10% otherwise (logs, CI).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace kx {

class Progress {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    // total: frames expected, or -1 when unknown.
    Progress(std::ostream& out, bool terminal, int64_t total, Clock clock = {});
    // A bar left open (the render failed or was interrupted) is ended with a line feed, so that
    // the message that follows stands on its own line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // After each frame: done frames so far.
    void update(int64_t done);
    // The closing line.
    void finish(int64_t done);
    // Ends a bar drawn on the terminal, if one is showing, before other output.
    void endLine();

    // One status text, e.g. "[#####-----]  120/795  15%  4.2 fps  1:23 left"; "800 frames  4.2
    // fps" when the total is unknown or has been passed.
    static std::string statusText(int64_t done, int64_t total, double elapsedSeconds, int barWidth);
    // "0:07", "12:34", "1:02:03".
    static std::string clockText(double seconds);

private:
    std::ostream& out_;
    bool terminal_;
    int64_t total_;
    Clock clock_;
    double start_ = 0;
    double lastDraw_ = -1;
    int64_t nextReport_ = 0;  // plain mode: the frame count of the next line
    int64_t step_ = 0;
    bool lineOpen_ = false;  // a bar is on the terminal's current line
};

}  // namespace kx
