// The raw renderer: raw RGBA frames or the built-in synthetic clip through the shared render
// loop into raw RGBA and PNG files, with no FFmpeg.
#include "kx_host/raw_render.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "kx_host/frame_sinks.h"
#include "kx_host/image.h"
#include "kx_host/png_plain.h"
#include "kx_host/render_loop.h"
#include "kx_host/staged_file.h"
#include "kx_host/synthetic_clip.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// The frames going in: the synthetic clip, or raw RGBA frames read one at a time.
class RawSource : public FrameSource {
public:
    // A raw input needs a non-zero inputWidth and inputHeight, since their product divides the
    // file size below; parseRawRenderArguments turns down a missing --input-size. On failure
    // `error` holds one line and the source is not fit for next().
    bool open(const RawRenderOptions& options, std::string& error) {
        synthetic_ = options.synthetic;
        fps_ = synthetic_ ? kSyntheticFps : options.fps;
        name_ = synthetic_ ? std::string("synthetic clip") : options.inputPath;
        if (synthetic_) {
            // A zero side means --size was not given. For the synthetic clip --size sets the
            // picture that goes in as well as the output viewport, so the two come out equal.
            width_ = options.width ? options.width : kSyntheticWidth;
            height_ = options.height ? options.height : kSyntheticHeight;
            // The clip can go on past its usual length when more frames are asked for.
            count_ = options.maxFrames > 0 ? options.maxFrames : kSyntheticFrames;
            return true;
        }
        width_ = options.inputWidth;
        height_ = options.inputHeight;
        const fs::path path = fs::u8path(options.inputPath);
        std::error_code ec;
        // The error_code overloads report through `ec` instead of throwing, so a path that cannot
        // be examined ends as an ordinary message. A folder exists without being a regular file,
        // which gives "not a file".
        if (!fs::is_regular_file(path, ec)) {
            error = "cannot read '" + options.inputPath +
                    "': " + (fs::exists(path, ec) ? "not a file" : "no such file");
            return false;
        }
        const uintmax_t size = fs::file_size(path, ec);
        // The cast comes first so that the whole product is worked out in uintmax_t and not in 32
        // bits.
        const uintmax_t frameBytes = uintmax_t(width_) * height_ * 4;
        // At 4x2 a frame is 32 bytes: a 96-byte file holds 3 frames, while 100 bytes leave 4 over
        // and are refused. An empty file divides evenly, so it needs its own test. When `ec` is
        // set, `size` holds no real size and the message prints 0.
        if (ec || size == 0 || size % frameBytes != 0) {
            error = "'" + options.inputPath + "' is " + std::to_string(ec ? 0 : size) +
                    " bytes, not a whole number of " + std::to_string(width_) + "x" +
                    std::to_string(height_) + " RGBA frames (" + std::to_string(frameBytes) +
                    " bytes each)";
            return false;
        }
        count_ = int64_t(size / frameBytes);
        file_.open(path, std::ios::binary);
        if (!file_) {
            error = "cannot read '" + options.inputPath + "'";
            return false;
        }
        return true;
    }

    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    int64_t count() const override { return count_; }
    std::string error() const override { return error_; }
    std::string name() const override { return name_; }
    double fps() const { return fps_; }

    // Hands out frame index_ and moves on. It returns false both at the end and on a failed read;
    // error() is empty in the first case and set in the second, which is how a caller tells them
    // apart.
    bool next(SourceFrame& frame) override {
        if (index_ >= count_) return false;
        if (synthetic_) {
            frame.image = syntheticFrame(width_, height_, index_);
        } else {
            frame.image = Image(width_, height_);
            // Frames are read in sequence without seeking, so the file position stays in step with
            // index_.
            file_.read(reinterpret_cast<char*>(frame.image.rgba.data()),
                       std::streamsize(frame.image.rgba.size()));
            // A read that gets fewer bytes than asked sets the fail bit. open() counted whole
            // frames, so this happens when reading fails or the file has shrunk since.
            if (!file_) {
                error_ = "cannot read '" + name_ + "'";
                return false;
            }
        }
        // The time comes from the index, not from a running sum, so rounding does not build up:
        // frame 45 at 30 fps is at 1.5 s. The time stamp, duration and alpha flag are left as they
        // were, since the sinks set up in runRawRender ignore them.
        frame.seconds = double(index_) / fps_;
        ++index_;
        return true;
    }

private:
    bool synthetic_ = false;
    std::string name_;
    uint32_t width_ = 0, height_ = 0;
    int64_t count_ = 0;
    int64_t index_ = 0;
    double fps_ = 30.0;
    std::ifstream file_;
    std::string error_;
};

