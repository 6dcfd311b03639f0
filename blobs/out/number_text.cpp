// Numbers as text through std::to_chars and std::from_chars.
#include "number_text.h"

#include <charconv>

namespace kx {

void appendShortest(std::string& out, double value) {
    // The shortest form of a double takes at most 24 characters, so 64 always suffice.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Kept apart from double: 0.1f widened would print as 0.10000000149011612.
void appendShortest(std::string& out, float value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

const char* readFloat(const char* first, const char* last, float& value) {
    const auto r = std::from_chars(first, last, value);
    // A number out of float's range, such as "1e99", also gives null; on null, value is unchanged.
    return r.ec == std::errc() ? r.ptr : nullptr;
}

}  // namespace kx
