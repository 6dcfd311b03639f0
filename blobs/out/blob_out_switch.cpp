// The blob outputs' switch: variable, file, the 3 s rhythm, and each instance's outputs.
#include "blob_out_switch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "framework/perf_folders.h"
#include "staged_file.h"

namespace kx {

namespace {
constexpr double kLookSeconds = 3.0;
constexpr double kClockSkewSeconds = 10.0;
constexpr size_t kMaxListFileBytes = 64 * 1024;

std::atomic<int> gInstances{0};

BlobRecordWatcher& recordWatcher() {
    static BlobRecordWatcher watcher;
    return watcher;
}

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Some random device implementations repeat themselves from run to run, so the clocks, the
// process and this thread go into the number too.
uint32_t processRandom() {
    uint64_t x = 0;
    try {
        std::random_device device;
        x = (uint64_t(device()) << 32) ^ device();
    } catch (...) {
    }
    x = mix(x ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    x = mix(x ^ uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
    x = mix(x ^ currentProcessId());
    x = mix(x ^ std::hash<std::thread::id>()(std::this_thread::get_id()));
    return static_cast<uint32_t>(x >> 33);  // 31 bits
}
}  // namespace

void watchBlobRecords(BlobRecordWatcher watcher) {
    recordWatcher() = std::move(watcher);
}

bool blobRecordsWatched() {
    return static_cast<bool>(recordWatcher());
}

uint32_t sessionBaseFor(int instance) {
    static const uint32_t base = processRandom();
    return static_cast<uint32_t>((uint64_t(base) + (uint64_t(instance - 1) << 24)) % 2147483647u);
}

BlobOutSystem BlobOutSystem::real() {
    BlobOutSystem system;
    system.monotonicSeconds = [] {
        using Clock = std::chrono::steady_clock;
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    };
    system.candidateFolders = systemPerfFolders;
    system.env = environmentValue;
    system.readFile = [](const std::string& path) {
        return readSmallFile(path, kMaxListFileBytes);
    };
    system.log = writeBlobOutLog;
    return system;
}

BlobOutSource::BlobOutSource(BlobOutSystem system) : system_(std::move(system)) {}

BlobOutSource& BlobOutSource::process() {
    static BlobOutSource source(BlobOutSystem::real());
    return source;
}

void BlobOutSource::replaceSystem(BlobOutSystem system) {
    system_ = std::move(system);
    candidates_.clear();
    text_.clear();
    folder_.clear();
    nextLook_ = 0.0;
    ++generation_;
}

void BlobOutSource::lookIfDue(double now) {
    if (now < nextLook_ && nextLook_ <= now + kClockSkewSeconds) return;
    nextLook_ = now + kLookSeconds;
    text_.clear();
    folder_.clear();
    if (const auto value = system_.env(kBlobsOutVariable); value && !value->empty()) {
        text_ = *value;
        return;
    }
    if (candidates_.empty()) candidates_ = system_.candidateFolders();
    for (const std::string& folder : candidates_) {
        if (const auto text = system_.readFile(folder + kBlobsOutFile)) {
            text_ = *text;
            folder_ = folder;
            return;
        }
    }
}

BlobOutLink::~BlobOutLink() {
    close();
}

void BlobOutLink::close(bool keepFiles) {
    if (outputs_) outputs_->finish(keepFiles);
    outputs_.reset();
}

void BlobOutLink::end(BlobOutSource& source) {
    if (!outputs_) return;
    const auto& env = source.system().env;
    const auto state = env ? env(kRenderStateVariable) : std::nullopt;
    close(!(state && *state == kRenderRunning));
}

bool BlobOutLink::check(BlobOutSource& source) {
    const double now = source.now();
    now_ = now;
    if (now >= nextCheck_ || nextCheck_ > now + kClockSkewSeconds ||
        generation_ != source.generation())
        follow(source, now);
    return outputs_ != nullptr;
}

void BlobOutLink::follow(BlobOutSource& source, double now) {
    nextCheck_ = now + kLookSeconds;
    generation_ = source.generation();
    source.lookIfDue(now);
    if (source.text() == openText_ && source.folder() == openFolder_) return;
    close();
    openText_ = source.text();
    openFolder_ = source.folder();
    const BlobOutList list = parseBlobOutList(openText_);
    const BlobOutLog log = source.system().log ? source.system().log : BlobOutLog(writeBlobOutLog);
    if (list.items.empty()) {
        ItemLog errors(log);
        for (const std::string& e : list.errors) errors(e);
        errors.skip(list.moreErrors);
        errors.summary();
        return;  // off
    }
    if (instance_ == 0) {
        instance_ = ++gInstances;
        sessionBase_ = sessionBaseFor(instance_);
    }
    recorder_ = BlobRecorder(sessionBase_);
    BlobOutSetup setup;
    setup.instance = instance_;
    setup.folder = openFolder_;
    static const std::string host = machineName();
    setup.hostName = host;
    setup.log = log;
    outputs_ = std::make_unique<BlobOutputs>(list, setup);
}

void BlobOutLink::send(const std::vector<BlobTrack>& tracks, int64_t frame, double hostTime,
                       int64_t detectionsFrame, int width, int height) {
    if (outputs_) {
        recorder_.update(tracks, frame, hostTime, detectionsFrame, width, height, record_);
        outputs_->frame(record_, now_);
    }
    if (const BlobRecordWatcher& watcher = recordWatcher()) {
        watchRecorder_.update(tracks, frame, hostTime, detectionsFrame, width, height,
                              watchRecord_);
        watcher(watchRecord_);
    }
}

}  // namespace kx
