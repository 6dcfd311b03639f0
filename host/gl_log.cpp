// The plug-in's log lines.
#include "gl_log.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx {

namespace {

std::atomic<FFGLLogCallback>& effectLogCallback() {
    static std::atomic<FFGLLogCallback> callback{nullptr};
    return callback;
}

}  // namespace

void writeShaderLog(const char* prefix, const char* log) {
    std::string line = std::string(prefix) + (log ? log : "");
    if (line.empty() || line.back() != '\n') line += '\n';
#if defined(_WIN32)
    OutputDebugStringA(line.c_str());
#endif
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void writeEffectLog(const std::string& line) {
    const std::string text = "Kelvo Nexara: " + line;
    if (const FFGLLogCallback callback = effectLogCallback().load()) {
        // The callback takes a writable text; it gets a copy of its own.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        callback(copy.data());
        return;
    }
    const std::string withEnd = text + "\n";
#if defined(_WIN32)
    OutputDebugStringA(withEnd.c_str());
#endif
    std::fputs(withEnd.c_str(), stderr);
    std::fflush(stderr);
}

void setEffectLogCallback(FFGLLogCallback callback) {
    effectLogCallback().store(callback);
}

}  // namespace kx
