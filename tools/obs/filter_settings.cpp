// Properties, defaults and values of the filter's settings, built from the effect's table.
#include "obs/filter_settings.h"

#include <obs-module.h>

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

constexpr double kSliderStep = 0.01;

// The effect's ranges that count whole things: "Max_Blobs" keeps value + 0.5 truncated
// detections.
constexpr const char* kCounts[] = {"Max_Blobs"};

std::string shownName(const std::string& name) {
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    return shown;
}

}  // namespace

bool countsWholeThings(const std::string& name) {
    for (const char* count : kCounts)
        if (name == count) return true;
    return false;
}

std::vector<FilterParam> filterParams(const std::vector<ParameterInfo>& table) {
    std::vector<FilterParam> params;
    for (const ParameterInfo& row : table) {
        if (row.type != ffgl::kTypeStandard && row.type != ffgl::kTypeOption) continue;
        FilterParam p;
        p.index = row.index;
        p.name = row.name;
        p.description = row.displayName.empty() ? shownName(row.name) : row.displayName;
        p.group = row.group;
        p.option = row.type == ffgl::kTypeOption;
        if (p.option) {
            p.labels = row.labels;
            p.elementValues = row.elementValues;
            p.elementValues.resize(p.labels.size(), 0.0f);
            // The default is carried as an element value: the label that carries it.
            p.defaultValue = 0;
            for (size_t i = 0; i < p.elementValues.size(); ++i)
                if (p.elementValues[i] == row.defaultValue) {
                    p.defaultValue = float(i);
                    break;
                }
        } else {
            p.min = row.hasRange ? row.min : 0.0f;
            p.max = row.hasRange ? row.max : 1.0f;
            p.defaultValue = row.defaultValue;
            p.count = countsWholeThings(p.name);
        }
        params.push_back(std::move(p));
    }
    return params;
}

float rangeValue(const FilterParam& param, double stored) {
    if (!std::isfinite(stored)) return param.defaultValue;
    if (param.count) stored = std::round(stored);
    return float(std::clamp(stored, double(param.min), double(param.max)));
}

float optionValue(const FilterParam& param, long long stored) {
    if (param.elementValues.empty()) return 0.0f;
    const long long last = static_cast<long long>(param.elementValues.size()) - 1;
    return param.elementValues[size_t(std::clamp(stored, 0LL, last))];
}

std::string groupPropertyName(const std::string& group) {
    return "group " + group;
}

void addProperties(obs_properties_t* props, const std::vector<FilterParam>& params) {
    obs_properties_t* target = props;
    std::string currentGroup;
    for (const FilterParam& p : params) {
        if (p.group != currentGroup) {
            currentGroup = p.group;
            if (p.group.empty()) {
                target = props;
            } else {
                target = obs_properties_create();
                obs_properties_add_group(props, groupPropertyName(p.group).c_str(), p.group.c_str(),
                                         OBS_GROUP_NORMAL, target);
            }
        }
        if (p.option) {
            obs_property_t* list =
                obs_properties_add_list(target, p.name.c_str(), p.description.c_str(),
                                        OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
            for (size_t i = 0; i < p.labels.size(); ++i)
                obs_property_list_add_int(list, p.labels[i].c_str(), static_cast<long long>(i));
        } else if (p.count) {
            obs_properties_add_int_slider(target, p.name.c_str(), p.description.c_str(),
                                          int(std::ceil(p.min)), int(std::floor(p.max)), 1);
        } else {
            obs_properties_add_float_slider(target, p.name.c_str(), p.description.c_str(), p.min,
                                            p.max, kSliderStep);
        }
    }
}

void setDefaults(obs_data_t* settings, const std::vector<FilterParam>& params) {
    for (const FilterParam& p : params) {
        if (p.option || p.count)
            obs_data_set_default_int(settings, p.name.c_str(), std::llround(p.defaultValue));
        else
            obs_data_set_default_double(settings, p.name.c_str(), p.defaultValue);
    }
}

std::vector<float> readValues(obs_data_t* settings, const std::vector<FilterParam>& params) {
    std::vector<float> values;
    values.reserve(params.size());
    for (const FilterParam& p : params) {
        if (p.option)
            values.push_back(optionValue(p, obs_data_get_int(settings, p.name.c_str())));
        else  // a count too: OBS reads an integer (or a double an earlier version stored) so
            values.push_back(rangeValue(p, obs_data_get_double(settings, p.name.c_str())));
    }
    return values;
}

}  // namespace kx
