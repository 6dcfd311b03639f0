// The blob outputs' switch: variable, file, the 3 s rhythm, and each instance's outputs.
#include "blob_out_switch.h"

#include <atomic>
#include <chrono>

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
}  // namespace

void watchBlobRecords(BlobRecordWatcher watcher) {
    recordWatcher() = std::move(watcher);
}

bool blobRecordsWatched() {
    return static_cast<bool>(recordWatcher());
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

void BlobOutLink::close() {
    if (outputs_) outputs_->finish();
    outputs_.reset();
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
    recorder_ = BlobRecorder();
    const BlobOutList list = parseBlobOutList(openText_);
    const BlobOutLog log = source.system().log ? source.system().log : BlobOutLog(writeBlobOutLog);
    if (list.items.empty()) {
        for (const std::string& e : list.errors) log(e);
        return;  // off
    }
    if (instance_ == 0) instance_ = ++gInstances;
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
