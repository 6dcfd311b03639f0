// The frei0r calls over the FFGL host. Locks: `mutex_` guards the module's tables and is never
// held while waiting for the GL thread; an instance's own mutex guards its parameter values,
// which host threads set while the GL thread reads them.
#include "frei0r/frei0r_filter.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ffgl_host/gl_limits.h"
#include "ffgl_host/pixels.h"
#include "frei0r/gl_worker.h"

namespace kx {

struct FilterInstance {
    explicit FilterInstance(PluginSession& plugin) : effect(plugin) {}

    uint32_t width = 0, height = 0;

    std::mutex mutex;                // the four vectors, one entry a parameter
    std::vector<float> values;       // in force
    std::vector<bool> changed;       // not yet sent to the effect
    std::vector<bool> refusing;      // a refusal was said, and no value taken since
    std::vector<std::string> shown;  // the text last returned for a string parameter

    // Built at the first frame; used on the GL thread only.
    PluginInstance effect;  // not active: frames pass through
    HostFrame frame;
    std::vector<uint8_t> pixels;
    bool built = false;  // the first frame tried to build the GL side
    std::atomic<bool> frameFailureSaid{false};

    // Counted among the GL thread's users: from construction until destruction, or until the
    // GL side failed to build. Guarded by the filter's mutex.
    bool usesWorker = false;

    // The host's times, as f0r_update sees them (one host thread at a time per instance).
    int timedFrames = 0;
    double firstTime = 0, lastTime = 0;
    bool sameSoFar = true;
    bool ownClock = false;

    size_t bytes() const { return size_t(width) * height * 4; }
};

Frei0rFilter::Frei0rFilter(Frei0rIdentity identity) : identity_(std::move(identity)) {}

Frei0rFilter::~Frei0rFilter() {
    // A filter that goes before the process ends (one made by a test, say) gives back the effect
    // instance that lingered, on its GL thread. At exit, closeForExit has already ended the thread
    // and nothing more runs on it.
    if (worker_) {
        const GlWorker* on = worker_.get();
        worker_->run([&] { releaseParked(on); });
        worker_->stop();
    }
}

void Frei0rFilter::setLinger(std::chrono::milliseconds linger) {
    std::lock_guard<std::mutex> lock(mutex_);
    linger_ = linger;
}

// ---------------------------------------------------------------------------------------------
// The effect's record and parameters

bool Frei0rFilter::ensureTable() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tableRead_) {
        if (!plugin_.readRecord().ok() || !plugin_.requireEffect().ok()) return false;
        pluginName_ = plugin_.record().name;
        if (const auto extended = plugin_.host().getExtendedInfo()) {
            versionMajor_ = extended->versionMajor;
            versionMinor_ = extended->versionMinor;
        }
        if (!plugin_.initialise().ok()) return false;
        params_ = frei0rParams(plugin_.parameters());
        for (Frei0rParam& p : params_) {
            const auto text = identity_.parameterTexts.find(p.ffgl.name);
            if (text != identity_.parameterTexts.end())
                p.explanation = text->second + ". " + p.explanation;
        }
        plugin_.caps();  // asked here, so that frames on the GL thread only read them
        tableRead_ = true;
    }
    return plugin_.initialise().ok();
}

bool Frei0rFilter::init() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++initCount_;
    }
    // Every frame a frei0r client gets back is the effect's (a render writes each one): the
    // effect builds its programs before the first. Asked here, on the client's thread, before
    // the GL thread reads it.
    askForProgramsBeforeFirstFrame();
    return ensureTable();
}

void Frei0rFilter::deinit() {
    std::shared_ptr<GlWorker> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (initCount_ > 0) --initCount_;
        if (initCount_ != 0 || !instances_.empty() || workerUsers_ > 0) return;
        ending = std::move(worker_);  // idle, or lingering: end it now
    }
    if (ending) {
        const GlWorker* on = ending.get();
        ending->run([&] { releaseParked(on); });
        ending->stop();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (initCount_ == 0 && instances_.empty() && !worker_) plugin_.deinitialise();
}

void Frei0rFilter::pluginInfo(f0r_plugin_info_t* info) {
    if (!info) return;
    ensureTable();
    std::lock_guard<std::mutex> lock(mutex_);
    info->name = pluginName_.empty() ? identity_.moduleName.c_str() : pluginName_.c_str();
    info->author = identity_.author.c_str();
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = static_cast<int>(versionMajor_);
    info->minor_version = static_cast<int>(versionMinor_);
    info->num_params = static_cast<int>(params_.size());
    info->explanation = identity_.explanation.c_str();
}

