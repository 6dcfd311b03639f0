// Numbers as text in the browser build, through the C library's correctly rounded printf and
// strtod: the fewest significant digits that read back as the same value, then written fixed or
// scientific as std::to_chars would write those digits.
#include "number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kx {

namespace {

template <typename T>
T readBack(const char* text);
template <>
float readBack<float>(const char* text) {
    return std::strtof(text, nullptr);
}
template <>
double readBack<double>(const char* text) {
    return std::strtod(text, nullptr);
}

// `digits` significant digits (no point) and the decimal exponent of the first one.
template <typename T>
void shortestDigits(T value, int maxDigits, std::string& digits, int& exponent) {
    char text[64];
    for (int n = 1; n <= maxDigits; ++n) {
        std::snprintf(text, sizeof text, "%.*e", n - 1, static_cast<double>(value));
        if (readBack<T>(text) == value || n == maxDigits) break;
    }
    // text: "d.ddde+XX" or "de+XX"
    const char* p = text;
    digits.clear();
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    exponent = *p == 'e' ? std::atoi(p + 1) : 0;
}

template <typename T>
void appendShortestOf(std::string& out, T value, int maxDigits) {
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    std::string digits;
    int exponent = 0;
    shortestDigits(std::fabs(value), maxDigits, digits, exponent);
    const int n = static_cast<int>(digits.size());

    std::string fixed;
    if (exponent >= n - 1) {
        fixed = digits + std::string(static_cast<size_t>(exponent - (n - 1)), '0');
    } else if (exponent < 0) {
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                digits.substr(static_cast<size_t>(exponent + 1));
    }
    std::string scientific = digits.substr(0, 1);
    if (n > 1) scientific += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += e;

    if (value < 0) out += '-';
    out += fixed.size() <= scientific.size() ? fixed : scientific;
}

}  // namespace

void appendShortest(std::string& out, double value) {
    appendShortestOf(out, value, 17);
}

void appendShortest(std::string& out, float value) {
    appendShortestOf(out, value, 9);
}

const char* readFloat(const char* first, const char* last, float& value) {
    if (first == last || *first == ' ' || *first == '\t' || *first == '+') return nullptr;
    std::string text(first, last);
    // A hexadecimal prefix is not read as one: "0x10" is the number 0, ending at the 'x'.
    const size_t sign = text[0] == '-' ? 1 : 0;
    if (text.size() > sign + 1 && text[sign] == '0' &&
        (text[sign + 1] == 'x' || text[sign + 1] == 'X'))
        text.resize(sign + 1);
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str()) return nullptr;
    value = v;
    return first + (end - text.c_str());
}

}  // namespace kx
