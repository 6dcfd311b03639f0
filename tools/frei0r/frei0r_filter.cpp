// The frei0r calls over the FFGL host. Locks: `mutex_` guards the module's tables and is never
// held while waiting for the GL thread; an instance's own mutex guards its parameter values,
// which host threads set while the GL thread reads them.
#include "frei0r/frei0r_filter.h"

#include <atomic>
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

    // Set at construction; then used on the GL thread only.
    PluginInstance effect;  // not active: frames pass through
    HostFrame frame;
    std::vector<uint8_t> pixels;
    std::atomic<bool> frameFailureSaid{false};

    size_t bytes() const { return size_t(width) * height * 4; }
};

Frei0rFilter::Frei0rFilter(Frei0rIdentity identity) : identity_(std::move(identity)) {}

Frei0rFilter::~Frei0rFilter() {
    if (worker_) worker_->stop();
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
    return ensureTable();
}

void Frei0rFilter::deinit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initCount_ > 0) --initCount_;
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

void Frei0rFilter::releaseWorkerUse() {
    std::shared_ptr<GlWorker> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (workerUsers_ > 0 && --workerUsers_ == 0) ending = std::move(worker_);
    }
    // The last user gone: the context and its thread end with it.
    if (ending) ending->stop();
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

    std::shared_ptr<GlWorker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Frei0rParam& p : params_) {
            instance->values.push_back(p.ffgl.defaultValue);
            instance->changed.push_back(false);  // the effect starts at its defaults
        }
        instance->refusing.resize(params_.size(), false);
        instance->shown.resize(params_.size());
        if (described && !closed_ && !worker_) {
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
        if (worker_) {
            worker = worker_;
            ++workerUsers_;
        }
    }
    if (!described)
        sayOnce("'" + plugin_.name() + "' cannot be driven (GET_INFO or INITIALISE_V2 failed): " +
                "frames pass through unchanged");

    std::string refusal, failure;
    if (worker) {
        FilterInstance& self = *instance;
        const bool ran = worker->run([&] {
            refusal = sizeBeyondLimits(width, height, width, height);
            if (!refusal.empty()) return;
            GLint madeWidth = 0, madeHeight = 0;
            if (self.frame.create(width, height, width, height))
                textureSize(self.frame.outputTexture(), madeWidth, madeHeight);
            if (uint32_t(madeWidth) != width || uint32_t(madeHeight) != height) {
                self.frame.release();
                failure =
                    "cannot make the frame's textures at " + size + " (out of graphics memory?)";
                return;
            }
            if (!self.effect.instantiate(self.frame.outputViewport()).ok()) {
                self.frame.release();
                failure = "the effect failed to instantiate at " + size;
            }
        });
        if (!ran) failure = "the GL thread has ended";
        if (!self.effect.active()) releaseWorkerUse();
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s: cannot make an instance of %s: %s\n",
                     identity_.moduleName.c_str(), size.c_str(), refusal.c_str());
        return nullptr;
    }
    if (!failure.empty()) sayOnce(failure + ": frames pass through unchanged");

    std::lock_guard<std::mutex> lock(mutex_);
    FilterInstance* handle = instance.get();
    instances_.emplace(handle, std::move(instance));
    return handle;
}

void Frei0rFilter::destruct(f0r_instance_t handle) {
    std::unique_ptr<FilterInstance> instance;
    std::shared_ptr<GlWorker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = instances_.find(static_cast<FilterInstance*>(handle));
        if (it == instances_.end()) return;
        instance = std::move(it->second);
        instances_.erase(it);
        worker = worker_;
    }
    if (!instance->effect.active()) return;
    FilterInstance& self = *instance;
    if (worker)
        worker->run([&] {
            self.effect.release();
            self.frame.release();
        });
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
    std::lock_guard<std::mutex> lock(instance->mutex);
    const size_t i = size_t(index);
    if (!v.ok) {
        // Hosts set every parameter before every frame, and may animate one past its range: a
        // refusal is said once, and again only after a value has been taken in between.
        if (!instance->refusing[i])
            std::fprintf(stderr, "%s: %s; '%s' stays %s\n", identity_.moduleName.c_str(),
                         v.error.c_str(), p->name.c_str(),
                         shownValue(*p, instance->values[i]).c_str());
        instance->refusing[i] = true;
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
    clock.hostTime = time;        // the host's time unchanged
    clock.timeRequired = false;   // a time the effect refuses leaves its clock as it was
    if (!self.effect.renderFrame(self.frame, clock).ok()) return;
    if (!self.frame.readOutput(self.pixels.data(), self.pixels.size())) return;
    unpremultiplyFlipped(self.pixels.data(), reinterpret_cast<uint8_t*>(out), self.width,
                         self.height);
    ok = true;
}

void Frei0rFilter::update(f0r_instance_t handle, double time, const uint32_t* in, uint32_t* out) {
    FilterInstance* instance = nullptr;
    std::shared_ptr<GlWorker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instance = find(handle);
        if (!instance) return;
        if (instance->effect.active()) worker = worker_;
    }
    if (!in || !out) return;
    bool ok = false;
    bool ran = false;
    if (worker) ran = worker->run([&] { frame(*instance, time, in, out, ok); });
    if (ok) return;
    if (ran && !instance->frameFailureSaid.exchange(true))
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
