// The FFmpeg renderer: a clip read by VideoReader (a video, an image sequence, a folder of
// images) through the shared render loop into a video, PNG frames and a contact sheet.
#include "kx_host/render_job.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>

#include "ffgl_host/pixels.h"
#include "kx_host/contact_sheet.h"
#include "kx_host/frame_sinks.h"
#include "kx_host/input_guard.h"
#include "kx_host/media/jpeg_writer.h"
#include "kx_host/media/png_writer.h"
#include "kx_host/media/video_reader.h"
#include "kx_host/media/video_writer.h"
#include "kx_host/render_loop.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace kx {

namespace {

// The clip as the loop reads it. A video that breaks off (a truncated or damaged file) keeps
// the frames that arrived; anything else that fails to read fails the render.
class ClipSource : public FrameSource {
public:
    // Keeps a reference to the reader, which has to outlive the source; runRender declares it
    // earlier for that reason.
    ClipSource(VideoReader& reader, std::string name) : reader_(reader), name_(std::move(name)) {}

    uint32_t width() const override { return reader_.width(); }
    uint32_t height() const override { return reader_.height(); }
    int64_t count() const override { return reader_.frameCount(); }
    std::string error() const override { return error_; }
    std::string name() const override { return name_; }
    std::vector<std::string> takeWarnings() override { return reader_.takeWarnings(); }

    bool next(SourceFrame& frame) override {
        if (!reader_.next(decoded_)) {
            if (!reader_.error().empty()) {
                // A video that fails after 80 good frames ends there, with the reason kept in
                // endedBy_ for the closing warning. One that fails before its first frame has
                // nothing to keep, so it sets error_ like the other kinds of input.
                if (reader_.kind() != InputKind::Video || read_ == 0)
                    error_ = reader_.error();
                else
                    endedBy_ = reader_.error();
            }
            return false;
        }
        ++read_;
        // Has to happen before the swap: SourceFrame promises premultiplied pixels, and the
        // decoder's are straight when they carry alpha. Pictures without alpha need no pass.
        if (decoded_.hasAlpha) premultiply(decoded_.image);
        // Hands over the pixels without copying them. decoded_.image now holds whatever the caller
        // passed in, so it must not be read again until the next decode.
        std::swap(frame.image, decoded_.image);
        frame.seconds = decoded_.seconds;
        frame.pts = decoded_.pts;
        frame.duration = decoded_.duration;
        frame.hasAlpha = decoded_.hasAlpha;
        return true;
    }

    // Decides two things from the frame count: which warning to print, and whether the output may
    // take the clip's stated end. With 100 announced, 80 done warns of a short clip, 120 of one
    // that grew, and both return false.
    bool endedWhole(int64_t done, bool stoppedByFrames, std::ostream& log) override {
        // Zero or less means the container stated no count; then a missing frame shows through
        // endedBy_ alone.
        const int64_t announced = reader_.announcedCount();
        // A render stopped by --frames is short because the user asked for it, so it gets no
        // warning, though it still counts as not whole.
        if (reader_.kind() == InputKind::Video && !stoppedByFrames &&
            (!endedBy_.empty() || (announced > 0 && done < announced))) {
            log << "kx_host: warning: the clip ended after " << done << " frame"
                << (done == 1 ? "" : "s");
            if (announced > 0) log << " of the " << announced << " its container announced";
            if (!endedBy_.empty()) log << " (" << endedBy_ << ")";
            log << "; the output holds the " << done << " that arrived\n";
        }
        const bool grew = reader_.kind() == InputKind::Video && !stoppedByFrames && announced > 0 &&
                          done > announced;
        if (grew)
            log << "kx_host: warning: the clip gave " << done << " frames, more than the "
                << announced
                << " its container announced when it was opened (a file still being written?); "
                   "the output holds all "
                << done << "\n";
        // A clip rendered to its end keeps its length; one cut short ends after its last frame,
        // and so does one that grew (the length it stated is of the frames it had then).
        return !stoppedByFrames && endedBy_.empty() && (announced <= 0 || done == announced);
    }

private:
    VideoReader& reader_;
    std::string name_;
    DecodedFrame decoded_;
    int64_t read_ = 0;
    // Set for failures that fail the render; endedBy_ below is for those that merely end the clip.
    // next() sets one or the other, not both.
    std::string error_;
    std::string endedBy_;  // why a video stopped before its end, when it did
};

// Passes frames on to a VideoWriter with the source's own timing. The reader is kept beside it
// because the clip's end is asked for at finish, after the frames have been read.
class VideoSink : public FrameSink {
public:
    VideoSink(VideoSettings settings, const VideoReader& reader)
        : settings_(std::move(settings)), reader_(reader) {}

