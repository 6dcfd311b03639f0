// What a loaded plug-in sends through SetLogCallback: each line printed on standard error, as the
// plug-in would print it without a callback, and its last lines kept for error messages. The
// callback carries no context pointer, so the record is process-wide: one session that listens
// at a time. The plug-in may call it on any thread (a render or GL thread of the host's).
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "host/ffgl_abi.h"

namespace kx {

class PluginLog {
public:
    static PluginLog& instance();
    // The callback handed to the plug-in.
    static void FFGL_CALL collect(char* text);

    void clear();
    // "the plug-in logged: ..." with its last three lines on one line, or "the plug-in logged
    // nothing".
    std::string summary();

private:
    static constexpr size_t kKeptLines = 16;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace kx
