// The plug-in's parameters as a frei0r host sees them. A range parameter is a frei0r double in
// 0 .. 1 mapped linearly onto its own range; an option is a frei0r string that takes one of its
// labels (any case) or an element index; a switch is a frei0r bool. Plain data: no GL, no module.
#pragma once

#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"

namespace kx {

struct Frei0rParam {
    ParameterInfo ffgl;       // the plug-in's own row
    std::string name;         // its display name: the name with "_" shown as " "
    int type = 0;             // F0R_PARAM_DOUBLE, F0R_PARAM_STRING or F0R_PARAM_BOOL
    std::string explanation;  // range or labels, and the default
};

std::vector<Frei0rParam> frei0rParams(const std::vector<ParameterInfo>& table);

// A value from the host, turned into what SET_PARAMETER carries.
struct Frei0rValue {
    bool ok = false;
    float value = 0;    // the plug-in's value
    std::string error;  // one line when !ok
};

// A double in 0 .. 1 (a bool: 0 or 1, read as off below 0.5); anything else is refused.
Frei0rValue fromFrei0rNumber(const Frei0rParam& param, double number);
// A label or an element index; anything else is refused. `text` may be null.
Frei0rValue fromFrei0rText(const Frei0rParam& param, const char* text);

// The plug-in's value as the frei0r double (0 .. 1 over the range) or the option's label.
double toFrei0rNumber(const Frei0rParam& param, float value);
std::string toFrei0rText(const Frei0rParam& param, float value);
// The value as the host set it, for messages: the label, or the frei0r number.
std::string shownValue(const Frei0rParam& param, float value);

}  // namespace kx
