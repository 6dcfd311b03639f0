// The stop request: one flag, set by the signal handler, read between frames.
#include "kx_host/stop_signal.h"

#include <csignal>

namespace kx {

namespace {

volatile std::sig_atomic_t requested = 0;
bool installed = false;
#if defined(SIGHUP)
bool hangUpHandled = false;  // SIGHUP was not ignored when the handlers were installed
#endif

extern "C" void onStopSignal(int signal) {
    requested = signal;
    std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

void setStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
#if defined(SIGHUP)
    if (hangUpHandled) std::signal(SIGHUP, handler);
#endif
}

}  // namespace

void installStopHandlers() {
#if defined(SIGHUP)
    // A render started under nohup is meant to outlive its terminal.
    if (!installed) hangUpHandled = std::signal(SIGHUP, SIG_IGN) != SIG_IGN;
#endif
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    setStopSignals(onStopSignal);
    installed = true;
}

DefaultStopSignals::DefaultStopSignals() : wasInstalled_(installed) {
    if (wasInstalled_) setStopSignals(SIG_DFL);
}

DefaultStopSignals::~DefaultStopSignals() {
    if (wasInstalled_ && !requested) installStopHandlers();
}

int stopSignal() {
    return requested;
}

const char* signalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
#if defined(SIGHUP)
    if (signal == SIGHUP) return "SIGHUP";
#endif
    return "a signal";
}

std::string stopMessage(int signal, int64_t done, int64_t total) {
    return std::string("stopped by ") + signalName(signal) + " after " + std::to_string(done) +
           (total > 0 ? " of " + std::to_string(total) : std::string()) +
           " frames: nothing written, earlier outputs kept";
}

}  // namespace kx
