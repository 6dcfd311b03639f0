// Windows text helpers: UTF-8 <-> UTF-16 for paths and arguments, and the system's message for
// an error code. Windows only.
#pragma once

#if defined(_WIN32)

#include <string>

namespace kx {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// FormatMessage's text for a GetLastError() code, on one line, with the code.
std::string systemMessage(unsigned long code);

}  // namespace kx

#endif
