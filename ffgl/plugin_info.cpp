// Registration of the plug-in record.
#include "plugin_info.h"

#include <algorithm>
#include <cstring>

namespace {
// Fills the two records a host reads and publishes their owner through this one pointer. It starts
// as null before any constructor runs, so a static CFFGLPluginInfo in another source file can
// register itself whatever the order of initialisation; a later construction replaces an earlier
// one.
const CFFGLPluginInfo* gRegistered = nullptr;
}

CFFGLPluginInfo::CFFGLPluginInfo(Factory factory, const char* uniqueId, const char* name,
                                 uint32_t apiMajor, uint32_t apiMinor, uint32_t versionMajor,
                                 uint32_t versionMinor, uint32_t type, const char* description,
                                 const char* about)
    : factory_(factory), description_(description ? description : ""), about_(about ? about : "") {
    info_.APIMajorVersion = apiMajor;
    info_.APIMinorVersion = apiMinor;
    // Neither field is NUL-terminated: exactly 4 identifier bytes, the name padded with NULs.
    std::memcpy(info_.PluginUniqueID, uniqueId, std::min<size_t>(4, std::strlen(uniqueId)));
    std::memcpy(info_.PluginName, name, std::min(sizeof info_.PluginName, std::strlen(name)));
    info_.PluginType = type;

    extended_.PluginMajorVersion = versionMajor;
    extended_.PluginMinorVersion = versionMinor;
    // These pointers lead into this object's own strings, so the records are valid only while it
    // lives.
    extended_.Description = description_.c_str();
    extended_.About = about_.c_str();
    extended_.FreeFrameExtendedDataSize = 0;
    extended_.FreeFrameExtendedDataBlock = nullptr;
    gRegistered = this;
}

const CFFGLPluginInfo* CFFGLPluginInfo::Registered() {
    return gRegistered;
}
