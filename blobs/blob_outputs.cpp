// The blob outputs: one sink per item of the outputs string.
#include "blob_outputs.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "blob_text_out.h"
#include "host/gl_log.h"
#include "osc_packet.h"
#include "staged_file.h"
#include "udp_sender.h"

#if defined(_WIN32)
// winsock2.h before windows.h, which would otherwise bring the old winsock.h
#include <winsock2.h>

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kx {

namespace {

// Live readers of the JSON lines see what was written at most this long ago.
constexpr double kFlushSeconds = 0.5;
constexpr size_t kMaxKeyframeFileBytes = size_t(1) << 31;

// Final file names taken by live outputs of this process: two instances never share one.
std::mutex gClaimMutex;
std::set<std::string>& claimedPaths() {
    static std::set<std::string> paths;
    return paths;
}

bool isAbsolute(const std::string& p) {
    if (p.empty()) return false;
    if (p[0] == '/' || p[0] == '\\') return true;
    return p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// "dir/name.ext" -> "dir/name-N.ext".
std::string withSuffix(const std::string& path, int instance) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    const std::string tag = "-" + std::to_string(instance);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// The final path of a file item for this instance, claimed for it.
std::string claimPath(const BlobOutItem& item, const BlobOutSetup& setup) {
    std::string path = withInstance(item.path, setup.instance);
    if (!setup.folder.empty() && !isAbsolute(path)) path = setup.folder + path;
    std::lock_guard<std::mutex> lock(gClaimMutex);
    auto& claimed = claimedPaths();
    if (claimed.count(path)) {
        const std::string other = withSuffix(path, setup.instance);
        setup.log("blobs out: item '" + item.text + "': '" + path +
                  "' is written by another instance; this one writes '" + other + "'");
        path = other;
    }
    claimed.insert(path);
    return path;
}

void releasePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gClaimMutex);
    claimedPaths().erase(path);
}

class UdpSink : public BlobSink {
public:
    UdpSink(const BlobOutItem& item, const BlobOutSetup& setup)
        : item_(item.text), log_(setup.log), sender_(item.host, item.port) {}
    const std::string& item() const override { return item_; }

protected:
    // True while the destination can take datagrams; reports a failure once.
    bool ready() {
        const UdpSender::State state = sender_.state();
        if (state == UdpSender::State::Failed && !reported_) {
            reported_ = true;
            log_("blobs out: item '" + item_ + "': " + sender_.failure() + "; nothing is sent");
        }
        return state == UdpSender::State::Ready;
    }
    void send(const Packet& p) {
        if (sender_.send(p.data(), p.size())) return;
        std::string reason;
        if (sender_.takeSendError(reason))
            log_("blobs out: item '" + item_ + "': " + reason + "; the datagrams are dropped");
    }
    void drop() { sender_.drop(); }
    void reportDrops() {
        const UdpSender::State state = sender_.state();
        if (state == UdpSender::State::Resolving) {
            log_("blobs out: item '" + item_ +
                 "': its host name was not resolved before the end;"
                 " nothing was sent");
            return;
        }
        ready();  // a failure that came in after the last frame is still said once
        if (state != UdpSender::State::Failed && sender_.dropped() > 0)
            log_("blobs out: item '" + item_ + "': " + std::to_string(sender_.sent()) +
                 " datagrams sent, " + std::to_string(sender_.dropped()) + " dropped");
    }

    std::string item_;
    BlobOutLog log_;
    UdpSender sender_;
    bool reported_ = false;
};

class TuioSink : public UdpSink {
public:
    TuioSink(const BlobOutItem& item, const BlobOutSetup& setup)
        : UdpSink(item, setup), source_(tuioSourceName(setup.instance, setup.hostName)) {}

    void frame(const FrameRecord& record, double) override {
        if (!ready()) {
            drop();
            return;
        }
        if (!started_) {
            send(tuioEmptyBundle(source_));
            started_ = true;
        }
        for (const Packet& p : tuioBundles(record, source_, fseq_)) send(p);
        fseq_ = fseq_ == INT32_MAX ? 0 : fseq_ + 1;
    }
    void finish() override {
        if (started_ && ready()) send(tuioEmptyBundle(source_));
        reportDrops();
    }

private:
    std::string source_;
    int32_t fseq_ = 0;
    bool started_ = false;
};

class OscSink : public UdpSink {
public:
    using UdpSink::UdpSink;
    void frame(const FrameRecord& record, double) override {
        if (!ready()) {
            drop();
            return;
        }
        for (const Packet& p : oscFrameMessages(record)) send(p);
    }
    void finish() override { reportDrops(); }
};

// The files: a staged file under a claimed name.
class FileSink : public BlobSink {
public:
    FileSink(const BlobOutItem& item, const BlobOutSetup& setup)
        : item_(item.text), log_(setup.log), path_(claimPath(item, setup)) {
        std::string error;
        if (!file_.open(path_, &error)) fail(error);
    }
    ~FileSink() override { releasePath(path_); }
    const std::string& item() const override { return item_; }
    bool isOpen() const { return file_.isOpen() && !failed_; }

protected:
    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        log_("blobs out: item '" + item_ + "': " + why);
    }
    void write(const std::string& text) {
        if (failed_) return;
        if (!file_.write(text)) fail("cannot write '" + file_.partPath() + "'");
    }
    // One frame's text, flushed at least every kFlushSeconds of host time (and at once when the
    // clock ran back) for live readers of the temporary file.
    void writeFrame(const std::string& text, double now) {
        write(text);
        if (now >= nextFlush_ || now + 10.0 < nextFlush_) {
            file_.flush();
            nextFlush_ = now + kFlushSeconds;
        }
    }
    void commit() {
        if (!file_.isOpen()) return;
        std::string error;
        if (failed_) {
            file_.abandon();
        } else if (!file_.commit(&error)) {
            fail(error);
        }
    }

    std::string item_;
    BlobOutLog log_;
    std::string path_;
    StagedFile file_;
    bool failed_ = false;
    double nextFlush_ = 0.0;
};

