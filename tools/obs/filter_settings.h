// The effect's parameters as OBS shows and stores them: one property per parameter, in the
// effect's order, inside a group per parameter group; a slider over a range's own values (in
// whole steps for a range that counts things) or a list of an option's labels. Settings are kept
// under the parameter names: a range as its value (a double; an integer for a count), an option
// as its label's index (an integer), as presets keep them by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"

struct obs_data;
struct obs_properties;

namespace kx {

struct FilterParam {
    uint32_t index = 0;
    std::string name;         // the setting's key
    std::string description;  // the name with "_" shown as " "
    std::string group;        // empty: no group
    bool option = false;
    bool count = false;                // a range of whole numbers ("Max_Blobs")
    float min = 0, max = 1;            // ranges
    float defaultValue = 0;            // in the range, or the default label's index
    std::vector<std::string> labels;   // options
    std::vector<float> elementValues;  // options: what SET_PARAMETER carries for each label
};

// Ranges and options of the table; parameters of other kinds are left out.
std::vector<FilterParam> filterParams(const std::vector<ParameterInfo>& table);

// Whether the effect's range of this name counts whole things. An FFGL range carries no step,
// and hosts that do not know the effect show a continuous control; this filter links the effect
// in, and names its counts here.
bool countsWholeThings(const std::string& name);

// The value SET_PARAMETER carries for a stored range value (held to the range; a count
// rounded to the nearest whole number, so that a value an earlier slider stored keeps its
// meaning) or option index (held to the labels).
float rangeValue(const FilterParam& param, double stored);
float optionValue(const FilterParam& param, long long stored);

// The property name of a group: never one of the parameter names ("Debris" is both).
std::string groupPropertyName(const std::string& group);

void addProperties(obs_properties* props, const std::vector<FilterParam>& params);
void setDefaults(obs_data* settings, const std::vector<FilterParam>& params);
// Every parameter's value from the settings, in table order.
std::vector<float> readValues(obs_data* settings, const std::vector<FilterParam>& params);

}  // namespace kx
