// The frame that switches debris on, and the one that turns the studio lighting on, each against
// the steady frames after it, through the plug-in's plugMain as a host drives it (so that any
// build of the module can be measured).
#pragma once

#include <vector>

#include "ffgl_host/host_session.h"

namespace kx::bench {

// Prints the table; false when it could not run.
bool runDebrisSwitch(PluginSession& plugin, int repeats);

}  // namespace kx::bench
