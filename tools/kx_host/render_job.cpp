// The render loop. The plug-in is driven as a host drives it: GET_INFO, INITIALISE_V2, the
// parameter table, INSTANTIATE_GL with the output viewport, SET_PARAMETER for the values asked
// for, then per frame SET_TIME (when the plug-in asks for it), SET_BEATINFO and PROCESS_OPENGL
// on a cleared output framebuffer; DEINSTANTIATE_GL and DEINITIALISE at the end.
#include "kx_host/render_job.h"

#include <GL/glew.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "ffgl_host/egl_context.h"
#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/gl_limits.h"
#include "ffgl_host/parameter_values.h"
#include "ffgl_host/pixels.h"
#include "kx_host/contact_sheet.h"
#include "kx_host/frame_folder.h"
#include "kx_host/input_guard.h"
#include "kx_host/png_writer.h"
#include "kx_host/progress.h"
#include "kx_host/staged_file.h"
#include "kx_host/stop_signal.h"
#include "kx_host/video_reader.h"
#include "kx_host/video_writer.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace kx {

namespace fs = std::filesystem;

namespace {

// What the plug-in sends through SetLogCallback, its last lines kept for error messages. The
// callback carries no context pointer, so the record is process-wide; one render runs at a time.
class PluginLog {
public:
    static PluginLog& instance() {
        static PluginLog log;
        return log;
    }
    static void FFGL_CALL collect(char* text) {
        if (!text) return;
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        PluginLog& log = instance();
        std::lock_guard<std::mutex> lock(log.mutex_);
        log.lines_.push_back(line);
        if (log.lines_.size() > kKeptLines) log.lines_.pop_front();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // "the plug-in logged: ..." with its last lines on one line, or that it logged nothing.
    std::string summary() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.empty()) return "the plug-in logged nothing";
        std::string text;
        for (size_t i = lines_.size() > 3 ? lines_.size() - 3 : 0; i < lines_.size(); ++i)
            text += (text.empty() ? "" : " | ") + lines_[i];
        return "the plug-in logged: " + text;
    }

private:
    static constexpr size_t kKeptLines = 16;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

// Everything a render holds, released in the order a host releases it.
struct Session {
    EglContext context;
    FfglHost host;
    bool initialised = false;
    void* instance = nullptr;
    HostFrame frame;

    ~Session() {
        if (context.valid()) {
            context.makeCurrent();
            if (instance) host.deinstantiateGL(instance);
            frame.release();
        }
        if (initialised) host.deinitialise();
        host.unload();
        context.destroy();
    }
};

RenderResult failure(std::string message) {
    RenderResult r;
    r.error = std::move(message);
    return r;
}

// A mistake in the command line: exit status 2.
RenderResult badArgument(std::string message) {
    RenderResult r = failure(std::move(message));
    r.badArgument = true;
    return r;
}

RenderResult stopped(int signal, int64_t done, int64_t total) {
    RenderResult r = failure(stopMessage(signal, done, total));
    r.stopSignal = signal;
    return r;
}

// The output's sample aspect ratio. At the clip's size it is the clip's; at another --size a
// clip of non-square pixels keeps its shape on screen, as FFmpeg's scaler does, and square
// pixels stay square.
Rational outputSampleAspect(Rational clip, uint32_t clipWidth, uint32_t clipHeight, uint32_t width,
                            uint32_t height) {
    if (clip.num <= 0 || clip.den <= 0 || clip.num == clip.den) return {1, 1};
    if (width == clipWidth && height == clipHeight) return clip;
    AVRational sar{};
    av_reduce(&sar.num, &sar.den, int64_t(clip.num) * clipWidth * height,
              int64_t(clip.den) * clipHeight * width, 1 << 16);
    return {sar.num, sar.den};
}

}  // namespace

void premultiply(Image& picture) {
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const unsigned a = picture.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgba[i + c] = premultipliedChannel(picture.rgba[i + c], a);
    }
}

