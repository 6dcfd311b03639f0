// One instance's blob outputs, opened from a parsed outputs string: TUIO and plain OSC over UDP,
// JSON lines, CSV, After Effects keyframe text and a Blender script. Each frame record goes to
// every output; an output that fails says so in one log line and the others go on. Files are
// written under temporary names and put in place by finish() (or the destructor).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blob_frame_record.h"
#include "blob_out_list.h"

namespace kx {

using BlobOutLog = std::function<void(const std::string& line)>;
// Through the effect's log (writeEffectLog), prefixed with the plug-in's name.
void writeBlobOutLog(const std::string& line);

// One destination.
class BlobSink {
public:
    virtual ~BlobSink() = default;
    // `now` is monotonic seconds, for the flush rhythm.
    virtual void frame(const FrameRecord& record, double now) = 0;
    // The last word: every blob still there leaves; files are put in place, or with
    // keepFiles false (a render that did not finish) removed, leaving the real names as they
    // were.
    virtual void finish(bool keepFiles) = 0;
    virtual const std::string& item() const = 0;
};

struct BlobOutSetup {
    int instance = 1;
    std::string folder;    // relative file paths are taken from here (empty: the working folder)
    std::string hostName;  // for TUIO's source name
    BlobOutLog log = writeBlobOutLog;
    unsigned long processId = 0;  // for TUIO's source name; 0: this process's
    // Milliseconds of a clock every sender on the machine shares, for TUIO's frame numbers;
    // empty: the system time.
    std::function<int64_t()> clockMs;
};

// Log lines about bad items, at most kMaxItemErrors of them; the rest are counted and said in
// one line by summary().
class ItemLog {
public:
    explicit ItemLog(BlobOutLog log) : log_(std::move(log)) {}
    void operator()(const std::string& line);
    void skip(size_t lines) { skipped_ += lines; }
    void summary();

private:
    BlobOutLog log_;
    size_t said_ = 0;
    size_t skipped_ = 0;
};

class BlobOutputs {
public:
    BlobOutputs(const BlobOutList& list, const BlobOutSetup& setup);
    ~BlobOutputs();
    BlobOutputs(const BlobOutputs&) = delete;
    BlobOutputs& operator=(const BlobOutputs&) = delete;

    void frame(const FrameRecord& record, double now);
    // Every blob still there leaves (OSC's leave, TUIO's empty alive, the JSON lines' last
    // line), the senders stop and the files are put in place (or removed: keepFiles false).
    // Once.
    void finish(bool keepFiles = true);

    size_t size() const { return sinks_.size(); }
    const std::vector<std::unique_ptr<BlobSink>>& sinks() const { return sinks_; }

private:
    std::shared_ptr<ItemLog> log_;
    std::vector<std::unique_ptr<BlobSink>> sinks_;
    bool finished_ = false;
};

// TUIO's source name of an instance: "KelvoNexara#PID.N@HOST", different for every process and
// instance that may send to one port.
std::string tuioSourceName(unsigned long processId, int instance, const std::string& hostName);
// This machine's name, or "localhost" when it has none.
std::string machineName();
unsigned long currentProcessId();
// Milliseconds of the system time, which every process of the machine shares.
int64_t systemClockMs();

}  // namespace kx
