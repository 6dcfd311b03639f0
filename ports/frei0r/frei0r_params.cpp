// Parameter mapping between frei0r and the plug-in's table.
#include "frei0r/frei0r_params.h"

#include "frei0r/frei0r_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ffgl_host/parameter_values.h"

namespace kx {

namespace {

// Translates parameter values between a frei0r host and the plug-in, in both directions.
// frei0rParams() turns each table row into an entry and settles its frei0r type; the conversions
// then branch on that type. Both number directions take their bounds from rangeOf(), so over a
// range wider than zero they undo each other apart from rounding. Refused input comes back as a
// Frei0rValue with ok false and a message, and no state is kept between calls.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The range a plug-in value travels in; the interface's original 0 .. 1 when it reports none.
void rangeOf(const ParameterInfo& p, double& lo, double& hi) {
    // Swapped ends are put in order: min 5 and max -5 give -5 .. 5, so hi is never below lo for
    // ordinary numbers.
    lo = p.hasRange ? std::min(p.min, p.max) : 0.0;
    hi = p.hasRange ? std::max(p.min, p.max) : 1.0;
}

size_t elementOf(const ParameterInfo& p, float value) {
    // An exact element value wins: with values 0, 10, 20 the value 10 is element 1.
    for (size_t e = 0; e < p.elementValues.size(); ++e)
        if (p.elementValues[e] == value) return e;
    // Otherwise the value itself is read as an index: 1.6 gives 2 and -3 gives 0. The result can
    // lie past the last label, so toFrei0rText() checks it.
    const double rounded = std::round(value);
    return rounded < 0 ? 0 : static_cast<size_t>(rounded);
}

std::string labelList(const ParameterInfo& p) {
    std::string text;
    for (size_t e = 0; e < p.labels.size(); ++e) text += (e ? ", " : "") + p.labels[e];
    return text;
}

std::string displayName(const std::string& name) {
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    return shown;
}

}  // namespace

std::vector<Frei0rParam> frei0rParams(const std::vector<ParameterInfo>& table) {
    std::vector<Frei0rParam> params;
    for (const ParameterInfo& row : table) {
        Frei0rParam p;
        // The row is copied in first because toFrei0rText() and toFrei0rNumber() read it through p
        // while the explanation is built.
        p.ffgl = row;
        p.name = displayName(row.name);
        // An option without labels becomes a plain number below; the check also keeps size() - 1
        // from wrapping.
        if (row.type == ffgl::kTypeOption && !row.labels.empty()) {
            p.type = F0R_PARAM_STRING;
            p.explanation = "one of " + labelList(row) + " (a label in any case, or an index 0.." +
                            std::to_string(row.labels.size() - 1) + "); default " +
                            toFrei0rText(p, row.defaultValue);
        } else if (row.type == ffgl::kTypeBoolean || row.type == ffgl::kTypeEvent) {
            p.type = F0R_PARAM_BOOL;
            p.explanation =
                std::string("on or off; default ") + (row.defaultValue >= 0.5f ? "on" : "off");
        } else {
            double lo = 0, hi = 1;
            rangeOf(row, lo, hi);
            p.type = F0R_PARAM_DOUBLE;
            if (lo == 0.0 && hi == 1.0)
                p.explanation = "0 .. 1; default " + number(row.defaultValue);
            else
                p.explanation = "0 .. 1 for " + number(lo) + " .. " + number(hi) + "; default " +
                                number(row.defaultValue) + " (" +
                                number(toFrei0rNumber(p, row.defaultValue)) + ")";
        }
        params.push_back(std::move(p));
    }
    return params;
}

Frei0rValue fromFrei0rNumber(const Frei0rParam& param, double number) {
    Frei0rValue v;
    // NaN needs isfinite(), since both comparisons are false for it.
    if (!std::isfinite(number) || number < 0.0 || number > 1.0) {
        v.error = "value " + kx::number(number) + " for '" + param.name + "' is outside 0 .. 1";
        return v;
    }
    v.ok = true;
    if (param.type == F0R_PARAM_BOOL) {
        v.value = number >= 0.5 ? 1.0f : 0.0f;
        return v;
    }
    if (param.type == F0R_PARAM_STRING) {
        v.ok = false;
        v.error = "'" + param.name + "' takes a label: " + labelList(param.ffgl);
        return v;
    }
    double lo = 0, hi = 1;
    rangeOf(param.ffgl, lo, hi);
    // With a range of -10 .. 30, 0.25 gives -10 + 0.25 * 40 = 0.
    v.value = static_cast<float>(lo + number * (hi - lo));
    return v;
}

Frei0rValue fromFrei0rText(const Frei0rParam& param, const char* text) {
    Frei0rValue v;
    if (param.type != F0R_PARAM_STRING) {
        v.error = "'" + param.name + "' takes a number in 0 .. 1";
        return v;
    }
    if (!text) {
        v.error = "no label for '" + param.name + "': expected one of " + labelList(param.ffgl);
        return v;
    }
    // Works on a copy, so the entry's own row keeps the plug-in's name.
    ParameterInfo shown = param.ffgl;
    shown.name = param.name;  // messages name the parameter as the host lists it
    const ParameterResolution r = resolveValue(shown, text);
    v.ok = r.ok;
    v.value = r.parameter.value;
    v.error = r.error;
    return v;
}

double toFrei0rNumber(const Frei0rParam& param, float value) {
    if (param.type == F0R_PARAM_BOOL) return value >= 0.5f ? 1.0 : 0.0;
    double lo = 0, hi = 1;
    rangeOf(param.ffgl, lo, hi);
    // A range of zero width would divide by zero below.
    if (hi <= lo) return 0.0;
    return (double(value) - lo) / (hi - lo);
}

std::string toFrei0rText(const Frei0rParam& param, float value) {
    const size_t element = elementOf(param.ffgl, value);
    if (element < param.ffgl.labels.size()) return param.ffgl.labels[element];
    return number(value);
}

std::string shownValue(const Frei0rParam& param, float value) {
    if (param.type == F0R_PARAM_STRING) return toFrei0rText(param, value);
    return number(toFrei0rNumber(param, value));
}

}  // namespace kx
