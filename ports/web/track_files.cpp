// The page's track takes: the blob outputs' file writers on the module's in-memory files.
#include "web/track_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "blobs/out/blob_out_list.h"
#include "blobs/out/staged_file.h"

namespace kx {

namespace {

// A take's files are read whole into the page; far beyond any take a page can hold.
constexpr size_t kMaxTrackFileBytes = size_t(1) << 30;

// A null result marks an unknown kind; path() turns it into an empty string and read() into a
// refusal.
const char* fileName(const std::string& kind) {
    if (kind == "jsonl") return "tracks.jsonl";
    if (kind == "csv") return "tracks.csv";
    if (kind == "aftereffects") return "tracks_aftereffects.txt";
    if (kind == "blender") return "tracks_blender.py";
    return nullptr;
}

// The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a", then "/a/b", and the last
// call makes the whole path. Results are ignored, since a folder that already exists also makes
// mkdir fail.
void makeFolders(const std::string& folder) {
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
}

}  // namespace

TrackTake::TrackTake(std::string folder) : folder_(std::move(folder)) {}

TrackTake::~TrackTake() {
    // Members die in reverse order, log_ before outputs_, so the writers must finish here while
    // their log callback still has a string to append to.
    stop();
}

std::string TrackTake::path(const std::string& kind) const {
    const char* name = fileName(kind);
    return name ? folder_ + "/" + name : std::string();
}

bool TrackTake::start() {
    // Comes before the clearing, so that lines the earlier take's writers log while finishing
    // don't count against this one.
    stop();
    log_.clear();
    frames_ = 0;
    finished_ = false;
    makeFolders(folder_);
    std::string items;
    for (const char* kind : kTrackKinds) {
        std::remove(path(kind).c_str());
        items += std::string(kind) + ":" + path(kind) + ";";
    }
    const BlobOutList list = parseBlobOutList(items);
    BlobOutSetup setup;
    setup.log = [this](const std::string& line) { log_ += line + "\n"; };
    outputs_ = std::make_unique<BlobOutputs>(list, setup);
    // Any line logged while opening counts as failure, yet outputs_ stays set, so running() is
    // true either way.
    return log_.empty();
}

void TrackTake::frame(const FrameRecord& record) {
    if (!outputs_) return;
    // The writers' flush rhythm follows the frames' own time: the files stay in memory anyway.
    outputs_->frame(record, record.time);
    ++frames_;
}

bool TrackTake::stop() {
    if (!outputs_) return log_.empty();
    const size_t before = log_.size();
    outputs_->finish();
    outputs_.reset();
    finished_ = true;
    return log_.size() == before;
}

void TrackTake::discard() {
    stop();
    finished_ = false;
    for (const char* kind : kTrackKinds) std::remove(path(kind).c_str());
}

bool TrackTake::read(const std::string& kind, std::string& text) const {
    // start() clears finished_, so a running take is refused here too.
    if (!finished_ || !fileName(kind)) return false;
    const auto bytes = readSmallFile(path(kind), kMaxTrackFileBytes);
    if (!bytes) return false;
    text = *bytes;
    return true;
}

TrackTakes& TrackTakes::instance() {
    static TrackTakes takes;
    return takes;
}

TrackTake& TrackTakes::of(const WebInstance& instance, int id) {
    // Keyed by address, so forget() must run before another instance can reuse it. The id only
    // names the folder, on the first call.
    std::unique_ptr<TrackTake>& take = takes_[&instance];
    if (!take) take = std::make_unique<TrackTake>("/kelvo_nexara/tracks/" + std::to_string(id));
    return *take;
}

TrackTake* TrackTakes::find(const WebInstance& instance) {
    const auto it = takes_.find(&instance);
    return it == takes_.end() ? nullptr : it->second.get();
}

void TrackTakes::frame(const WebInstance& instance, const FrameRecord& record) {
    if (takes_.empty()) return;
    if (TrackTake* take = find(instance)) take->frame(record);
}

void TrackTakes::forget(const WebInstance& instance) {
    const auto it = takes_.find(&instance);
    if (it == takes_.end()) return;
    // The destructor alone would stop the take but leave its files behind.
    it->second->discard();
    takes_.erase(it);
}

}  // namespace kx
