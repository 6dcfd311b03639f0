// CFFGLPluginInfo: the plug-in record and instance factory. The plug-in module defines one as a
// static object; constructing it registers it before the host's first call.
#pragma once

#include <cstdint>
#include <string>

#include "ffgl_abi.h"

class CFFGLPlugin;

class CFFGLPluginInfo {
public:
    using Factory = ffgl::FFResult (*)(CFFGLPlugin** instance);

    CFFGLPluginInfo(Factory factory, const char* uniqueId, const char* name, uint32_t apiMajor,
                    uint32_t apiMinor, uint32_t versionMajor, uint32_t versionMinor, uint32_t type,
                    const char* description, const char* about);

    const ffgl::PluginInfoStruct* GetPluginInfo() const { return &info_; }
    const ffgl::PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extended_; }
    Factory GetFactory() const { return factory_; }

    // The record registered by the module, or null.
    static const CFFGLPluginInfo* Registered();

private:
    Factory factory_;
    ffgl::PluginInfoStruct info_{};
    ffgl::PluginExtendedInfoStruct extended_{};
    std::string description_;
    std::string about_;
};
