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
#include "kx_host/input_guard.h"
#include "kx_host/png_writer.h"
#include "kx_host/progress.h"
#include "kx_host/staged_file.h"
#include "kx_host/video_reader.h"
#include "kx_host/video_writer.h"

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

std::string frameFileName(int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05lld.png", static_cast<long long>(index + 1));
    return name;
}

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

}  // namespace

void premultiply(Image& picture) {
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const unsigned a = picture.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgba[i + c] = premultipliedChannel(picture.rgba[i + c], a);
    }
}

RenderResult runRender(const RenderOptions& options, std::ostream& log, bool terminal) {
    // Before anything is opened: no output may write over the input.
    if (const std::string clash = outputClashWithInput(options); !clash.empty())
        return failure(clash);

    // The clip first: a wrong input is the most common mistake and costs nothing to find.
    VideoReader reader;
    if (!reader.open(options.inputPath, options.sequenceFps)) return failure(reader.error());
    const uint32_t width = options.width ? options.width : reader.width();
    const uint32_t height = options.height ? options.height : reader.height();
    const int64_t announced = reader.frameCount();
    int64_t total = announced;
    if (options.maxFrames > 0 && (total < 0 || total > options.maxFrames))
        total = options.maxFrames;

    auto session = std::make_unique<Session>();
    Session& s = *session;
    if (!s.context.create(4, 1)) return failure("no OpenGL 4.1 core context: " + s.context.error());
    if (const std::string limit = sizeBeyondLimits(reader.width(), reader.height(), width, height,
                                                   "give a smaller --size");
        !limit.empty())
        return failure(limit);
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
        if (!r.ok) return failure(r.error);
        values.push_back(r.parameter);
    }

    // Every output is checked before the first frame, so a bad path fails at once. Files are
    // written under temporary names and put in place only when the render has finished.
    std::unique_ptr<VideoWriter> video;
    if (!options.videoPath.empty()) {
        video = std::make_unique<VideoWriter>();
        if (!video->open({options.videoPath, width, height, reader.frameRate(), options.crf}))
            return failure(video->error());
        if (!video->warning().empty()) log << "kx_host: warning: " << video->warning() << "\n";
    }
    if (!options.pngDir.empty()) {
        std::error_code ec;
        fs::create_directories(options.pngDir, ec);
        if (ec || !fs::is_directory(options.pngDir, ec))
            return failure("cannot write to the folder '" + options.pngDir +
                           "': " + (ec ? ec.message() : "not a folder"));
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
        << (total > 0 ? ", " + std::to_string(total) + " frames" : std::string()) << ") through "
        << record->name << " at " << width << "x" << height << "; SET_TIME in "
        << (options.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") << ", " << options.bpm
        << " bpm\n";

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
    while (options.maxFrames < 0 || done < options.maxFrames) {
        if (!reader.next(decoded)) {
            if (!reader.error().empty()) {
                // A video that breaks off (a truncated or damaged file) keeps what arrived.
                if (reader.kind() != InputKind::Video || done == 0)
                    return failure("frame " + std::to_string(done + 1) + ": " + reader.error());
                endedBy = reader.error();
            }
            break;
        }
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

        if (video && !video->write(output)) return failure(video->error());
        if (!options.pngDir.empty()) {
            std::string error;
            const std::string path = (fs::path(options.pngDir) / frameFileName(done)).string();
            if (!writePng(path, output, PngChannels::RgbOverBlack, error)) return failure(error);
        }
        if (sheet) sheet->offer(done, output);
        ++done;
        if (progress) progress->update(done);
    }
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
    if (video && !video->finish()) return failure(video->error());
    if (sheet) {
        sheet->finish(done - 1, output);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!encodePng(sheet->compose(), PngChannels::RgbOverBlack, bytes, error))
            return failure("cannot write '" + options.contactSheetPath + "': " + error);
        if (!sheetFile.write(bytes.data(), bytes.size(), error)) return failure(error);
    }
    if (video) {
        if (!video->commit()) return failure(video->error());
        result.encoder = video->encoderName();
        result.written.push_back(options.videoPath);
    }
    if (!options.pngDir.empty()) result.written.push_back(options.pngDir);
    if (sheet) {
        std::string error;
        if (!sheetFile.commit(error)) return failure(error);
        result.written.push_back(options.contactSheetPath);
    }
    session.reset();  // releases the instance and the library before reporting success
    result.ok = true;
    result.frames = done;
    return result;
}

}  // namespace kx
