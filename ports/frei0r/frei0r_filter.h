// A frei0r filter that runs an FFGL 2 effect: the whole frei0r interface (f0r_init ... f0r_update)
// over one FFGL host, driven through the effect's plugMain only. All GL work of every instance
// runs on one GL thread of the process (GlWorker), which lives while an instance needs it; the
// frei0r calls may come from any host thread, several at once.
//
// Frames: the host's straight-alpha RGBA, rows top first, goes in premultiplied with rows bottom
// first; the output comes back straight, top first. An instance builds its GL side (textures and
// the effect's instance) at its first frame, so that instances a host makes only to read values
// cost nothing. When the last instance goes, the GL thread and the last effect instance stay for
// a while (linger), so that the next instance in the process finds the effect's programs built.
// When no GL context can be made, the effect cannot be instantiated or a frame fails, the module
// says why on standard error once and passes the input through unchanged.
//
// Time: f0r_update's time goes to SET_TIME unchanged (FFmpeg sends milliseconds); f0r_update2's
// is frei0r's seconds (GStreamer, MLT) and goes as milliseconds, so that the effect never reads
// a slow rate in seconds as milliseconds. A time that is no clock (not finite, beyond any clip's
// length, or the same on an instance's first frames) makes that instance run on a clock of its
// own at kNominalRate frames a second, said once.
#pragma once

#include "frei0r/frei0r_api.h"

#include <chrono>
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
    // What each parameter does, by the plug-in's parameter name: the start of its explanation.
    std::map<std::string, std::string> parameterTexts;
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
    enum class TimeUnit { AsSent, Seconds };
    void update(f0r_instance_t instance, double time, const uint32_t* in, uint32_t* out,
                TimeUnit unit = TimeUnit::AsSent);

    // The own clock's rate, when the host's times are no clock.
    static constexpr double kNominalRate = 30.0;
    // How long the GL thread and the last effect instance stay after the last instance has gone;
    // 0 ends them with it.
    void setLinger(std::chrono::milliseconds linger);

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
    std::shared_ptr<GlWorker> acquireWorker();
    void releaseWorkerUse();
    void releaseParked(const GlWorker* worker);
    bool build(FilterInstance& instance, const GlWorker* worker);
    double frameTime(FilterInstance& instance, double time, TimeUnit unit);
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
    std::chrono::milliseconds linger_{5000};
    // The effect instance of the last instance gone, kept on the GL thread of `parkedOn_` while
    // it lingers: the effect's programs stay built for the next instance.
    std::unique_ptr<FilterInstance> parked_;
    const GlWorker* parkedOn_ = nullptr;
    bool closed_ = false;  // closeForExit ran
    std::set<std::string> said_;
    bool clockSaid_ = false;  // the host's times were said to be no clock
};

}  // namespace kx