void Frei0rFilter::paramInfo(f0r_param_info_t* info, int index) {
    if (!info) return;
    ensureTable();
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || size_t(index) >= params_.size()) return;
    const Frei0rParam& p = params_[size_t(index)];
    info->name = p.name.c_str();
    info->type = p.type;
    info->explanation = p.explanation.c_str();
}

// ---------------------------------------------------------------------------------------------
// Instances

void Frei0rFilter::sayOnce(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!said_.insert(line).second) return;
    }
    std::fprintf(stderr, "%s: %s\n", identity_.moduleName.c_str(), line.c_str());
}

FilterInstance* Frei0rFilter::find(f0r_instance_t handle) {
    auto it = instances_.find(static_cast<FilterInstance*>(handle));
    return it == instances_.end() ? nullptr : it->second.get();
}

// The GL thread for a new instance: the one that runs (taking back its linger), or a new one.
// Null when there is none to be had (said once).
std::shared_ptr<GlWorker> Frei0rFilter::acquireWorker() {
    // A thread that had begun to end: joined after the lock is let go (its last task takes it).
    std::shared_ptr<GlWorker> ended;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return nullptr;
    if (worker_ && !worker_->keep()) ended = std::move(worker_);
    if (!worker_) {
        auto started = std::make_shared<GlWorker>();
        if (started->start()) {
            worker_ = started;
        } else {
            const std::string line = "no OpenGL 4.1 core context (" + started->error() +
                                     "): frames pass through unchanged";
            if (said_.insert(line).second)
                std::fprintf(stderr, "%s: %s\n", identity_.moduleName.c_str(), line.c_str());
        }
    }
    if (worker_) ++workerUsers_;
    return worker_;
}

void Frei0rFilter::releaseWorkerUse() {
    std::shared_ptr<GlWorker> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (workerUsers_ == 0 || --workerUsers_ > 0 || !worker_) return;
        if (linger_.count() > 0 && !closed_) {
            const GlWorker* on = worker_.get();
            worker_->linger(linger_, [this, on] { releaseParked(on); });
            return;
        }
        ending = std::move(worker_);
    }
    // The last user gone: the context and its thread end with it, and an effect instance that
    // lingered there before is given back first.
    if (ending) {
        const GlWorker* on = ending.get();
        ending->run([&] { releaseParked(on); });
        ending->stop();
    }
}

// On the GL thread of `worker`: the parked effect instance, if it lives there, released.
void Frei0rFilter::releaseParked(const GlWorker* worker) {
    std::unique_ptr<FilterInstance> parked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (parkedOn_ != worker) return;
        parked = std::move(parked_);
        parkedOn_ = nullptr;
    }
    if (!parked) return;
    parked->effect.release();
    parked->frame.release();
}

f0r_instance_t Frei0rFilter::construct(unsigned width, unsigned height) {
    const std::string size = sizeText(width, height);
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "%s: cannot make an instance of %s: a frame needs pixels\n",
                     identity_.moduleName.c_str(), size.c_str());
        return nullptr;
    }
    auto instance = std::make_unique<FilterInstance>(plugin_);
    instance->width = width;
    instance->height = height;
    const bool described = ensureTable();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Frei0rParam& p : params_) {
            instance->values.push_back(p.ffgl.defaultValue);
            instance->changed.push_back(false);  // the effect starts at its defaults
        }
        instance->refusing.resize(params_.size(), false);
        instance->shown.resize(params_.size());
    }
    if (!described)
        sayOnce("'" + plugin_.name() + "' cannot be driven (GET_INFO or INITIALISE_V2 failed): " +
                "frames pass through unchanged");

    // Only the size is checked against the context now; the GL side is built at the first frame.
    std::string refusal;
    if (const std::shared_ptr<GlWorker> worker = described ? acquireWorker() : nullptr) {
        instance->usesWorker = true;
        if (!worker->run([&] { refusal = sizeBeyondLimits(width, height, width, height); }) ||
            !refusal.empty()) {
            instance->usesWorker = false;
            releaseWorkerUse();
        }
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s: cannot make an instance of %s: %s\n",
                     identity_.moduleName.c_str(), size.c_str(), refusal.c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    FilterInstance* handle = instance.get();
    instances_.emplace(handle, std::move(instance));
    return handle;
}

