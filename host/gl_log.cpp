// The plug-in's log lines.
#include "gl_log.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx {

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
    const std::string text = "Kelvo Nexara: " + line + "\n";
#if defined(_WIN32)
    OutputDebugStringA(text.c_str());
#endif
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace kx