// Every output frame, raw RGBA back to back.
class RawFileSink : public FrameSink {
public:
    explicit RawFileSink(std::string path) : path_(std::move(path)) {}

    // The stream writes to the staged file's temporary path, so begin() has to succeed before
    // tempPath() is used. path_ serves for messages and for the summary.
    std::string open(std::ostream&) override {
        std::string error;
        if (!file_.begin(path_, error)) return error;
        // A stream need not set errno when it fails to open. Clearing it first keeps an older
        // error out of the message and lets the fallback text show.
        errno = 0;
        out_.open(fs::u8path(file_.tempPath()), std::ios::binary | std::ios::trunc);
        if (!out_)
            return "cannot write '" + path_ +
                   "': " + (errno ? std::strerror(errno) : "cannot create it");
        return {};
    }
    std::string write(int64_t, const Image& output, const SourceFrame&) override {
        // The bytes go out as they are, without header or padding, so frame n starts at n * width
        // * height * 4.
        out_.write(reinterpret_cast<const char*>(output.rgba.data()),
                   std::streamsize(output.rgba.size()));
        return out_ ? std::string() : writeFailed();
    }
    std::string finish(int64_t, const Image&, bool) override {
        // Closing flushes what the stream still buffers, so a full disk may show up here and not
        // in write(). It has to come before commit(), or the file could be put in place without
        // its last bytes.
        out_.close();
        return out_ ? std::string() : writeFailed();
    }
    std::string commit(int64_t, std::vector<std::string>& written) override {
        std::string error;
        if (!file_.commit(error)) return error;
        // The path is listed after the commit has worked, so a failed one does not appear in the
        // summary.
        written.push_back(path_);
        return {};
    }

private:
    std::string writeFailed() const { return "cannot write '" + path_ + "': write failed"; }

    std::string path_;
    // Declared before out_ on purpose: members are destroyed in reverse order, so the stream is
    // closed before the staged file's own destructor runs.
    StagedFile file_;
    std::ofstream out_;
};

}  // namespace

RenderResult runRawRender(const RawRenderOptions& options, std::ostream& log, bool terminal,
                          const AskFunction& ask) {
    RawSource source;
    // The input is opened ahead of the overwrite question, so a wrong path or size fails without
    // asking the user anything.
    if (std::string error; !source.open(options, error)) return renderFailure(error);
    // Outputs that are there already are replaced only as -y, -n or the user's answer say.
    if (const std::string kept = checkOverwrite({options.rawPath, options.lastFramePath},
                                                options.pngDir, options.overwrite, ask);
        !kept.empty())
        return renderFailure(kept);
    const uint32_t width = options.width ? options.width : source.width();
    const uint32_t height = options.height ? options.height : source.height();

    // The outputs, opened, written and put in place in this order.
    SinkList sinks;
    // The optionals own the sinks and the list holds plain pointers to them, so they have to stay
    // in place until runFrames returns. commitOrder is left empty, which means the order of
    // `sinks`.
    std::optional<RawFileSink> raw;
    if (!options.rawPath.empty()) sinks.sinks.push_back(&raw.emplace(options.rawPath));
    std::optional<FrameFolderSink> frames;
    if (!options.pngDir.empty())
        sinks.sinks.push_back(&frames.emplace(
            options.pngDir, [](const std::string& path, const Image& output, bool,
                               std::string& error) {
                return writePlainPng(path, output, false, error);
            }));
    std::optional<EndFileSink> last;
    // The empty Offer means nothing is gathered while frames go by. The bytes are made from the
    // last output frame alone, either encoded as PNG or copied as raw RGBA.
    if (!options.lastFramePath.empty())
        sinks.sinks.push_back(&last.emplace(
            options.lastFramePath, EndFileSink::Offer(),
            [&options](int64_t, const Image& output, std::vector<uint8_t>& bytes, std::string&) {
                bytes = isPngPath(options.lastFramePath) ? encodePlainPng(output, false)
                                                         : output.rgba;
                return true;
            }));

    auto announce = [&](const PluginRecord& record, int64_t total) {
        char rate[32];
        // Four significant digits: 30 prints as "30", 29.97003 as "29.97" and 119.88 as "119.9".
        std::snprintf(rate, sizeof rate, "%.4g fps", source.fps());
        log << "render: " << source.name() << " (" << source.width() << "x" << source.height()
            << ", " << rate << ", " << total << " frames) through " << record.name << " at "
            << width << "x" << height << "; SET_TIME in "
            << (options.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") << ", " << options.bpm
            << " bpm\n";
    };
    return runFrames(options, width, height, source, sinks, announce, log, terminal);
}

}  // namespace kx