// On the GL thread, at the instance's first frame: its textures and the effect's instance. The
// effect instance that lingered is released once this one has taken over its programs.
bool Frei0rFilter::build(FilterInstance& self, const GlWorker* worker) {
    self.built = true;
    const std::string size = sizeText(self.width, self.height);
    std::string failure;
    GLint madeWidth = 0, madeHeight = 0;
    if (self.frame.create(self.width, self.height, self.width, self.height))
        textureSize(self.frame.outputTexture(), madeWidth, madeHeight);
    if (uint32_t(madeWidth) != self.width || uint32_t(madeHeight) != self.height) {
        self.frame.release();
        failure = "cannot make the frame's textures at " + size + " (out of graphics memory?)";
    } else if (!self.effect.instantiate(self.frame.outputViewport()).ok()) {
        self.frame.release();
        failure = "the effect failed to instantiate at " + size;
    }
    releaseParked(worker);
    if (failure.empty()) return true;
    sayOnce(failure + ": frames pass through unchanged");
    return false;
}

void Frei0rFilter::destruct(f0r_instance_t handle) {
    std::unique_ptr<FilterInstance> instance;
    std::shared_ptr<GlWorker> worker;
    std::unique_ptr<FilterInstance> dropped;  // parked on a thread that has ended: no GL calls
    bool park = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = instances_.find(static_cast<FilterInstance*>(handle));
        if (it == instances_.end()) return;
        instance = std::move(it->second);
        instances_.erase(it);
        if (!instance->usesWorker) return;
        worker = worker_;
        park = instance->effect.active() && worker && workerUsers_ == 1 && linger_.count() > 0 &&
               !closed_;
        if (park && parkedOn_ != worker.get()) {
            dropped = std::move(parked_);
            parkedOn_ = nullptr;
        }
    }
    if (instance->effect.active() && worker) {
        FilterInstance& self = *instance;
        const GlWorker* on = worker.get();
        worker->run([&] {
            if (park) {
                // The last instance: its effect instance stays, holding the programs built.
                releaseParked(on);
                std::lock_guard<std::mutex> lock(mutex_);
                parked_ = std::move(instance);
                parkedOn_ = on;
                return;
            }
            self.effect.release();
            self.frame.release();
        });
    }
    releaseWorkerUse();
}

// ---------------------------------------------------------------------------------------------
// Parameters

std::pair<FilterInstance*, const Frei0rParam*> Frei0rFilter::parameterOf(f0r_instance_t handle,
                                                                         int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    FilterInstance* instance = find(handle);
    if (!instance || index < 0 || size_t(index) >= params_.size()) return {nullptr, nullptr};
    return {instance, &params_[size_t(index)]};  // the table is fixed once read
}

void Frei0rFilter::setParam(f0r_instance_t handle, f0r_param_t param, int index) {
    const auto [instance, p] = parameterOf(handle, index);
    if (!instance || !param) return;
    const Frei0rValue v = p->type == F0R_PARAM_STRING
                              ? fromFrei0rText(*p, *static_cast<f0r_param_string*>(param))
                              : fromFrei0rNumber(*p, *static_cast<const double*>(param));
    std::unique_lock<std::mutex> lock(instance->mutex);
    const size_t i = size_t(index);
    if (!v.ok) {
        // Hosts set every parameter before every frame, and may animate one past its range: a
        // refusal is said once, and again only after a value has been taken in between; the
        // same refusal once in the process (melt sets its values on a throw-away instance too).
        const bool refusing = instance->refusing[i];
        instance->refusing[i] = true;
        const std::string line =
            v.error + "; '" + p->name + "' stays " + shownValue(*p, instance->values[i]);
        lock.unlock();
        if (!refusing) sayOnce(line);
        return;
    }
    instance->refusing[i] = false;
    if (instance->values[i] != v.value) {
        instance->values[i] = v.value;
        instance->changed[i] = true;
    }
}

