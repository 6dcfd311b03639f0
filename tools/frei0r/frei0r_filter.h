// A frei0r filter that runs an FFGL 2 effect: the whole frei0r interface (f0r_init ... f0r_update)
// over one FFGL host, driven through the effect's plugMain only. All GL work of every instance
// runs on one GL thread of the process (GlWorker), which lives while an instance needs it; the
// frei0r calls may come from any host thread, several at once.
//
// Frames: the host's straight-alpha RGBA, rows top first, goes in premultiplied with rows bottom
// first; SET_TIME gets the host's time unchanged; the output comes back straight, top first.
// When no GL context can be made, the effect cannot be instantiated or a frame fails, the module
// says why on standard error once and passes the input through unchanged.
#pragma once

#include "frei0r/frei0r_api.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffgl_host/host_session.h"
#include "frei0r/frei0r_params.h"

namespace kx {

class GlWorker;
struct FilterInstance;

// What the module says of itself beside the effect's own record.
struct Frei0rIdentity {
    std::string moduleName;  // the prefix of every message ("kelvo_nexara")
    std::string author;
    std::string explanation;
};

class Frei0rFilter {
public:
    explicit Frei0rFilter(Frei0rIdentity identity);
    // Stops the GL thread if it still runs. Releases the instances' memory without GL calls.
    ~Frei0rFilter();
    Frei0rFilter(const Frei0rFilter&) = delete;
    Frei0rFilter& operator=(const Frei0rFilter&) = delete;

    // The plug-in to drive: attach a linked plugMain or load a module before init().
    PluginSession& plugin() { return plugin_; }

    // f0r_init: reads the effect's record and parameter table once (no GL). False when the
    // effect cannot be driven (no plugMain, GET_INFO or INITIALISE_V2 failed).
    bool init();
    // f0r_deinit: after the last one, with no instance left, DEINITIALISE.
    void deinit();

    void pluginInfo(f0r_plugin_info_t* info);
    void paramInfo(f0r_param_info_t* info, int index);

    // Null, with a message, for a size of 0 or one beyond the GL context's limits. Otherwise an
    // instance, which passes frames through unchanged when it has no effect behind it.
    f0r_instance_t construct(unsigned width, unsigned height);
    void destruct(f0r_instance_t instance);
    void setParam(f0r_instance_t instance, f0r_param_t param, int index);
    void getParam(f0r_instance_t instance, f0r_param_t param, int index);
    void update(f0r_instance_t instance, double time, const uint32_t* in, uint32_t* out);

    // At process exit: lets a frame in progress finish, then ends the GL thread; the effect's
    // instances are not released (the process is ending) and later frames pass their input
    // through. Nothing of the GL driver's own exit work may come before this.
    void closeForExit();
    // Whether a GL thread runs now (for tests of its lifetime).
    bool glThreadRunning() const;

private:
    bool ensureTable();
    FilterInstance* find(f0r_instance_t handle);
    // The instance and the parameter that a call names; nulls for a handle or an index that this
    // filter did not hand out.
    std::pair<FilterInstance*, const Frei0rParam*> parameterOf(f0r_instance_t handle, int index);
    void sayOnce(const std::string& line);
    void releaseWorkerUse();
    void frame(FilterInstance& instance, double time, const uint32_t* in, uint32_t* out, bool& ok);

    Frei0rIdentity identity_;
    PluginSession plugin_;

    mutable std::mutex mutex_;  // everything below
    bool tableRead_ = false;
    int initCount_ = 0;
    std::string pluginName_;
    uint32_t versionMajor_ = 1, versionMinor_ = 0;
    std::vector<Frei0rParam> params_;
    std::map<FilterInstance*, std::unique_ptr<FilterInstance>> instances_;
    std::shared_ptr<GlWorker> worker_;
    int workerUsers_ = 0;  // instances (and constructions under way) that use the GL thread
    bool closed_ = false;  // closeForExit ran
    std::set<std::string> said_;
};

}  // namespace kx
