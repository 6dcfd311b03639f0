// What switches the blob outputs on: the outputs string from the environment variable
// "KELVO_NEXARA_BLOBS_OUT", or else from a file "blobs_out.txt" in the first of the performance
// log's candidate folders that has one (perf_folders.h). One look serves every instance of the
// process, at most once every 3 s, so a file created, edited or deleted while a host runs takes
// effect within a few seconds. Each instance opens its outputs at its first processed frame
// with the string of that moment, and closes and reopens them when the string changes. Without
// the variable or the file, a frame costs one clock reading and one comparison.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blob_frame_record.h"
#include "blob_outputs.h"

namespace kx {

// What the switch asks of the system. Tests hand in their own.
struct BlobOutSystem {
    std::function<double()> monotonicSeconds;
    std::function<std::vector<std::string>()> candidateFolders;  // asked until it gives some
    std::function<std::optional<std::string>(const char* name)> env;
    std::function<std::optional<std::string>(const std::string& path)> readFile;
    BlobOutLog log;

    static BlobOutSystem real();
};

// A program that links the effect in (the browser module) may watch the frame record of every
// processed frame of every instance, whether any output is open or not: called inside the frame,
// on the thread that renders it, with what the outputs get for that frame. One watcher for the
// process; an empty function stops watching. A loaded plug-in is never watched: only its own
// module can reach this.
using BlobRecordWatcher = std::function<void(const FrameRecord& record)>;
void watchBlobRecords(BlobRecordWatcher watcher);
bool blobRecordsWatched();

constexpr const char* kBlobsOutVariable = "KELVO_NEXARA_BLOBS_OUT";
constexpr const char* kBlobsOutFile = "blobs_out.txt";
// A host that renders a clip (kx_host) sets this to kRenderRunning while the render goes on and
// to anything else once it is complete. An instance that ends while it says kRenderRunning
// belongs to a render that was stopped or failed: its files are removed and the names keep
// what they held. Without it, files are put in place whenever an instance ends.
constexpr const char* kRenderStateVariable = "KELVO_NEXARA_RENDER";
constexpr const char* kRenderRunning = "running";

// The process's look at the variable and the file.
class BlobOutSource {
public:
    explicit BlobOutSource(BlobOutSystem system);
    static BlobOutSource& process();
    // Tests: another system; everything is looked at again.
    void replaceSystem(BlobOutSystem system);
    const BlobOutSystem& system() const { return system_; }

    double now() const { return system_.monotonicSeconds(); }
    void lookIfDue(double now);

    // Empty when the outputs are off.
    const std::string& text() const { return text_; }
    // The folder of blobs_out.txt (relative paths in it are taken from there); empty for the
    // variable.
    const std::string& folder() const { return folder_; }
    // Grows whenever the system is replaced, so instances look again at once.
    unsigned generation() const { return generation_; }

private:
    BlobOutSystem system_;
    std::vector<std::string> candidates_;
    std::string text_;
    std::string folder_;
    double nextLook_ = 0.0;
    unsigned generation_ = 0;
};

// The session ids' base of an instance: a 31-bit random number drawn once per process, plus 2^24
// for each instance before it. Two processes that send to one port share an id only when their
// numbers fall within the count of tracks of each other (about one chance in a million for a
// thousand tracks each); the instances of one process never do (below 2^24 tracks each).
uint32_t sessionBaseFor(int instance);

// One instance's outputs and what it needs to fill them.
class BlobOutLink {
public:
    BlobOutLink() = default;
    ~BlobOutLink();  // the files are put in place
    BlobOutLink(const BlobOutLink&) = delete;
    BlobOutLink& operator=(const BlobOutLink&) = delete;

    // Once per processed frame, before send(): follows the source (asked at most every 3 s)
    // and opens, closes or reopens the outputs. True when outputs are open.
    bool check(BlobOutSource& source);
    // One frame record from the tracks to every output, and to the watcher when there is one.
    void send(const std::vector<BlobTrack>& tracks, int64_t frame, double hostTime,
              int64_t detectionsFrame, int width, int height);
    // The instance is ending: every blob leaves, and the files are put in place unless the
    // source's system says a render is still running (kRenderStateVariable).
    void end(BlobOutSource& source);
    // Closes the outputs and puts the files in place.
    void close(bool keepFiles = true);

    bool open() const { return outputs_ != nullptr; }
    const BlobOutputs* outputs() const { return outputs_.get(); }
    // The number this instance writes into {instance} and TUIO's source name; 0 before its
    // outputs first opened.
    int instance() const { return instance_; }
    // What this instance adds to its tracker's ids for TUIO's session ids (sessionId()).
    uint32_t sessionBase() const { return sessionBase_; }
    const FrameRecord& lastRecord() const { return record_; }

private:
    void follow(BlobOutSource& source, double now);

    std::unique_ptr<BlobOutputs> outputs_;
    std::string openText_;
    std::string openFolder_;
    double nextCheck_ = 0.0;
    double now_ = 0.0;
    unsigned generation_ = 0;
    int instance_ = 0;
    uint32_t sessionBase_ = 0;
    BlobRecorder recorder_;
    FrameRecord record_;
    // The watcher's records: kept apart, so that outputs opening or closing (which start their
    // records afresh) never make its blobs enter again.
    BlobRecorder watchRecorder_;
    FrameRecord watchRecord_;
};

}  // namespace kx
