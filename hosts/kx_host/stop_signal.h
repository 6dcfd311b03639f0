// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) ask a running render to stop: the
// render notices between frames, removes its temporary files, keeps every earlier output and
// says so in one line; the program then exits with 128 + the signal's number (130, 143, 129), as
// shells expect. A second signal of the same kind ends the program at once. A closed pipe on
// standard output or error (`2>&1 | head -1`) never ends a render: its files are the work.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (unless SIGHUP is ignored, as under
// nohup), and ignores SIGPIPE: a write to a closed pipe fails instead, and the render goes on.
void installStopHandlers();
// While a question waits for an answer the signals end the program at once, as usual: nothing
// has been written yet. The handlers come back when the guard ends.
class DefaultStopSignals {
public:
    DefaultStopSignals();
    ~DefaultStopSignals();
    DefaultStopSignals(const DefaultStopSignals&) = delete;
    DefaultStopSignals& operator=(const DefaultStopSignals&) = delete;

private:
    bool wasInstalled_;
};

// The signal that asked for a stop, or 0.
int stopSignal();
// "SIGINT", "SIGTERM", "SIGHUP" or "a signal".
const char* signalName(int signal);
// The line a stopped render ends with: "stopped by SIGINT after 12 of 240 frames: ...".
// total -1: unknown.
std::string stopMessage(int signal, int64_t done, int64_t total);

}  // namespace kx
