// UTF-8 and UTF-16 conversion and system messages through the Win32 API.
#include "ffgl_host/windows_text.h"

#if defined(_WIN32)

#include <windows.h>

namespace kx {

// Converts text between UTF-8 and UTF-16 and turns Win32 error codes into one-line messages. Both
// conversions call the API twice, first for the length and then to fill a string of that size;
// empty input or a failed measurement gives an empty string. systemMessage passes the system's
// UTF-16 text through narrow, so its result is UTF-8.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), length);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    // The length is passed explicitly, so the count includes no terminating zero and the string
    // gets no extra character.
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), length,
                            nullptr, nullptr);
    return out;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length && buffer ? narrow(std::wstring(buffer, length)) : std::string();
    if (buffer) LocalFree(buffer);
    // One line: the system's text ends with CR LF, and some texts have more lines.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A code without text still gives a usable line: 12345 would read "system error (error
    // 12345)".
    if (text.empty()) text = "system error";
    return text + " (error " + std::to_string(code) + ")";
}

}  // namespace kx

#endif
