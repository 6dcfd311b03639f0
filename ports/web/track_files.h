// The tracks a page takes home: while a take runs, every frame record of one instance goes to
// the blob outputs' own file writers (JSON lines, CSV, After Effects keyframes, the Blender
// script) in the module's in-memory file system; when the take stops the files are put in place
// exactly as kx_host puts them, and the page reads them back to download.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "blobs/out/blob_frame_record.h"
#include "blobs/out/blob_outputs.h"

namespace kx {

class WebInstance;

// The kinds a take writes, in the blob outputs' names.
constexpr const char* kTrackKinds[] = {"jsonl", "csv", "aftereffects", "blender"};

class TrackTake {
public:
    // The files go into `folder` (made when missing), named tracks.jsonl, tracks.csv,
    // tracks_aftereffects.txt and tracks_blender.py.
    explicit TrackTake(std::string folder);
    ~TrackTake();
    TrackTake(const TrackTake&) = delete;
    TrackTake& operator=(const TrackTake&) = delete;

    // Opens the writers (the files of an earlier take are removed). False, with log(), when a
    // writer could not open.
    bool start();
    void frame(const FrameRecord& record);
    // Puts the files in place. False, with log(), when a writer failed.
    bool stop();
    // Stops and removes the files.
    void discard();

    bool running() const { return outputs_ != nullptr; }
    int64_t frames() const { return frames_; }
    // The finished file of a kind ("jsonl", "csv", "aftereffects", "blender"); nothing while the
    // take runs, before the first take, or for an unknown kind.
    bool read(const std::string& kind, std::string& text) const;
    // What the writers said since the take started, one line each.
    const std::string& log() const { return log_; }

private:
    std::string path(const std::string& kind) const;

    std::string folder_;
    std::unique_ptr<BlobOutputs> outputs_;
    int64_t frames_ = 0;
    bool finished_ = false;
    std::string log_;
};

// The takes of the page's instances, fed from every processed frame's record.
class TrackTakes {
public:
    static TrackTakes& instance();
    // The instance's take, made when asked the first time.
    TrackTake& of(const WebInstance& instance, int id);
    TrackTake* find(const WebInstance& instance);
    void frame(const WebInstance& instance, const FrameRecord& record);
    // The instance ends: a running take stops and its files go.
    void forget(const WebInstance& instance);

private:
    std::map<const WebInstance*, std::unique_ptr<TrackTake>> takes_;
};

}  // namespace kx