    std::string open(std::ostream& log) override {
        if (!video_.open(settings_)) return video_.error();
        // Both notes concern a video that did open: the render goes on and the user is told what
        // differs.
        if (!video_.warning().empty()) log << "kx_host: warning: " << video_.warning() << "\n";
        if (!video_.audioNote().empty()) log << "kx_host: warning: " << video_.audioNote() << "\n";
        return {};
    }
    std::string write(int64_t, const Image& output, const SourceFrame& input) override {
        // Time stamps are the clip's own, not made from the frame index, so uneven frame spacing
        // carries over. They are in the reader's time base, which is why runRender gives the
        // writer that same time base.
        return video_.write(output, input.pts, input.duration) ? std::string() : video_.error();
    }
    std::string finish(int64_t, const Image&, bool wholeInput) override {
        // -1 stands for no stated end. It is used when the input was cut short or did not match
        // its announced length, where the clip's end would be wrong for the frames written.
        return video_.finish(wholeInput ? reader_.endPts() : -1) ? std::string() : video_.error();
    }
    std::string commit(int64_t, std::vector<std::string>& written) override {
        if (!video_.commit()) return video_.error();
        written.push_back(settings_.path);
        return {};
    }

    // Lets runRender read the audio summary once the sink is open and the encoder's name after the
    // render.
    const VideoWriter& writer() const { return video_; }

private:
    VideoSettings settings_;
    const VideoReader& reader_;
    VideoWriter video_;
};

// The output's sample aspect ratio. At the clip's size it is the clip's; at another --size a
// clip of non-square pixels keeps its shape on screen, as FFmpeg's scaler does, and square
// pixels stay square.
Rational outputSampleAspect(Rational clip, uint32_t clipWidth, uint32_t clipHeight, uint32_t width,
                            uint32_t height) {
    // A missing or nonsensical ratio counts as square, and square pixels stay square even when the
    // new size stretches the picture.
    if (clip.num <= 0 || clip.den <= 0 || clip.num == clip.den) return {1, 1};
    if (width == clipWidth && height == clipHeight) return clip;
    AVRational sar{};
    // Keeps width * ratio / height the same before and after. A 720x576 clip at 16:15 shown at
    // 640x360 gives 16*720*360 over 15*576*640, which reduces to 3:4; both pictures then appear as
    // 4:3. The casts make the products 64-bit, and a ratio whose terms exceed 65536 is
    // approximated.
    av_reduce(&sar.num, &sar.den, int64_t(clip.num) * clipWidth * height,
              int64_t(clip.den) * clipHeight * width, 1 << 16);
    return {sar.num, sar.den};
}

bool writeFramePng(const std::string& path, const Image& output, bool alpha, std::string& error) {
    // PNG frames keep the input's alpha; without it they are composited over black.
    return alpha ? writePng(path, unpremultiplied(output), PngChannels::Rgba, error)
                 : writePng(path, output, PngChannels::RgbOverBlack, error);
}

}  // namespace

void premultiply(Image& picture) {
    // Steps over whole pixels, so an empty picture does nothing. Alpha itself is left alone, and a
    // second call would darken the picture again: 200 at alpha 128 becomes 100, then 50.
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const unsigned a = picture.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgba[i + c] = premultipliedChannel(picture.rgba[i + c], a);
    }
}

