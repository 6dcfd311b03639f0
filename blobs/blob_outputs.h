// One instance's blob outputs, opened from a parsed outputs string: TUIO and plain OSC over UDP,
// JSON lines, CSV, After Effects keyframe text and a Blender script. Each frame record goes to
// every output; an output that fails says so in one log line and the others go on. Files are
// written under temporary names and put in place by finish() (or the destructor).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blob_frame_record.h"
#include "blob_out_list.h"

namespace kx {

using BlobOutLog = std::function<void(const std::string& line)>;
// Standard error (and the debug output on Windows), prefixed with the plug-in's name.
void writeBlobOutLog(const std::string& line);

// One destination.
class BlobSink {
public:
    virtual ~BlobSink() = default;
    // `now` is monotonic seconds, for the flush rhythm.
    virtual void frame(const FrameRecord& record, double now) = 0;
    virtual void finish() = 0;
    virtual const std::string& item() const = 0;
};

struct BlobOutSetup {
    int instance = 1;
    std::string folder;    // relative file paths are taken from here (empty: the working folder)
    std::string hostName;  // for TUIO's source name
    BlobOutLog log = writeBlobOutLog;
};

class BlobOutputs {
public:
    BlobOutputs(const BlobOutList& list, const BlobOutSetup& setup);
    ~BlobOutputs();
    BlobOutputs(const BlobOutputs&) = delete;
    BlobOutputs& operator=(const BlobOutputs&) = delete;

    void frame(const FrameRecord& record, double now);
    // Stops the senders (TUIO's closing bundle) and puts the files in place. Once.
    void finish();

    size_t size() const { return sinks_.size(); }
    const std::vector<std::unique_ptr<BlobSink>>& sinks() const { return sinks_; }

private:
    std::vector<std::unique_ptr<BlobSink>> sinks_;
    bool finished_ = false;
};

// TUIO's source name for an instance: "KelvoNexara#N@HOST".
std::string tuioSourceName(int instance, const std::string& hostName);
// This machine's name, or "localhost" when it has none.
std::string machineName();

}  // namespace kx