RenderResult runRender(const RenderOptions& options, std::ostream& log, bool terminal,
                       const AskFunction& ask) {
    // Before anything is opened: no output may write over the input or another output.
    if (const std::string clash = outputClashWithInput(options); !clash.empty())
        return badArgument(clash);
    if (!options.videoPath.empty()) {
        if (!knownVideoContainer(options.videoPath))
            return badArgument("cannot write '" + options.videoPath +
                               "': unknown video container, name the file .mp4, .mov or .mkv");
        if (options.keepAlpha)
            if (const std::string refused = alphaRefusal(options.videoPath); !refused.empty())
                return badArgument(refused);
    } else if (options.keepAlpha) {
        return badArgument("--keep-alpha is for -o; PNG frames keep the input's alpha anyway");
    }

    // The clip first: a wrong input is the most common mistake and costs nothing to find.
    VideoReader reader;
    if (!reader.open(options.inputPath, options.sequenceFps, options.startNumber))
        return failure(reader.error());
    if (reader.kind() == InputKind::Video && options.fpsGiven)
        return badArgument("--fps sets the rate of an image sequence; the video '" +
                           options.inputPath + "' keeps its own frame times");
    if (reader.kind() != InputKind::Pattern && options.startNumber >= 0)
        return badArgument(
            "--start-number is for an image sequence given as a printf pattern "
            "(frames/%04d.png)");
    const uint32_t width = options.width ? options.width : reader.width();
    const uint32_t height = options.height ? options.height : reader.height();
    const int64_t announced = reader.frameCount();
    int64_t total = announced;
    if (options.maxFrames > 0 && (total < 0 || total > options.maxFrames))
        total = options.maxFrames;

    // Outputs that are there already are replaced only as -y, -n or the user's answer say.
    if (const std::string kept = checkOverwrite({options.videoPath, options.contactSheetPath},
                                                options.pngDir, options.overwrite, ask);
        !kept.empty())
        return failure(kept);
    if (const int signal = stopSignal()) return stopped(signal, 0, total);

    auto session = std::make_unique<Session>();
    Session& s = *session;
    if (!s.context.create(4, 1)) return failure("no OpenGL 4.1 core context: " + s.context.error());
    if (const std::string limit = sizeBeyondLimits(reader.width(), reader.height(), width, height,
                                                   "give a smaller --size");
        !limit.empty())
        return options.width && limit.find("--size") != std::string::npos ? badArgument(limit)
                                                                          : failure(limit);
    if (!s.host.load(options.pluginPath)) return failure(s.host.error());
    PluginLog::instance().clear();
    s.host.setLogCallback(&PluginLog::collect);
    const auto record = s.host.getInfo();
    if (!record) return failure("'" + options.pluginPath + "': GET_INFO failed");
    if (record->apiMajor < 2)
        return failure("'" + options.pluginPath + "' is not an FFGL 2 plug-in (API " +
                       std::to_string(record->apiMajor) + "." + std::to_string(record->apiMinor) +
                       ")");
    if (record->type != ffgl::kEffect)
        return failure("'" + options.pluginPath + "' is a " + pluginTypeName(record->type) +
                       " plug-in; only effects take a clip");
    if (!s.host.initialise())
        return failure("'" + options.pluginPath + "': INITIALISE_V2 failed; " +
                       PluginLog::instance().summary());
    s.initialised = true;
    const PluginCaps caps = s.host.getCaps();

    // Parameters by name, checked against the plug-in's own table before any work.
    const std::vector<ParameterInfo> table = s.host.describeParameters();
    std::vector<ResolvedParameter> values;
    for (const auto& assignment : options.parameters) {
        const ParameterResolution r = resolveParameter(table, assignment.name, assignment.value);
        if (!r.ok) return badArgument(r.error);
        values.push_back(r.parameter);
    }

    // Every output is checked before the first frame, so a bad path fails at once. Files are
    // written under temporary names and put in place only when the render has finished.
    std::unique_ptr<VideoWriter> video;
    if (!options.videoPath.empty()) {
        VideoSettings settings;
        settings.path = options.videoPath;
        settings.width = width;
        settings.height = height;
        settings.frameRate = reader.frameRate();
        settings.timeBase = reader.timeBase();
        settings.sampleAspect = outputSampleAspect(reader.sampleAspect(), reader.width(),
                                                   reader.height(), width, height);
        settings.crf = options.crf;
        settings.keepAlpha = options.keepAlpha;
        if (options.audio && reader.kind() == InputKind::Video) {
            settings.audioInput = options.inputPath;
            settings.audioFormat = reader.formatName();
            settings.audioStartSeconds = reader.startSeconds();
        }
        video = std::make_unique<VideoWriter>();
        if (!video->open(settings)) return failure(video->error());
        if (!video->warning().empty()) log << "kx_host: warning: " << video->warning() << "\n";
    }
    FrameFolder frames;
    if (!options.pngDir.empty()) {
        std::string error;
        if (!frames.begin(options.pngDir, error)) return failure(error);
    }
    std::optional<ContactSheet> sheet;
    StagedFile sheetFile;
    if (!options.contactSheetPath.empty()) {
        std::string error;
        if (!sheetFile.begin(options.contactSheetPath, error)) return failure(error);
        // An unknown length shows the first frames.
        const int64_t expected =
            total > 0 ? total : int64_t(options.sheetColumns) * options.sheetRows;
        sheet.emplace(options.sheetColumns, options.sheetRows, expected, width, height);
    }

    if (!s.frame.create(reader.width(), reader.height(), width, height))
        return failure("cannot make the host's output texture and framebuffer at " +
                       sizeText(width, height));
    // GL may refuse a texture it has no memory for: each is checked for the size it got.
    GLint inputW = 0, inputH = 0, outputW = 0, outputH = 0;
    textureSize(s.frame.inputTexture(), inputW, inputH);
    textureSize(s.frame.outputTexture(), outputW, outputH);
    if (uint32_t(inputW) != reader.width() || uint32_t(inputH) != reader.height())
        return failure("cannot make the host's input texture at " +
                       sizeText(reader.width(), reader.height()) + " (out of graphics memory?)");
    if (uint32_t(outputW) != width || uint32_t(outputH) != height)
        return failure("cannot make the host's output texture at " + sizeText(width, height) +
                       " (out of graphics memory?)");
    s.instance = s.host.instantiateGL(s.frame.outputViewport());
    if (!s.instance)
        return failure("INSTANTIATE_GL failed at " + sizeText(width, height) + "; " +
                       PluginLog::instance().summary());
    for (const auto& v : values)
        if (!s.host.setParameter(s.instance, v.index, v.value))
            return failure("SET_PARAMETER failed for '" + v.name + "' = " + v.shown + "; " +
                           PluginLog::instance().summary());

    char rate[32];
    std::snprintf(rate, sizeof rate, "%.4g fps", reader.frameRate().value());
    log << "render: " << options.inputPath << " (" << reader.codecName() << " " << reader.width()
        << "x" << reader.height() << ", " << rate
        << (total > 0 ? ", " + std::to_string(total) + " frames" : std::string())
        << (reader.orientation().identity() ? std::string()
                                            : ", " + reader.orientation().describe())
        << ") through " << record->name << " at " << width << "x" << height << "; SET_TIME in "
        << (options.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") << ", " << options.bpm
        << " bpm\n";
    if (video && !video->audioSummary().empty())
        log << "render: audio " << video->audioSummary() << "\n";
    else if (video && reader.kind() == InputKind::Video && !options.audio)
        log << "render: audio left out (--no-audio)\n";
    if (reader.orientation().unappliedDegrees != 0)
        log << "kx_host: warning: the clip's display matrix turns it by "
            << reader.orientation().unappliedDegrees
            << " degrees, which is not a quarter turn: the picture is rendered as stored\n";

    RenderResult result;
    result.width = width;
    result.height = height;
    std::optional<Progress> progress;
    if (options.progress) progress.emplace(log, terminal, total);

    DecodedFrame decoded;
    Image output;
    int64_t done = 0;
    std::string endedBy;  // why a video stopped before its end, when it did
    auto frameFailure = [&](const char* call) {
        return failure("frame " + std::to_string(done + 1) + ": " + call + " failed; " +
                       PluginLog::instance().summary());
    };
    bool pngAlpha = false;  // PNG frames keep the input's alpha
    auto warn = [&] {
        for (const std::string& warning : reader.takeWarnings()) {
            if (progress) progress->endLine();
            log << "kx_host: warning: " << warning << "\n";
        }
    };
    while (options.maxFrames < 0 || done < options.maxFrames) {
        if (const int signal = stopSignal()) return stopped(signal, done, total);
        warn();
        if (!reader.next(decoded)) {
            if (!reader.error().empty()) {
                // A video that breaks off (a truncated or damaged file) keeps what arrived.
                if (reader.kind() != InputKind::Video || done == 0)
                    return failure("frame " + std::to_string(done + 1) + ": " + reader.error());
                endedBy = reader.error();
            }
            break;
        }
        if (done == 0) pngAlpha = decoded.hasAlpha;
        if (decoded.hasAlpha) premultiply(decoded.image);
        flipRows(decoded.image);  // GL rows run bottom first
        if (!s.frame.uploadInput(decoded.image.rgba))
            return failure("frame " + std::to_string(done + 1) + ": input upload failed");

        if (caps.setTime &&
            !s.host.setTime(s.instance, hostTimeValue(decoded.seconds, options.timeUnit)))
            return frameFailure("SET_TIME");
        if (!s.host.setBeatInfo(s.instance, static_cast<float>(options.bpm),
                                barPhase(decoded.seconds, options.bpm)))
            return frameFailure("SET_BEATINFO");
        s.frame.clearOutput();
        if (!s.host.processFrame(s.instance, s.frame)) return frameFailure("PROCESS_OPENGL");

        output = Image(width, height, s.frame.readOutput());
        if (!output.valid()) return failure("reading the output back failed");
        flipRows(output);

        if (video && !video->write(output, decoded.pts, decoded.duration))
            return failure(video->error());
        if (frames.active()) {
            std::string error;
            const bool written =
                pngAlpha
                    ? writePng(frames.framePath(done), unpremultiplied(output), PngChannels::Rgba,
                               error)
                    : writePng(frames.framePath(done), output, PngChannels::RgbOverBlack, error);
            if (!written) return failure(error);
        }
        if (sheet) sheet->offer(done, output);
        ++done;
        if (progress) progress->update(done);
    }
    warn();
    if (progress) progress->finish(done);
    if (done == 0) return failure("'" + options.inputPath + "' gave no frame");
    const bool stoppedByFrames = options.maxFrames > 0 && done >= options.maxFrames;
    if (reader.kind() == InputKind::Video && !stoppedByFrames &&
        (!endedBy.empty() || (announced > 0 && done < announced))) {
        log << "kx_host: warning: the clip ended after " << done << " frame"
            << (done == 1 ? "" : "s");
        if (announced > 0) log << " of the " << announced << " its container announced";
        if (!endedBy.empty()) log << " (" << endedBy << ")";
        log << "; the output holds the " << done << " that arrived\n";
    }

    // Everything is complete under its temporary name before anything replaces a target.
    // A clip rendered to its end keeps its length; one cut short ends after its last frame.
    const bool wholeClip =
        !stoppedByFrames && endedBy.empty() && (announced <= 0 || done >= announced);
    if (video && !video->finish(wholeClip ? reader.endPts() : -1)) return failure(video->error());
    if (sheet) {
        sheet->finish(done - 1, output);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!encodePng(sheet->compose(), PngChannels::RgbOverBlack, bytes, error))
            return failure("cannot write '" + options.contactSheetPath + "': " + error);
        if (!sheetFile.write(bytes.data(), bytes.size(), error)) return failure(error);
    }
    // The last moment to stop: from here the finished outputs are put in place.
    if (const int signal = stopSignal()) return stopped(signal, done, total);
    if (video) {
        if (!video->commit()) return failure(video->error());
        result.encoder = video->encoderName();
        result.written.push_back(options.videoPath);
    }
    if (sheet) {
        std::string error;
        if (!sheetFile.commit(error)) return failure(error);
        result.written.push_back(options.contactSheetPath);
    }
    if (frames.active()) {
        std::string error;
        if (!frames.commit(done, error)) return failure(error);
        result.written.push_back(options.pngDir);
    }
    session.reset();  // releases the instance and the library before reporting success
    result.ok = true;
    result.frames = done;
    return result;
}

}  // namespace kx
