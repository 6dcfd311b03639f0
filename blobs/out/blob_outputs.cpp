// The blob outputs: one sink per item of the outputs string.
#include "blob_outputs.h"

#include <chrono>

#include "blob_text_out.h"
#include "ffgl/gl_log.h"
#include "log_text.h"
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
// 2 GiB (2147483648 bytes): the limit handed to readSmallFile when a keyframe run is read back.
// When that read gives nothing, the output is dropped and its temporary file removed.
constexpr size_t kMaxKeyframeFileBytes = size_t(1) << 31;
// A file name taken by other writers is tried as NAME-2.EXT, NAME-3.EXT ... up to this.
constexpr int kMaxNameNumber = 99;

// Decides whether setup.folder is put in front of a path. "/a", "\a", "C:\a" and "C:/a" count as
// absolute; "C:a" and "C:" do not, because a separator has to follow the colon. The empty test
// comes first, so p[0] is there to read.
bool isAbsolute(const std::string& p) {
    if (p.empty()) return false;
    if (p[0] == '/' || p[0] == '\\') return true;
    return p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// "dir/name.ext" -> "dir/name-N.ext".
std::string withNumber(const std::string& path, int number) {
    // The number goes before the extension: "out/a.csv" with 2 gives "out/a-2.csv". It goes at the
    // very end when the dot belongs to a folder ("v1.2/a" gives "v1.2/a-2") or starts the name
    // ("out/.csv" gives "out/.csv-2").
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    const std::string tag = "-" + std::to_string(number);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// Wraps the shared ItemLog so that every sink draws on one allowance of lines. A copy of the log
// held by value would count for itself, and each output could then fill the allowance again. The
// captured pointer also keeps the log alive as long as a sink holds the function.
BlobOutLog through(const std::shared_ptr<ItemLog>& log) {
    return [log](const std::string& line) { (*log)(line); };
}

// What the TUIO and OSC sinks share: the sender, the one-time report of a failure and the closing
// count of datagrams. A derived sink asks ready() before it sends and calls reportDrops() last in
// finish(), so that its farewell datagrams are in the count.
class UdpSink : public BlobSink {
public:
    UdpSink(const BlobOutItem& item, BlobOutLog log)
        : item_(shortForLog(item.text)), log_(std::move(log)), sender_(item.host, item.port) {}
    const std::string& item() const override { return item_; }

protected:
    // True while the destination can take datagrams; reports a failure once. While a host name
    // is being resolved nothing is sent, and nothing is counted as dropped.
    bool ready() {
        // Read once, so that the report and the returned answer speak of the same state even if
        // the sender's state changes in between.
        const UdpSender::State state = sender_.state();
        if (state == UdpSender::State::Failed && !reported_) {
            reported_ = true;
            log_("blobs out: item '" + item_ + "': " + sender_.failure() + "; nothing is sent");
        }
        return state == UdpSender::State::Ready;
    }
    // A datagram that cannot be sent is not tried again, since the next frame brings newer
    // positions. A line is logged when takeSendError() hands over a reason; otherwise the failure
    // passes silently here.
    void send(const Packet& p) {
        if (sender_.send(p.data(), p.size())) return;
        std::string reason;
        if (sender_.takeSendError(reason))
            log_("blobs out: item '" + item_ + "': " + reason + "; the datagrams are dropped");
    }
    void reportDrops() {
        const UdpSender::State state = sender_.state();
        if (state == UdpSender::State::Resolving) {
            log_("blobs out: item '" + item_ +
                 "': its host name was not resolved before the end;"
                 " nothing was sent");
            return;
        }
        ready();  // a failure that came in after the last frame is still said once
        // A failed sender has already been reported by ready(), so its counts are left out; a run
        // without drops logs nothing.
        if (state != UdpSender::State::Failed && sender_.dropped() > 0)
            log_("blobs out: item '" + item_ + "': " + std::to_string(sender_.sent()) +
                 " datagrams sent, " + std::to_string(sender_.dropped()) + " dropped");
    }

    std::string item_;
    BlobOutLog log_;
    UdpSender sender_;
    bool reported_ = false;
};

// Each processed frame becomes one or more bundles under a source name fixed at construction. The
// sink keeps the last frame number and whether it has announced itself; both change only while the
// destination is ready.
class TuioSink : public UdpSink {
public:
    TuioSink(const BlobOutItem& item, const BlobOutSetup& setup, BlobOutLog log)
        : UdpSink(item, std::move(log)),
          source_(tuioSourceName(setup.processId ? setup.processId : currentProcessId(),
                                 setup.instance, setup.hostName)),
          clockMs_(setup.clockMs ? setup.clockMs : systemClockMs) {}

    void frame(const FrameRecord& record, double) override {
        if (!ready()) return;
        // The first thing sent under this source name is an empty alive, so a receiver starts from
        // no blobs. It waits for ready(), because one given up while the host name was being
        // resolved would never be made up for.
        if (!started_) {
            send(tuioEmptyBundle(source_));
            started_ = true;
        }
        // The next number comes from the previous one and the shared clock. All bundles of one
        // frame carry the same number, so it is drawn once, before the loop.
        fseq_ = nextTuioFseq(fseq_, clockMs_());
        for (const Packet& p : tuioBundles(record, source_, fseq_)) send(p);
    }
    void finish(bool) override {
        // The empty alive: every blob this sender announced has left.
        if (started_ && ready()) send(tuioEmptyBundle(source_));
        reportDrops();
    }

private:
    std::string source_;
    std::function<int64_t()> clockMs_;
    int32_t fseq_ = -1;
    bool started_ = false;
};

// Sends a frame's messages and remembers which blobs the receiver has last heard of, so that
// finish() can take leave of exactly those.
class OscSink : public UdpSink {
public:
    using UdpSink::UdpSink;
    void frame(const FrameRecord& record, double) override {
        if (!ready()) return;
        for (const Packet& p : oscFrameMessages(record)) send(p);
        // Reached only after a frame went to the sender: a frame skipped by ready() leaves the
        // list as it was. With blobs 3 and 5 in the last frame sent, finish() sends a leave for 3
        // and one for 5.
        live_.clear();
        for (const BlobState& b : record.blobs) live_.push_back(b.id);
    }
    void finish(bool) override {
        // A patch that starts a voice on enter stops it on leave.
        if (ready())
            for (int32_t id : live_) send(oscLeave(id));
        live_.clear();
        reportDrops();
    }

private:
    std::vector<int32_t> live_;  // the blobs of the last frame sent
};

// The files: a staged file under the item's name, or NAME-2.EXT ... when other writers have it.
class FileSink : public BlobSink {
public:
    // Claims the file at construction. When that fails, the sink stays in the list but isOpen() is
    // false, so its later calls write nothing and the other outputs go on.
    FileSink(const BlobOutItem& item, const BlobOutSetup& setup, BlobOutLog log)
        : item_(shortForLog(item.text)), log_(std::move(log)) {
        std::string wanted = withInstance(item.path, setup.instance);
        // The folder is joined as it stands, without a separator in between, so it has to end in
        // one: "C:\logs\" and "a.csv" give "C:\logs\a.csv".
        if (!setup.folder.empty() && !isAbsolute(wanted)) wanted = setup.folder + wanted;
        // Number 1 is the plain name and 2 to 99 are the numbered ones, which makes 98 names
        // beside it; hence the minus one in the message after the loop.
        for (int number = 1; number <= kMaxNameNumber; ++number) {
            const std::string path = number == 1 ? wanted : withNumber(wanted, number);
            std::string error;
            const StagedFile::Opened opened = file_.open(path, &error);
            // An error of this kind ends the search at once. Only a name held by another writer
            // leads on to the next number.
            if (opened == StagedFile::Opened::Failed) {
                fail(error);
                return;
            }
            if (opened == StagedFile::Opened::Yes) {
                if (number > 1)
                    log_("blobs out: item '" + item_ + "': '" + shortForLog(wanted) +
                         "' is being written by another writer; this one writes '" +
                         shortForLog(path) + "'");
                return;
            }
        }
        fail("'" + shortForLog(wanted) + "' and " + std::to_string(kMaxNameNumber - 1) +
             " numbered names beside it are all being written by other writers");
    }
    const std::string& item() const override { return item_; }
    // Both halves are needed: fail() marks the sink but does not itself close the staged file.
    bool isOpen() const { return file_.isOpen() && !failed_; }

protected:
    // Only the first reason is logged. Once failed_ is set, isOpen() stays false for good, and
    // with it write(), writeFrame() and end() do nothing.
    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        log_("blobs out: item '" + item_ + "': " + why);
    }
    // A failed write takes the temporary file with it: a full disk gets its space back at once.
    void failedWrite() {
        // The message is put together before abandon(), while the file still holds the failure of
        // this write.
        fail("cannot write '" + shortForLog(file_.partPath()) + "' (" + file_.failure() +
             "); it is removed and '" + shortForLog(file_.path()) + "' is left as it was");
        file_.abandon();
    }
    void write(const std::string& text) {
        if (!isOpen()) return;
        if (!file_.write(text)) failedWrite();
    }
    // One frame's text, flushed at least every kFlushSeconds (and at once when the clock ran
    // back) for live readers of the temporary file; the first frame is flushed at once.
    void writeFrame(const std::string& text, double now) {
        write(text);
        if (!isOpen()) return;
        // After a flush at 12.0 the next is due at 12.5: a frame at 12.3 waits, one at 12.5
        // flushes. A clock that falls back to 2.0 flushes at once, since 2.0 + 10.0 is below 12.5;
        // without that test readers would wait until the clock had caught up.
        if (!flushed_ || now >= nextFlush_ || now + 10.0 < nextFlush_) {
            if (!file_.flush()) return failedWrite();
            flushed_ = true;
            nextFlush_ = now + kFlushSeconds;
        }
    }
    // Puts the file in place, or with keepFiles false removes it.
    void end(bool keepFiles) {
        // A sink that never opened or has failed has said so already, and its file must not be put
        // in place.
        if (!isOpen()) return;
        if (!keepFiles) {
            file_.abandon();
            log_("blobs out: item '" + item_ + "': the render did not finish; '" +
                 shortForLog(file_.partPath()) + "' is removed and '" + shortForLog(file_.path()) +
                 "' is left as it was");
            return;
        }
        std::string error;
        if (!file_.commit(&error)) fail(error);
    }

    std::string item_;
    BlobOutLog log_;
    StagedFile file_;
    bool failed_ = false;
    bool flushed_ = false;
    double nextFlush_ = 0.0;
};

// One line of JSON per frame, plus a closing line in which the remaining blobs leave. The text
// buffer is a member so that its memory is used again from frame to frame.
class JsonlSink : public FileSink {
public:
    using FileSink::FileSink;
    void frame(const FrameRecord& record, double now) override {
        if (!isOpen()) return;
        text_.clear();
        appendJsonLine(text_, record);
        writeFrame(text_, now);
        // The whole record is kept because the closing line needs its time, size, frame number and
        // blob ids.
        last_ = record;
        any_ = true;
    }
    void finish(bool keepFiles) override {
        // Without a frame there is no record to close, and a file about to be removed needs no
        // closing line.
        if (keepFiles && any_) {
            text_.clear();
            appendJsonEnd(text_, last_);
            write(text_);
        }
        end(keepFiles);
    }

private:
    std::string text_;
    FrameRecord last_;
    bool any_ = false;
};

// One row per blob and frame under a header line. It needs no closing text, so finish() goes
// straight to end().
class CsvSink : public FileSink {
public:
    CsvSink(const BlobOutItem& item, const BlobOutSetup& setup, BlobOutLog log)
        : FileSink(item, setup, std::move(log)) {
        // The base constructor has claimed the file by now; if it could not, write() does nothing.
        // A run without frames leaves a file with just the header.
        write(csvHeader());
    }
    void frame(const FrameRecord& record, double now) override {
        if (!isOpen()) return;
        text_.clear();
        appendCsvRows(text_, record);
        writeFrame(text_, now);
    }
    void finish(bool keepFiles) override { end(keepFiles); }

private:
    std::string text_;
};

// The keyframe files need the whole run: the rows go to the temporary file as the frames come
// (so memory stays flat over a long run) and are turned into the final text at the end.
class KeyframeSink : public FileSink {
public:
    // The item's kind decides nothing but the final text; both formats gather the same rows.
    KeyframeSink(const BlobOutItem& item, const BlobOutSetup& setup, BlobOutLog log)
        : FileSink(item, setup, std::move(log)), blender_(item.kind == BlobOutKind::Blender) {}

    void frame(const FrameRecord& record, double) override {
        if (!isOpen()) return;
        // The first frame fixes the zero point of the frame numbers and the size stated in the
        // final text. A later change of size alters the rows, which use their own record's size,
        // but not the stated clip size.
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
            // Counted from the first frame seen: a run that starts at frame 100 stores frame 103
            // as 3. Positions become pixels here, so x 0.5 at width 1920 is stored as 960.
            row.frame = record.frame - firstFrame_;
            row.x = b.x * static_cast<float>(record.width);
            row.y = b.y * static_cast<float>(record.height);
            text_ += keyframeRowLine(row);
        }
        write(text_);
    }

    void finish(bool keepFiles) override {
        // end() covers both cases: it does nothing for a sink that has failed and removes the file
        // of a render that did not finish.
        if (!isOpen() || !keepFiles) return end(keepFiles);
        // The rows are read back through the file's path, so what is still buffered has to reach
        // the file first or the last frames would be missing.
        if (!file_.flush()) return failedWrite();
        const auto gathered = readSmallFile(file_.partPath(), kMaxKeyframeFileBytes);
        if (!gathered) {
            fail("cannot read back '" + shortForLog(file_.partPath()) + "'; it is removed");
            file_.abandon();
            return;
        }
        std::vector<KeyframeRow> rows;
        size_t at = 0;
        // Splits the text at its newlines. A last line without one runs to the end of the text,
        // and end + 1 then lies past the size, which stops the loop. A line that does not parse is
        // skipped.
        while (at < gathered->size()) {
            size_t end = gathered->find('\n', at);
            if (end == std::string::npos) end = gathered->size();
            KeyframeRow row;
            if (parseKeyframeRowLine(gathered->substr(at, end - at), row)) rows.push_back(row);
            at = end + 1;
        }
        // The frame rate of the run, from its host times; 30 when they say nothing.
        const double span = lastTime_ - firstTime_;
        // N frames span N - 1 intervals: 61 frames over 2.0 s give 60 / 2.0 = 30. One frame, or
        // times that do not advance, would make the division meaningless.
        clip_.fps = snapFrameRate(frames_ > 1 && span > 0.0 ? (frames_ - 1) / span : 30.0);
        // The rows are in memory by now, so the same temporary file can take the final text from
        // its start. If writing that text fails, the sink is marked failed and end(true) puts
        // nothing in place.
        if (!file_.rewind()) return failedWrite();
        write(blender_ ? blenderScript(std::move(rows), clip_)
                       : afterEffectsText(std::move(rows), clip_));
        end(true);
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

// Lines past the limit are counted instead of logged. said_ is never reset, so the limit holds for
// the whole life of the outputs and not for each frame or sink.
void ItemLog::operator()(const std::string& line) {
    if (said_ >= kMaxItemErrors) {
        ++skipped_;
        return;
    }
    ++said_;
    if (log_) log_(line);
}

// Called after opening and again after finishing. Setting the count back to zero makes the second
// call speak only of lines skipped since the first.
void ItemLog::summary() {
    if (skipped_ == 0) return;
    if (log_)
        log_("blobs out: " + std::to_string(skipped_) + " more bad item" +
             (skipped_ == 1 ? "" : "s") + " not listed");
    skipped_ = 0;
}

std::string tuioSourceName(unsigned long processId, int instance, const std::string& hostName) {
    return "KelvoNexara#" + std::to_string(processId) + "." + std::to_string(instance) + "@" +
           hostName;
}

std::string machineName() {
    char name[256] = {};
#if defined(_WIN32)
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) name[0] = '\0';
#else
    // One byte is held back because gethostname may cut a long name without ending it; the zeroed
    // buffer then still ends the string.
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
#endif
    return name[0] ? std::string(name) : std::string("localhost");
}

unsigned long currentProcessId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(GetCurrentProcessId());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

int64_t systemClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The parser's errors are logged first and use up the allowance before the sinks add their own.
// The sinks open in the order of the list, and the summary comes last so that it covers both
// sources.
BlobOutputs::BlobOutputs(const BlobOutList& list, const BlobOutSetup& setup)
    : log_(std::make_shared<ItemLog>(setup.log)) {
    for (const std::string& e : list.errors) (*log_)(e);
    log_->skip(list.moreErrors);
    const BlobOutLog log = through(log_);
    for (const BlobOutItem& item : list.items) {
        switch (item.kind) {
            case BlobOutKind::Tuio:
                sinks_.push_back(std::make_unique<TuioSink>(item, setup, log));
                break;
            case BlobOutKind::Osc:
                sinks_.push_back(std::make_unique<OscSink>(item, log));
                break;
            case BlobOutKind::Jsonl:
                sinks_.push_back(std::make_unique<JsonlSink>(item, setup, log));
                break;
            case BlobOutKind::Csv:
                sinks_.push_back(std::make_unique<CsvSink>(item, setup, log));
                break;
            // Both kinds share one sink, which looks at item.kind itself to choose the final text.
            case BlobOutKind::AfterEffects:
            case BlobOutKind::Blender:
                sinks_.push_back(std::make_unique<KeyframeSink>(item, setup, log));
                break;
        }
    }
    log_->summary();
}

// Keeps the files by default. After an earlier finish(false) this call does nothing, so files
// already removed stay removed.
BlobOutputs::~BlobOutputs() {
    finish();
}

void BlobOutputs::frame(const FrameRecord& record, double now) {
    for (auto& sink : sinks_) sink->frame(record, now);
}

void BlobOutputs::finish(bool keepFiles) {
    if (finished_) return;
    // Set before the sinks are told, so a later call, the destructor's included, cannot send the
    // leaves or put the files in place twice.
    finished_ = true;
    for (auto& sink : sinks_) sink->finish(keepFiles);
    log_->summary();
}

}  // namespace kx
