// Where the plug-in's own lines go. Shader compile logs: the debug output (on Windows) and
// standard output. The effect's lines ("Kelvo Nexara: ..."): the debug output (on Windows) and
// standard error; every line the effect says to the user goes through writeEffectLog.
#pragma once

#include <string>

namespace kx {

void writeShaderLog(const char* prefix, const char* log);

// One line of the effect's, without its "Kelvo Nexara: " prefix or a line end.
void writeEffectLog(const std::string& line);

}  // namespace kx
