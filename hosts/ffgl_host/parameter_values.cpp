// Parameter lookup by name and value checking against the plug-in's table.
#include "ffgl_host/parameter_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

// Gives the key for loose name matching: "Render Scale" becomes "render_scale". The characters are
// taken as unsigned because tolower is undefined for negative values.
std::string folded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) out += c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    return out;
}

// The size test keeps the index valid for both strings. Unlike folded(), a space and an underscore
// stay different here.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Six significant digits at most, so 0.1f shows as 0.1 rather than its longer exact value, and the
// text fits the buffer easily.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool parseFloat(const std::string& text, float& value) {
    // strtod would skip leading white space, so it is refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "0.5x" fails. errno catches numbers outside the range of
    // a double, and isfinite refuses "inf" and "nan", which strtod accepts.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = static_cast<float>(v);
    // Catches numbers that fit a double but not a float, such as 1e39. `value` has already been
    // written then, so callers must go by the result.
    return std::isfinite(value);
}

bool parseIndex(const std::string& text, size_t& index) {
    // Six digits at most, so atol cannot overflow. Signs and spaces are refused below; leading
    // zeros are accepted.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    index = static_cast<size_t>(std::atol(text.c_str()));
    return true;
}

std::string labelList(const ParameterInfo& p) {
    std::string text;
    for (size_t e = 0; e < p.labels.size(); ++e) text += (e ? ", " : "") + p.labels[e];
    return text;
}

ParameterResolution failure(std::string message) {
    ParameterResolution r;
    r.error = std::move(message);
    return r;
}

ParameterResolution success(const ParameterInfo& p, float value, std::string shown) {
    ParameterResolution r;
    r.ok = true;
    r.parameter = {p.index, p.name, value, std::move(shown)};
    return r;
}

ParameterResolution resolveOption(const ParameterInfo& p, const std::string& value) {
    // Only a label that also has an element value can be chosen: three labels with two values
    // leave two choices.
    const size_t count = std::min(p.labels.size(), p.elementValues.size());
    if (count == 0) return failure("option parameter '" + p.name + "' lists no labels");
    auto pick = [&](size_t e) { return success(p, p.elementValues[e], p.labels[e]); };
    // The order decides between readings. An exact match comes first, so labels that differ only
    // in case can both be reached. An index comes last, so with labels "2", "4", "8" the text "2"
    // picks the first label, not the third.
    for (size_t e = 0; e < count; ++e)
        if (p.labels[e] == value) return pick(e);
    for (size_t e = 0; e < count; ++e)
        if (sameIgnoringCase(p.labels[e], value)) return pick(e);
    size_t index = 0;
    if (parseIndex(value, index) && index < count) return pick(index);
    return failure("bad value '" + value + "' for '" + p.name + "': expected one of " +
                   labelList(p) + " (or an index 0.." + std::to_string(count - 1) + ")");
}

ParameterResolution resolveSwitch(const ParameterInfo& p, const std::string& value) {
    const std::string v = folded(value);
    if (v == "1" || v == "true" || v == "on") return success(p, 1.0f, "1");
    if (v == "0" || v == "false" || v == "off") return success(p, 0.0f, "0");
    return failure("bad value '" + value + "' for '" + p.name + "': expected 0 or 1");
}

ParameterResolution resolveRange(const ParameterInfo& p, const std::string& value) {
    // A plug-in that answers no range uses the interface's original 0..1.
    float lo = p.hasRange ? std::min(p.min, p.max) : 0.0f;
    // min and max put the bounds in order even if the plug-in reports them reversed.
    float hi = p.hasRange ? std::max(p.min, p.max) : 1.0f;
    const std::string range = number(lo) + " .. " + number(hi);
    float v = 0;
    if (!parseFloat(value, v))
        return failure("bad value '" + value + "' for '" + p.name + "': expected a number in " +
                       range);
    // Both ends are allowed. The comparison is made in float: a maximum of 0.7f is slightly below
    // 0.7, so a typed 0.7 would be refused if it were compared as a double.
    if (v < lo || v > hi)
        return failure("value " + value + " for '" + p.name + "' is out of range " + range);
    return success(p, v, number(v));
}

}  // namespace

// The result points into `table`, so it lasts only while the vector is alive and unchanged.
const ParameterInfo* findParameter(const std::vector<ParameterInfo>& table,
                                   const std::string& name) {
    for (const auto& p : table)
        if (p.name == name) return &p;
    // A second pass, so an exact name further down the table beats a loose match above it. Among
    // loose matches the first row wins. Empty display names are skipped, or an empty `name` would
    // match them.
    const std::string key = folded(name);
    for (const auto& p : table)
        if (folded(p.name) == key || (!p.displayName.empty() && folded(p.displayName) == key))
            return &p;
    return nullptr;
}

ParameterResolution resolveParameter(const std::vector<ParameterInfo>& table,
                                     const std::string& name, const std::string& value) {
    const ParameterInfo* p = findParameter(table, name);
    if (!p) {
        std::string names;
        for (const auto& row : table) names += (names.empty() ? "" : ", ") + row.name;
        if (names.empty()) return failure("unknown parameter '" + name + "': the plug-in has none");
        return failure("unknown parameter '" + name + "'; valid names: " + names);
    }
    return resolveValue(*p, value);
}

// The type alone picks the rule for reading the text; an event takes the same words as a boolean.
ParameterResolution resolveValue(const ParameterInfo& p, const std::string& value) {
    switch (p.type) {
        case ffgl::kTypeOption:
            return resolveOption(p, value);
        case ffgl::kTypeStandard:
            return resolveRange(p, value);
        case ffgl::kTypeBoolean:
        case ffgl::kTypeEvent:
            return resolveSwitch(p, value);
        default:
            return failure("parameter '" + p.name + "' has type " + std::to_string(p.type) +
                           ", which this host cannot set");
    }
}

}  // namespace kx
