// Text the user wrote, as the blob outputs' log lines quote it: at most kMaxQuoted bytes, cut at
// a character boundary and marked with "...", so that a huge host name or path makes a line
// that can still be read.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

constexpr size_t kMaxQuoted = 200;

inline std::string shortForLog(const std::string& text) {
    if (text.size() <= kMaxQuoted) return text;
    size_t cut = kMaxQuoted - 3;
    // Back to the first byte of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace kx
