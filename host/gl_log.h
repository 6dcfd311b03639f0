// Where the plug-in's own lines go. Shader compile logs: the debug output (on Windows) and
// standard output. The effect's lines ("Kelvo Nexara: ..."): the host's log callback when the
// host gave one (SetLogCallback), otherwise the debug output (on Windows) and standard error;
// every line the effect says to the user goes through writeEffectLog, and each goes one way.
#pragma once

#include <string>

#include "host/ffgl_abi.h"

namespace kx {

void writeShaderLog(const char* prefix, const char* log);

// One line of the effect's, without its "Kelvo Nexara: " prefix or a line end. Any thread may
// call it: the blob outputs say theirs on the host's render thread, which need not be the thread
// that set the callback.
void writeEffectLog(const std::string& line);

// The host's callback for the effect's lines; null gives them back to standard error. The
// callback gets one line at a time with its "Kelvo Nexara: " prefix and no line end, on the
// thread that says it.
void setEffectLogCallback(FFGLLogCallback callback);

}  // namespace kx
