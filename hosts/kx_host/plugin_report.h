// What `kx_host <plugin>` prints: the plug-in's record, capabilities and parameter table, read as
// a host reads them, with one instance made and released to ask the display names. The same
// text and JSON on every platform.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"

namespace kx {

struct PluginReport {
    PluginRecord record;
    PluginExtendedInfo extended;
    PluginCaps caps;
    std::vector<ParameterInfo> parameters;
};

// With the module loaded and a GL context current: GET_INFO, INITIALISE_V2, the extended
// record, the capabilities, one instance of width x height for the parameter table, then
// DEINSTANTIATE_GL and DEINITIALISE. False with a one-line reason when a step fails; the library
// is deinitialised on every path after INITIALISE_V2.
bool readPluginReport(PluginSession& plugin, uint32_t width, uint32_t height,
                      PluginReport& report, std::string& error);

// `pluginPath`, `width` and `height` are printed as given (the path the user typed, the test
// instance's viewport).
void printReportText(std::ostream& out, const std::string& pluginPath, uint32_t width,
                     uint32_t height, const PluginReport& report);
void printReportJson(std::ostream& out, const std::string& pluginPath, uint32_t width,
                     uint32_t height, const PluginReport& report);

}  // namespace kx
