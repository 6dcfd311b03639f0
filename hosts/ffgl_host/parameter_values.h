// Turns "NAME=VALUE" as a user types it into the parameter index and the float a host sends with
// SET_PARAMETER, checked against the plug-in's own parameter table. Plain data: no GL, no module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"

namespace kx {

struct ResolvedParameter {
    uint32_t index = 0;
    std::string name;   // the plug-in's name for it
    float value = 0;    // what SET_PARAMETER carries
    std::string shown;  // the value as a person reads it: a number or an option label
};

struct ParameterResolution {
    bool ok = false;
    ResolvedParameter parameter;
    std::string error;  // one line when !ok
};

// Finds the parameter by its name: exactly, else ignoring case with spaces taken as
// underscores (so the display name "Render Scale" also works). Returns its row or null.
const ParameterInfo* findParameter(const std::vector<ParameterInfo>& table,
                                   const std::string& name);

// Ranges: a number inside the parameter's range (0..1 when the plug-in reports none).
// Options: a label (exact, else ignoring case) or an index 0..labels-1; the value sent is the
// element value the plug-in reports for that label, as hosts do. Booleans and events: 0, 1,
// true, false, on, off.
ParameterResolution resolveParameter(const std::vector<ParameterInfo>& table,
                                     const std::string& name, const std::string& value);
// The same for a parameter already found.
ParameterResolution resolveValue(const ParameterInfo& parameter, const std::string& value);

}  // namespace kx