class JsonlSink : public FileSink {
public:
    using FileSink::FileSink;
    void frame(const FrameRecord& record, double now) override {
        if (!isOpen()) return;
        text_.clear();
        appendJsonLine(text_, record);
        writeFrame(text_, now);
    }
    void finish() override { commit(); }

private:
    std::string text_;
};

class CsvSink : public FileSink {
public:
    CsvSink(const BlobOutItem& item, const BlobOutSetup& setup) : FileSink(item, setup) {
        write(csvHeader());
    }
    void frame(const FrameRecord& record, double now) override {
        if (!isOpen()) return;
        text_.clear();
        appendCsvRows(text_, record);
        writeFrame(text_, now);
    }
    void finish() override { commit(); }

private:
    std::string text_;
};

// The keyframe files need the whole run: the rows go to the temporary file as the frames come
// (so memory stays flat over a long run) and are turned into the final text at the end.
class KeyframeSink : public FileSink {
public:
    KeyframeSink(const BlobOutItem& item, const BlobOutSetup& setup)
        : FileSink(item, setup), blender_(item.kind == BlobOutKind::Blender) {}

    void frame(const FrameRecord& record, double) override {
        if (!isOpen()) return;
        if (frames_ == 0) {
            firstFrame_ = record.frame;
            firstTime_ = record.time;
            clip_.width = record.width;
            clip_.height = record.height;
        }
        lastTime_ = record.time;
        ++frames_;
        text_.clear();
        for (const BlobState& b : record.blobs) {
            KeyframeRow row;
            row.id = b.id;
            row.frame = record.frame - firstFrame_;
            row.x = b.x * static_cast<float>(record.width);
            row.y = b.y * static_cast<float>(record.height);
            text_ += keyframeRowLine(row);
        }
        write(text_);
    }

    void finish() override {
        if (!isOpen()) return;
        file_.flush();
        const auto gathered = readSmallFile(file_.partPath(), kMaxKeyframeFileBytes);
        if (!gathered) {
            fail("cannot read back '" + file_.partPath() + "'");
            commit();
            return;
        }
        std::vector<KeyframeRow> rows;
        size_t at = 0;
        while (at < gathered->size()) {
            size_t end = gathered->find('\n', at);
            if (end == std::string::npos) end = gathered->size();
            KeyframeRow row;
            if (parseKeyframeRowLine(gathered->substr(at, end - at), row)) rows.push_back(row);
            at = end + 1;
        }
        // The frame rate of the run, from its host times; 30 when they say nothing.
        const double span = lastTime_ - firstTime_;
        clip_.fps = snapFrameRate(frames_ > 1 && span > 0.0 ? (frames_ - 1) / span : 30.0);
        if (!file_.rewind()) {
            fail("cannot write '" + file_.partPath() + "'");
            return;
        }
        write(blender_ ? blenderScript(std::move(rows), clip_)
                       : afterEffectsText(std::move(rows), clip_));
        commit();
    }

private:
    bool blender_;
    std::string text_;
    int64_t frames_ = 0;
    int64_t firstFrame_ = 0;
    double firstTime_ = 0.0, lastTime_ = 0.0;
    KeyframeClip clip_;
};

}  // namespace

void writeBlobOutLog(const std::string& line) {
    writeEffectLog(line);
}

std::string tuioSourceName(int instance, const std::string& hostName) {
    return "KelvoNexara#" + std::to_string(instance) + "@" + hostName;
}

std::string machineName() {
    char name[256] = {};
#if defined(_WIN32)
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) name[0] = '\0';
#else
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
#endif
    return name[0] ? std::string(name) : std::string("localhost");
}

BlobOutputs::BlobOutputs(const BlobOutList& list, const BlobOutSetup& setup) {
    for (const std::string& e : list.errors) setup.log(e);
    for (const BlobOutItem& item : list.items) {
        switch (item.kind) {
            case BlobOutKind::Tuio:
                sinks_.push_back(std::make_unique<TuioSink>(item, setup));
                break;
            case BlobOutKind::Osc:
                sinks_.push_back(std::make_unique<OscSink>(item, setup));
                break;
            case BlobOutKind::Jsonl:
                sinks_.push_back(std::make_unique<JsonlSink>(item, setup));
                break;
            case BlobOutKind::Csv:
                sinks_.push_back(std::make_unique<CsvSink>(item, setup));
                break;
            case BlobOutKind::AfterEffects:
            case BlobOutKind::Blender:
                sinks_.push_back(std::make_unique<KeyframeSink>(item, setup));
                break;
        }
    }
}

BlobOutputs::~BlobOutputs() {
    finish();
}

void BlobOutputs::frame(const FrameRecord& record, double now) {
    for (auto& sink : sinks_) sink->frame(record, now);
}

void BlobOutputs::finish() {
    if (finished_) return;
    finished_ = true;
    for (auto& sink : sinks_) sink->finish();
}

}  // namespace kx