// The steps run from cheap to costly: checks on the command line, the clip, checks that need to
// know its kind, the overwrite question, the sinks, the loop. A refusal marks the command line as
// at fault and a failure does not, which decides the exit status.
RenderResult runRender(const RenderOptions& options, std::ostream& log, bool terminal,
                       const AskFunction& ask) {
    // Before anything is opened: no output may write over the input or another output.
    if (const std::string clash = outputClashWithInput(options); !clash.empty())
        return renderRefusal(clash);
    if (!options.videoPath.empty()) {
        if (!knownVideoContainer(options.videoPath))
            return renderRefusal("cannot write '" + options.videoPath +
                                 "': unknown video container, name the file .mp4, .mov or .mkv");
        // Whether alpha can be kept depends on the output path, so this comes after the container
        // is known to be a valid one.
        if (options.keepAlpha)
            if (const std::string refused = alphaRefusal(options.videoPath); !refused.empty())
                return renderRefusal(refused);
    } else if (options.keepAlpha) {
        return renderRefusal("--keep-alpha is for -o; PNG frames keep the input's alpha anyway");
    }
    // Settled here because the sheet is encoded after the last frame, when a bad name would cost
    // the whole render.
    if (!options.contactSheetPath.empty() &&
        sheetFormatFor(options.contactSheetPath) == SheetFormat::Unknown)
        return renderRefusal("cannot write the contact sheet '" + options.contactSheetPath +
                             "': unknown picture format, name the file .png or .jpg");

    // The clip first: a wrong input is the most common mistake and costs nothing to find.
    VideoReader reader;
    // options.fps is passed whether or not the user gave it, so the check below has to look at
    // fpsGiven to tell the two apart.
    if (!reader.open(options.inputPath, options.fps, options.startNumber))
        return renderFailure(reader.error());
    if (reader.kind() == InputKind::Video && options.fpsGiven)
        return renderRefusal("--fps sets the rate of an image sequence; the video '" +
                             options.inputPath + "' keeps its own frame times");
    // A negative startNumber means the option was not given; 0 is a real first number. The kind is
    // known once the reader is open, so the check cannot come earlier.
    if (reader.kind() != InputKind::Pattern && options.startNumber >= 0)
        return renderRefusal(
            "--start-number is for an image sequence given as a printf pattern "
            "(frames/%04d.png)");
    const uint32_t width = options.width ? options.width : reader.width();
    const uint32_t height = options.height ? options.height : reader.height();
    // A 300-frame clip with --frames 100 gives 100. The result may be -1 for an unknown length, so
    // later uses test for more than zero.
    const int64_t total = framesToRender(reader.frameCount(), options.maxFrames);

    // Outputs that are there already are replaced only as -y, -n or the user's answer say.
    if (const std::string kept = checkOverwrite({options.videoPath, options.contactSheetPath},
                                                options.pngDir, options.overwrite, ask);
        !kept.empty())
        return renderFailure(kept);

    // The outputs: opened in this order, put in place as video, contact sheet, PNG frames.
    SinkList sinks;
    // Stays null without -o, and the commit order, the announcement and the encoder name below
    // each test for that. The sinks list holds plain pointers, so these owners have to last until
    // runFrames returns.
    std::unique_ptr<VideoSink> video;
    if (!options.videoPath.empty()) {
        VideoSettings settings;
        settings.path = options.videoPath;
        settings.width = width;
        settings.height = height;
        settings.frameRate = reader.frameRate();
        settings.timeBase = reader.timeBase();
        // Uses the clip's size and the output's, so it has to follow the choice of viewport.
        settings.sampleAspect = outputSampleAspect(reader.sampleAspect(), reader.width(),
                                                   reader.height(), width, height);
        settings.crf = options.crf;
        settings.keepAlpha = options.keepAlpha;
        // Only a video input can bring sound. The writer gets the path and format, as it takes the
        // audio from the input file by itself and not through the frame loop.
        if (options.audio && reader.kind() == InputKind::Video) {
            settings.audioInput = options.inputPath;
            settings.audioFormat = reader.formatName();
            settings.audioStartSeconds = reader.startSeconds();
        }
        settings.colourPrimaries = reader.colourPrimaries();
        settings.colourTransfer = reader.colourTransfer();
        // The settings are copied into the sink here, so a field set after this line would have no
        // effect.
        video = std::make_unique<VideoSink>(settings, reader);
        sinks.sinks.push_back(video.get());
    }
    std::optional<FrameFolderSink> frames;
    if (!options.pngDir.empty()) {
        frames.emplace(options.pngDir, writeFramePng);
        sinks.sinks.push_back(&*frames);
    }
    // Declared before sheetFile, whose callbacks refer to it, so the sheet is still there for as
    // long as they can be called.
    std::optional<ContactSheet> sheet;
    std::optional<EndFileSink> sheetFile;
    if (!options.contactSheetPath.empty()) {
        // A length not known beforehand is spread over the frames as they come.
        const int64_t expected =
            total > 0 ? total : int64_t(options.sheetColumns) * options.sheetRows;
        // `expected` lets the sheet plan which frames to show. With 4 columns and 3 rows and an
        // unknown length it is 12, one frame for each cell.
        sheet.emplace(options.sheetColumns, options.sheetRows, expected, width, height);
        sheetFile.emplace(
            options.contactSheetPath,
            [&sheet](int64_t index, const Image& output) { sheet->offer(index, output); },
            [&sheet, &options](int64_t done, const Image& last, std::vector<uint8_t>& bytes,
                               std::string& error) {
                // `done` is a count and the sheet takes an index: after 90 frames the last one is
                // number 89. This has to come before compose(), so that the final frame is part of
                // the picture.
                sheet->finish(done - 1, last);
                const Image picture = sheet->compose();
                // Unknown formats were refused at the start, so whatever is not JPEG here is PNG.
                if (sheetFormatFor(options.contactSheetPath) == SheetFormat::Jpeg
                        ? encodeJpeg(picture, bytes, error)
                        : encodePng(picture, PngChannels::RgbOverBlack, bytes, error))
                    return true;
                // The encoder has put its reason in `error`; this sets the path in front of it.
                error = "cannot write '" + options.contactSheetPath + "': " + error;
                return false;
            });
        sinks.sinks.push_back(&*sheetFile);
    }
    // The sheet is committed before the PNG frames although it is opened after them. Outputs not
    // asked for are null and skipped. The casts give the list one element type. A new kind of
    // output has to be added here as well as to `sinks`, as a filled commitOrder replaces the
    // default order.
    for (FrameSink* sink : {static_cast<FrameSink*>(video.get()),
                            static_cast<FrameSink*>(sheetFile ? &*sheetFile : nullptr),
                            static_cast<FrameSink*>(frames ? &*frames : nullptr)})
        if (sink) sinks.commitOrder.push_back(sink);

    // Runs inside runFrames after the sinks are opened, which is why the audio summary can be read
    // here. It prints the `total` worked out above, not the one it is passed, and leaves the count
    // out when it is unknown.
    auto announce = [&](const PluginRecord& record, int64_t) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.4g fps", reader.frameRate().value());
        log << "render: " << options.inputPath << " (" << reader.codecName() << " "
            << reader.width() << "x" << reader.height() << ", " << rate
            << (total > 0 ? ", " + std::to_string(total) + " frames" : std::string())
            << (reader.orientation().identity() ? std::string()
                                                : ", " + reader.orientation().describe())
            << ") through " << record.name << " at " << width << "x" << height << "; SET_TIME in "
            << (options.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") << ", " << options.bpm
            << " bpm\n";
        // The summary is empty when no sound goes into the video. The second branch names
        // --no-audio as the cause, so it is limited to video inputs where the option was really
        // given.
        if (video && !video->writer().audioSummary().empty())
            log << "render: audio " << video->writer().audioSummary() << "\n";
        else if (video && reader.kind() == InputKind::Video && !options.audio)
            log << "render: audio left out (--no-audio)\n";
        if (reader.orientation().unappliedDegrees != 0)
            log << "kx_host: warning: the clip's display matrix turns it by "
                << reader.orientation().unappliedDegrees
                << " degrees, which is not a quarter turn: the picture is rendered as stored\n";
    };

    ClipSource source(reader, options.inputPath);
    // `source`, the sinks and everything `announce` captures are locals here, so runFrames has to
    // be finished with them when it returns.
    RenderResult result = runFrames(options, width, height, source, sinks, announce, log, terminal);
    // The name is filled in for a finished video alone, so a failed render does not report an
    // encoder for a file that was not put in place.
    if (result.ok && video) result.encoder = video->writer().encoderName();
    return result;
}

}  // namespace kx
