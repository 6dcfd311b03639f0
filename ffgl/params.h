// Host parameters: a float range or a list of option labels, each held by shared pointer so that
// an effect can keep the parameter it declared and read its value directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl_abi.h"

namespace ffglqs {

class Param {
public:
    virtual ~Param() = default;

    const std::string& GetName() const { return name_; }
    ffgl::ParameterType GetType() const { return type_; }
    const std::string& GetDisplayName() const { return displayName_; }
    void SetDisplayName(std::string name) { displayName_ = std::move(name); }
    // The group a host may show the parameter under (empty: none).
    const std::string& GetGroup() const { return group_; }
    void SetGroup(std::string group) { group_ = std::move(group); }

    float GetValue() const { return value_; }
    float GetDefault() const { return default_; }
    virtual float GetMin() const = 0;
    virtual float GetMax() const = 0;

    // Sets a value in the parameter's own units. A value that is not a finite number is refused
    // (false, the value stays); a finite value outside the range is clamped into it, so a shader
    // never sees NaN, infinity or a value the parameter cannot hold.
    bool SetValue(float value);

    // The value as a performer reads it: a number, or an option's label.
    virtual std::string ValueText() const;

protected:
    Param(std::string name, ffgl::ParameterType type, float defaultValue);

private:
    std::string name_;
    std::string displayName_;
    std::string group_;
    ffgl::ParameterType type_;
    float default_;
    float value_;
};

class ParamRange : public Param {
public:
    struct Range {
        float min;
        float max;
    };
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, Range range);

    float GetMin() const override { return range_.min; }
    float GetMax() const override { return range_.max; }

    ParamRange(std::string name, float defaultValue, Range range);

private:
    Range range_;
};

class ParamOption : public Param {
public:
    // `value` is the option value the declaration attaches to a label; every option of this
    // system attaches 0.0 and nothing reads it. What a host reads as a label's element value is
    // the label's index, because a host sends that element value back as the parameter's value.
    struct Element {
        std::string name;
        float value = 0.0f;
    };
    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<Element> elements,
                                               int defaultIndex = 0);

    float GetMin() const override { return 0.0f; }
    float GetMax() const override;
    std::string ValueText() const override;

    const std::vector<Element>& GetElements() const { return elements_; }
    // The element value a host reads for label `index`: the index itself.
    static float ElementValue(size_t index) { return static_cast<float>(index); }
    // The label the current value selects (value + 0.5, truncated, within the list).
    size_t SelectedIndex() const;

    ParamOption(std::string name, std::vector<Element> elements, int defaultIndex);

private:
    std::vector<Element> elements_;
};

}  // namespace ffglqs
