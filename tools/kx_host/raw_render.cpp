// The raw render loop, in the order a host drives a plug-in: GET_INFO, INITIALISE_V2, the
// parameter table, INSTANTIATE_GL with the output viewport, SET_PARAMETER for the values asked
// for, then per frame SET_TIME (when the plug-in asks for it), SET_BEATINFO and PROCESS_OPENGL on
// a cleared output framebuffer; DEINSTANTIATE_GL and DEINITIALISE at the end.
#include "kx_host/raw_render.h"

#include <GL/glew.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/headless_context.h"
#include "ffgl_host/parameter_values.h"
#include "kx_host/frame_folder.h"
#include "kx_host/image.h"
#include "kx_host/png_plain.h"
#include "kx_host/progress.h"
#include "kx_host/staged_file.h"
#include "kx_host/stop_signal.h"
#include "kx_host/synthetic_clip.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// The frames going in: the synthetic clip, or raw RGBA frames read one at a time.
class FrameSource {
public:
    bool open(const RawRenderOptions& options, std::string& error) {
        synthetic_ = options.synthetic;
        fps_ = synthetic_ ? kSyntheticFps : options.fps;
        if (synthetic_) {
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
        if (!fs::is_regular_file(path, ec)) {
            error = "cannot read '" + options.inputPath +
                    "': " + (fs::exists(path, ec) ? "not a file" : "no such file");
            return false;
        }
        const uintmax_t size = fs::file_size(path, ec);
        const uintmax_t frameBytes = uintmax_t(width_) * height_ * 4;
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

    // Frame `index`, rows top first; false at a read error.
    bool read(int64_t index, Image& image) {
        if (synthetic_) {
            image = syntheticFrame(width_, height_, index);
            return true;
        }
        image = Image(width_, height_);
        file_.read(reinterpret_cast<char*>(image.rgba.data()), std::streamsize(image.rgba.size()));
        return bool(file_);
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int64_t count() const { return count_; }
    double fps() const { return fps_; }

private:
    bool synthetic_ = false;
    uint32_t width_ = 0, height_ = 0;
    int64_t count_ = 0;
    double fps_ = 30.0;
    std::ifstream file_;
};

// Everything a render holds, released in the order a host releases it.
struct Session {
    HeadlessContext context;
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

RawRenderResult failure(std::string message) {
    RawRenderResult r;
    r.error = std::move(message);
    return r;
}

RawRenderResult badArgument(std::string message) {
    RawRenderResult r = failure(std::move(message));
    r.badArgument = true;
    return r;
}

RawRenderResult stopped(int signal, int64_t done, int64_t total) {
    RawRenderResult r = failure(stopMessage(signal, done, total));
    r.stopSignal = signal;
    return r;
}

bool writeRaw(std::ofstream& out, const Image& image) {
    out.write(reinterpret_cast<const char*>(image.rgba.data()), std::streamsize(image.rgba.size()));
    return bool(out);
}

}  // namespace

RawRenderResult runRawRender(const RawRenderOptions& options, std::ostream& log, bool terminal,
                             const AskFunction& ask) {
    FrameSource source;
    std::string error;
    if (!source.open(options, error)) return failure(error);
    // Outputs that are there already are replaced only as -y, -n or the user's answer say.
    if (const std::string kept = checkOverwrite({options.rawPath, options.lastFramePath},
                                                options.pngDir, options.overwrite, ask);
        !kept.empty())
        return failure(kept);
    const uint32_t width = options.width ? options.width : source.width();
    const uint32_t height = options.height ? options.height : source.height();
    int64_t total = source.count();
    if (options.maxFrames > 0 && total > options.maxFrames) total = options.maxFrames;

    auto session = std::make_unique<Session>();
    Session& s = *session;
    if (!s.context.create(4, 1)) return failure("no OpenGL 4.1 core context: " + s.context.error());
    if (!s.host.load(options.pluginPath)) return failure(s.host.error());
    const auto record = s.host.getInfo();
    if (!record) return failure("'" + options.pluginPath + "': GET_INFO failed");
    if (record->apiMajor < 2)
        return failure("'" + options.pluginPath + "' is not an FFGL 2 plug-in (API " +
                       std::to_string(record->apiMajor) + "." + std::to_string(record->apiMinor) +
                       ")");
    if (record->type != ffgl::kEffect)
        return failure("'" + options.pluginPath + "' is a " + pluginTypeName(record->type) +
                       " plug-in; only effects take a clip");
    if (!s.host.initialise()) return failure("'" + options.pluginPath + "': INITIALISE_V2 failed");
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

    // Every output is opened or checked before the first frame, so a bad path fails at once.
    // Each is written under a temporary name and put in place when the render has finished.
    StagedFile rawFile;
    std::ofstream raw;
    if (!options.rawPath.empty()) {
        if (!rawFile.begin(options.rawPath, error)) return failure(error);
        errno = 0;
        raw.open(fs::u8path(rawFile.tempPath()), std::ios::binary | std::ios::trunc);
        if (!raw)
            return failure("cannot write '" + options.rawPath +
                           "': " + (errno ? std::strerror(errno) : "cannot create it"));
    }
    FrameFolder frames;
    if (!options.pngDir.empty() && !frames.begin(options.pngDir, error)) return failure(error);
    StagedFile lastFile;
    if (!options.lastFramePath.empty() && !lastFile.begin(options.lastFramePath, error))
        return failure(error);

    if (!s.frame.create(source.width(), source.height(), width, height))
        return failure("cannot make the host's input and output textures at " +
                       std::to_string(width) + "x" + std::to_string(height));
    s.instance = s.host.instantiateGL(s.frame.outputViewport());
    if (!s.instance)
        return failure("INSTANTIATE_GL failed at " + std::to_string(width) + "x" +
                       std::to_string(height));
    for (const auto& v : values)
        if (!s.host.setParameter(s.instance, v.index, v.value))
            return failure("SET_PARAMETER failed for '" + v.name + "' = " + v.shown);

    char rate[32];
    std::snprintf(rate, sizeof rate, "%.4g fps", source.fps());
    log << "render: " << (options.synthetic ? std::string("synthetic clip") : options.inputPath)
        << " (" << source.width() << "x" << source.height() << ", " << rate << ", " << total
        << " frames) through " << record->name << " at " << width << "x" << height
        << "; SET_TIME in " << (options.timeUnit == TimeUnit::Milliseconds ? "ms" : "s") << ", "
        << options.bpm << " bpm\n";

    RawRenderResult result;
    result.width = width;
    result.height = height;
    std::optional<Progress> progress;
    if (options.progress) progress.emplace(log, terminal, total);

    Image input, output;
    for (int64_t done = 0; done < total; ++done) {
        if (const int signal = stopSignal()) return stopped(signal, done, total);
        if (!source.read(done, input))
            return failure("frame " + std::to_string(done + 1) + ": cannot read '" +
                           options.inputPath + "'");
        flipRows(input);  // GL rows run bottom first
        if (!s.frame.uploadInput(input.rgba))
            return failure("frame " + std::to_string(done + 1) + ": input upload failed");

        const double seconds = double(done) / source.fps();
        if (caps.setTime) s.host.setTime(s.instance, hostTimeValue(seconds, options.timeUnit));
        s.host.setBeatInfo(s.instance, static_cast<float>(options.bpm),
                           barPhase(seconds, options.bpm));
        s.frame.clearOutput();
        if (!s.host.processFrame(s.instance, s.frame))
            return failure("PROCESS_OPENGL failed at frame " + std::to_string(done + 1));

        output = Image(width, height, s.frame.readOutput());
        if (!output.valid()) return failure("reading the output back failed");
        flipRows(output);

        if (raw.is_open() && !writeRaw(raw, output))
            return failure("cannot write '" + options.rawPath + "': write failed");
        if (frames.active() && !writePlainPng(frames.framePath(done), output, false, error))
            return failure(error);
        result.frames = done + 1;
        if (progress) progress->update(done + 1);
    }
    if (progress) progress->finish(result.frames);

    if (raw.is_open()) {
        raw.close();
        if (!raw) return failure("cannot write '" + options.rawPath + "': write failed");
    }
    if (lastFile.active()) {
        const std::vector<uint8_t> bytes =
            isPngPath(options.lastFramePath) ? encodePlainPng(output, false) : output.rgba;
        if (!lastFile.write(bytes.data(), bytes.size(), error)) return failure(error);
    }
    // The last moment to stop: from here the finished outputs are put in place.
    if (const int signal = stopSignal()) return stopped(signal, result.frames, total);
    if (rawFile.active()) {
        if (!rawFile.commit(error)) return failure(error);
        result.written.push_back(options.rawPath);
    }
    if (frames.active()) {
        if (!frames.commit(result.frames, error)) return failure(error);
        result.written.push_back(options.pngDir);
    }
    if (lastFile.active()) {
        if (!lastFile.commit(error)) return failure(error);
        result.written.push_back(options.lastFramePath);
    }
    session.reset();  // releases the instance and the library before reporting success
    result.ok = true;
    return result;
}

}  // namespace kx