void Frei0rFilter::getParam(f0r_instance_t handle, f0r_param_t param, int index) {
    const auto [instance, p] = parameterOf(handle, index);
    if (!instance || !param) return;
    std::lock_guard<std::mutex> lock(instance->mutex);
    const size_t i = size_t(index);
    if (p->type == F0R_PARAM_STRING) {
        // The text stays valid until the host asks for this parameter again.
        instance->shown[i] = toFrei0rText(*p, instance->values[i]);
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(instance->shown[i].c_str());
    } else {
        *static_cast<double*>(param) = toFrei0rNumber(*p, instance->values[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

// The time SET_TIME carries for this frame (see the header).
double Frei0rFilter::frameTime(FilterInstance& self, double time, TimeUnit unit) {
    constexpr double kStep = 1000.0 / kNominalRate;  // milliseconds
    constexpr double kAbsurd = 1e11;  // beyond any clip: over three years in milliseconds
    constexpr int kSameFrames = 3;    // the same time on this many first frames: no clock
    if (unit == TimeUnit::Seconds) time *= 1000.0;
    const int index = self.timedFrames < kSameFrames ? self.timedFrames++ : kSameFrames;
    if (!self.ownClock) {
        const bool absurd = !std::isfinite(time) || std::abs(time) > kAbsurd;
        if (index == 0) self.firstTime = time;
        self.sameSoFar = index == 0 || (self.sameSoFar && time == self.firstTime);
        const bool standing = self.sameSoFar && index == kSameFrames - 1;
        if (!absurd && !standing) return self.lastTime = time;
        self.ownClock = true;
        // On from the last good time (the standing one included), or from 0.
        if (index == 0) self.lastTime = -kStep;
        char seen[64];
        std::snprintf(seen, sizeof seen, "%g%s", time, absurd ? "" : " on every frame");
        char rate[16];
        std::snprintf(rate, sizeof rate, "%g", kNominalRate);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::exchange(clockSaid_, true)) return self.lastTime += kStep;
        }
        const std::string line =
            std::string("the host's frame times are no clock (") + seen +
            "): the effect runs on a clock of its own at " + rate +
            " frames a second instead. FFmpeg 5.1 sends no time with the frames it pads (at many "
            "widths) and shears widths that are not a multiple of 16: pad the width to a "
            "multiple of 64, -vf 'format=rgba,pad=ceil(iw/64)*64:ih,frei0r=kelvo_nexara,"
            "crop=W:H:0:0' with W and H the clip's size, or render files with kx_host render";
        std::fprintf(stderr, "%s: %s\n", identity_.moduleName.c_str(), line.c_str());
    }
    self.lastTime += kStep;
    return self.lastTime;
}

void Frei0rFilter::frame(FilterInstance& self, double time, const uint32_t* in, uint32_t* out,
                         bool& ok) {
    std::vector<std::pair<uint32_t, float>> changes;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        for (size_t i = 0; i < self.values.size(); ++i)
            if (self.changed[i]) {
                changes.emplace_back(uint32_t(i), self.values[i]);
                self.changed[i] = false;
            }
    }
    for (const auto& [index, value] : changes) self.effect.setValue(index, value);

    self.pixels.resize(self.bytes());
    premultiplyFlipped(reinterpret_cast<const uint8_t*>(in), self.pixels.data(), self.width,
                       self.height);
    if (!self.frame.uploadInput(self.pixels.data(), self.pixels.size())) return;
    FrameTime clock;
    clock.hostTime = time;
    clock.timeRequired = false;  // a time the effect refuses leaves its clock as it was
    if (!self.effect.renderFrame(self.frame, clock).ok()) return;
    if (!self.frame.readOutput(self.pixels.data(), self.pixels.size())) return;
    unpremultiplyFlipped(self.pixels.data(), reinterpret_cast<uint8_t*>(out), self.width,
                         self.height);
    ok = true;
}

void Frei0rFilter::update(f0r_instance_t handle, double time, const uint32_t* in, uint32_t* out,
                          TimeUnit unit) {
    FilterInstance* instance = nullptr;
    std::shared_ptr<GlWorker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instance = find(handle);
        if (!instance) return;
        if (instance->usesWorker) worker = worker_;
    }
    if (!in || !out) return;
    const double hostTime = frameTime(*instance, time, unit);
    bool ok = false, ran = false, active = false, failedBuild = false;
    if (worker)
        ran = worker->run([&] {
            if (!instance->built && !build(*instance, worker.get())) {
                failedBuild = true;
                return;
            }
            active = instance->effect.active();
            if (active) frame(*instance, hostTime, in, out, ok);
        });
    if (failedBuild) {
        // Nothing left that needs the context.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            instance->usesWorker = false;
        }
        releaseWorkerUse();
    }
    if (ok) return;
    if (ran && active && !instance->frameFailureSaid.exchange(true))
        std::fprintf(stderr,
                     "%s: a frame at %s failed in the effect (PROCESS_OPENGL or its read-back): "
                     "the input passes through while it fails\n",
                     identity_.moduleName.c_str(),
                     sizeText(instance->width, instance->height).c_str());
    std::memmove(out, in, instance->bytes());
}

void Frei0rFilter::closeForExit() {
    std::shared_ptr<GlWorker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        worker = worker_;
    }
    if (worker) worker->stop();
}

bool Frei0rFilter::glThreadRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return worker_ && worker_->running();
}

}  // namespace kx
