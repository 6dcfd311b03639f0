// The plug-in's log lines, printed and kept for the host's error messages.
#include "ffgl_host/plugin_log.h"

#include <cstdio>

namespace kx {

PluginLog& PluginLog::instance() {
    static PluginLog log;
    return log;
}

void FFGL_CALL PluginLog::collect(char* text) {
    if (!text) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    PluginLog& log = instance();
    std::lock_guard<std::mutex> lock(log.mutex_);
    log.lines_.push_back(line);
    if (log.lines_.size() > kKeptLines) log.lines_.pop_front();
    // Under the lock, so that lines said on several threads are printed whole and in the order
    // they are kept.
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void PluginLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string PluginLog::summary() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return "the plug-in logged nothing";
    std::string text;
    for (size_t i = lines_.size() > 3 ? lines_.size() - 3 : 0; i < lines_.size(); ++i)
        text += (text.empty() ? "" : " | ") + lines_[i];
    return "the plug-in logged: " + text;
}

}  // namespace kx
