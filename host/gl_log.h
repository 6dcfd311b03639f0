// Where shader compile logs go: the debug output (on Windows) and standard output.
#pragma once

namespace kx {

void writeShaderLog(const char* prefix, const char* log);

}  // namespace kx
