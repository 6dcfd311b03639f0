// CFFGLPluginManager: what a host may ask of a plug-in without GL: its inputs, its parameters
// (declared in host order, looked up by index or name) and their display names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "params.h"

class CFFGLPluginManager {
public:
    virtual ~CFFGLPluginManager() = default;

    uint32_t GetMinInputs() const { return minInputs_; }
    uint32_t GetMaxInputs() const { return maxInputs_; }
    // Answer for GET_PLUGIN_CAPS 16: this system answers no.
    bool GetTopLeftOrientation() const { return topLeftOrientation_; }

    size_t GetNumParams() const { return params_.size(); }
    // Null when the index is out of range.
    ffglqs::Param* GetParamAt(size_t index) const;
    // Null when no parameter has exactly this name.
    std::shared_ptr<ffglqs::Param> FindParam(const std::string& name) const;

protected:
    void SetMinInputs(uint32_t count) { minInputs_ = count; }
    void SetMaxInputs(uint32_t count) { maxInputs_ = count; }
    void SetTopLeftOrientation(bool on) { topLeftOrientation_ = on; }
    // Declaration order is the host index.
    void AddParamToList(std::shared_ptr<ffglqs::Param> param);
    const std::vector<std::shared_ptr<ffglqs::Param>>& Params() const { return params_; }

private:
    uint32_t minInputs_ = 0;
    uint32_t maxInputs_ = 0;
    bool topLeftOrientation_ = false;
    std::vector<std::shared_ptr<ffglqs::Param>> params_;
};
