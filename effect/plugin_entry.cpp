// The plug-in record of Kelvo Nexara, registered while the module loads, and its factory.
#include "ffgl/plugin_info.h"
#include "pixo_nexara.h"

namespace {

ffgl::FFResult createNexara(CFFGLPlugin** instance) {
    *instance = new PIXO_Nexara();
    return ffgl::kSuccess;
}

const CFFGLPluginInfo gNexaraInfo(createNexara, "KX07", "Kelvo Nexara", 2, 1, 1, 0, ffgl::kEffect,
                                  "", "");

}  // namespace
