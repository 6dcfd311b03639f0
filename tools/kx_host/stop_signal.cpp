// The stop request: one flag, set by the signal handler, read between frames.
#include "kx_host/stop_signal.h"

#include <csignal>

namespace kx {

namespace {

volatile std::sig_atomic_t requested = 0;
bool installed = false;

extern "C" void onStopSignal(int signal) {
    requested = signal;
    std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

}  // namespace

void installStopHandlers() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    installed = true;
}

DefaultStopSignals::DefaultStopSignals() : wasInstalled_(installed) {
    if (!wasInstalled_) return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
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
    return "a signal";
}

std::string stopMessage(int signal, int64_t done, int64_t total) {
    return std::string("stopped by ") + signalName(signal) + " after " + std::to_string(done) +
           (total > 0 ? " of " + std::to_string(total) : std::string()) +
           " frames: nothing written, earlier outputs kept";
}

}  // namespace kx
