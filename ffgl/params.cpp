// Value handling of host parameters.
#include "params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ffglqs {

// Keeps each parameter's value as a float inside its range. SetValue clamps to the limits a
// subclass reports through GetMin and GetMax; this constructor cannot call those yet, so the
// subclasses clamp the default before passing it in. An option stores its label's index in the
// same float and rounds it only when the label is looked up.
Param::Param(std::string name, ffgl::ParameterType type, float defaultValue)
    : name_(std::move(name)),
      displayName_(name_),
      type_(type),
      default_(defaultValue),
      value_(defaultValue) {}

bool Param::SetValue(float value) {
    if (!std::isfinite(value)) return false;
    value_ = std::clamp(value, GetMin(), GetMax());
    return true;
}

std::string Param::ValueText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(GetValue()));
    return text;
}

ParamRange::ParamRange(std::string name, float defaultValue, Range range)
    : Param(std::move(name), ffgl::kTypeStandard, std::clamp(defaultValue, range.min, range.max)),
      range_(range) {}

std::shared_ptr<ParamRange> ParamRange::Create(std::string name, float defaultValue, Range range) {
    return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
}

// The base is initialised before elements_, so the size is read here while the argument still
// holds the labels. An empty list gives index 0.
ParamOption::ParamOption(std::string name, std::vector<Element> elements, int defaultIndex)
    : Param(std::move(name), ffgl::kTypeOption,
            static_cast<float>(
                std::clamp(defaultIndex, 0, std::max(0, static_cast<int>(elements.size()) - 1)))),
      elements_(std::move(elements)) {}

std::shared_ptr<ParamOption> ParamOption::Create(std::string name, std::vector<Element> elements,
                                                 int defaultIndex) {
    return std::make_shared<ParamOption>(std::move(name), std::move(elements), defaultIndex);
}

// The empty case is split off because size() - 1 would wrap around.
float ParamOption::GetMax() const {
    return elements_.empty() ? 0.0f : static_cast<float>(elements_.size() - 1);
}

size_t ParamOption::SelectedIndex() const {
    if (elements_.empty()) return 0;
    // Rounds to the nearest label: 1.4 selects 1 and 1.6 selects 2.
    const auto index = static_cast<size_t>(GetValue() + 0.5f);
    return std::min(index, elements_.size() - 1);
}

std::string ParamOption::ValueText() const {
    return elements_.empty() ? std::string() : elements_[SelectedIndex()].name;
}

}  // namespace ffglqs
