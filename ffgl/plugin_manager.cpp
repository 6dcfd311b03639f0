// Parameter table of a plug-in instance.
#include "plugin_manager.h"

// Keeps the parameters in one vector, where a position is the host's index and nothing is
// reordered; a name lookup returns the first match.
ffglqs::Param* CFFGLPluginManager::GetParamAt(size_t index) const {
    return index < params_.size() ? params_[index].get() : nullptr;
}

std::shared_ptr<ffglqs::Param> CFFGLPluginManager::FindParam(const std::string& name) const {
    for (const auto& param : params_)
        if (param->GetName() == name) return param;
    return nullptr;
}

void CFFGLPluginManager::AddParamToList(std::shared_ptr<ffglqs::Param> param) {
    params_.push_back(std::move(param));
}
