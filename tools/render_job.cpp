// The render loop. The plug-in is driven as a host drives it: GET_INFO, INITIALISE_V2, the
// parameter table, INSTANTIATE_GL with the output viewport, SET_PARAMETER for the values asked
// for, then per frame SET_TIME (when the plug-in asks for it), SET_BEATINFO and PROCESS_OPENGL
// on a cleared output framebuffer; DEINSTANTIATE_GL and DEINITIALISE at the end.
#include "render_job.h"

#include <GL/glew.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "contact_sheet.h"
#include "egl_context.h"
#include "ffgl_host.h"
#include "parameter_values.h"
#include "png_writer.h"
#include "progress.h"
#include "video_reader.h"
#include "video_writer.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// Hands the plug-in a cleared target each frame, as hosts do; puts back what it changed.
void clearOutput(const HostFrame& frame) {
    // Saved by query, because the plug-in's instance shares this context and may rely on its own
    // binding and clear colour.
    GLint drawFbo = 0;
    GLfloat clearColour[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.outputFramebuffer());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);  // the whole attachment: no scissor is on
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
}

// Checks that a file can be created without leaving one behind.
bool canCreateFile(const std::string& path, std::string& error) {
    std::error_code ec;
    // Noted before the probe, which itself creates the file; without it the clean-up below could
    // not tell an earlier file from the probe's.
    const bool existed = fs::exists(path, ec);
    {
        // Append mode leaves the contents of an existing file alone. The inner block closes the
        // stream before the file is removed.
        std::ofstream probe(path, std::ios::binary | std::ios::app);
        if (!probe) {
            // A bare name such as "sheet.png" has an empty parent path, so the current folder is
            // looked at instead.
            error = "cannot write '" + path + "': " +
                    (fs::is_directory(fs::path(path).parent_path().empty()
                                          ? fs::path(".")
                                          : fs::path(path).parent_path(),
                                      ec)
                         ? "permission denied or not a file"
                         : "its folder does not exist");
            return false;
        }
    }
    if (!existed) fs::remove(path, ec);
    return true;
}

// Takes a zero-based index: 0 gives frame_00001.png. Five digits are a minimum, so index 99999
// gives frame_100000.png, which no longer sorts by name after the shorter ones.
std::string frameFileName(int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05lld.png", static_cast<long long>(index + 1));
    return name;
}

// Everything a render holds, released in the order a host releases it.
struct Session {
    EglContext context;
    FfglHost host;
    // Set by runRender() after INITIALISE_V2 succeeds; it decides whether DEINITIALISE is owed.
    bool initialised = false;
    void* instance = nullptr;
    HostFrame frame;

    // Frees whatever had been made, so runRender() can return at any step. The instance and the
    // frame need the context current; the library must stay loaded until DEINITIALISE has
    // returned, because that call runs its code. The context goes last.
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

// Scales the colours by alpha in place, rounded to the nearest step, and leaves alpha as it is.
// Colour 200 with alpha 128 gives (25600 + 127) / 255 = 100; alpha 255 changes nothing and alpha 0
// gives 0.
void premultiply(Image& picture) {
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        const unsigned a = picture.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgba[i + c] = static_cast<uint8_t>((picture.rgba[i + c] * a + 127) / 255);
    }
}

// Checks everything it can first (clip, plug-in, parameters, outputs), then runs one frame at a
// time from decoder to writers. Each failure is an early return with its reason; the session's
// destructor then takes down what was started.
RenderResult runRender(const RenderOptions& options, std::ostream& log, bool terminal) {
    // The clip first: a wrong input is the most common mistake and costs nothing to find.
    VideoReader reader;
    if (!reader.open(options.inputPath, options.sequenceFps)) return failure(reader.error());
    // Zero means the clip's own size, for each side apart: width 0 with height 720 on a 1920x1080
    // clip gives 1920x720.
    const uint32_t width = options.width ? options.width : reader.width();
    const uint32_t height = options.height ? options.height : reader.height();
    if (width > kMaxSide || height > kMaxSide)
        return failure("the clip is " + std::to_string(width) + "x" + std::to_string(height) +
                       ", larger than " + std::to_string(kMaxSide) + " a side: give --size");
    // A negative count means the length is unknown. With a limit of 100, a clip of 300 frames or
    // of unknown length gives 100, and one of 50 stays at 50.
    int64_t total = reader.frameCount();
    if (options.maxFrames > 0 && (total < 0 || total > options.maxFrames))
        total = options.maxFrames;

    // On the heap so that it can be released before the function reports success.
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
    // Read once, since it decides at each frame whether SET_TIME is sent.
    const PluginCaps caps = s.host.getCaps();

    // Parameters by name, checked against the plug-in's own table before any work.
    const std::vector<ParameterInfo> table = s.host.describeParameters();
    std::vector<ResolvedParameter> values;
    // Kept in the order given, so when one parameter is named twice the later value is sent last.
    for (const auto& assignment : options.parameters) {
        const ParameterResolution r = resolveParameter(table, assignment.name, assignment.value);
        if (!r.ok) return failure(r.error);
        values.push_back(r.parameter);
    }

    // Every output is checked before the first frame, so a bad path fails at once.
    std::unique_ptr<VideoWriter> video;
    if (!options.videoPath.empty()) {
        video = std::make_unique<VideoWriter>();
        if (!video->open({options.videoPath, width, height, reader.frameRate(), options.crf}))
            return failure(video->error());
        if (!video->warning().empty()) log << "kx_host: warning: " << video->warning() << "\n";
    }
    if (!options.pngDir.empty()) {
        // A folder that already exists is not an error here. When no error code is set but the
        // path is still no folder, the message says so itself.
        std::error_code ec;
        fs::create_directories(options.pngDir, ec);
        if (ec || !fs::is_directory(options.pngDir, ec))
            return failure("cannot write to the folder '" + options.pngDir +
                           "': " + (ec ? ec.message() : "not a folder"));
    }
    std::optional<ContactSheet> sheet;
    if (!options.contactSheetPath.empty()) {
        std::string error;
        // The sheet is written after the last frame, so without this probe a bad path would show
        // only when the whole render is done.
        if (!canCreateFile(options.contactSheetPath, error)) return failure(error);
        // An unknown length shows the first frames.
        const int64_t expected =
            total > 0 ? total : int64_t(options.sheetColumns) * options.sheetRows;
        sheet.emplace(options.sheetColumns, options.sheetRows, expected, width, height);
    }

    // The input has the clip's size and the output the size asked for; any scaling between them is
    // the plug-in's.
    if (!s.frame.create(reader.width(), reader.height(), width, height))
        return failure("cannot make the host's input and output textures at " +
                       std::to_string(width) + "x" + std::to_string(height));
    s.instance = s.host.instantiateGL(s.frame.outputViewport());
    if (!s.instance)
        return failure("INSTANTIATE_GL failed at " + std::to_string(width) + "x" +
                       std::to_string(height));
    // Sent before the first frame, so that the whole render uses the values asked for.
    for (const auto& v : values)
        if (!s.host.setParameter(s.instance, v.index, v.value))
            return failure("SET_PARAMETER failed for '" + v.name + "' = " + v.shown);

    char rate[32];
    // Four significant digits: 30000/1001 shows as 29.97, and 25 as 25.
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
    // A negative limit means no limit. A limit of 0 skips the loop and ends in the "gave no frame"
    // failure.
    while (options.maxFrames < 0 || done < options.maxFrames) {
        // False stands for both the end of the clip and a decoding error; only the error text
        // tells them apart.
        if (!reader.next(decoded)) {
            if (!reader.error().empty())
                return failure("frame " + std::to_string(done + 1) + ": " + reader.error());
            break;
        }
        if (decoded.hasAlpha) premultiply(decoded.image);
        flipRows(decoded.image);  // GL rows run bottom first
        if (!s.frame.uploadInput(decoded.image.rgba))
            return failure("frame " + std::to_string(done + 1) + ": input upload failed");

        // The time comes from the decoded frame and not from a count, so uneven spacing in the
        // clip reaches the plug-in.
        if (caps.setTime)
            s.host.setTime(s.instance, hostTimeValue(decoded.seconds, options.timeUnit));
        s.host.setBeatInfo(s.instance, static_cast<float>(options.bpm),
                           barPhase(decoded.seconds, options.bpm));
        clearOutput(s.frame);
        if (!s.host.processFrame(s.instance, s.frame))
            return failure("PROCESS_OPENGL failed at frame " + std::to_string(done + 1));

        // Declared outside the loop because the contact sheet needs the last picture after it
        // ends.
        output = Image(width, height, s.frame.readOutput());
        if (!output.valid()) return failure("reading the output back failed");
        // Back to top row first, the order writePng() expects.
        flipRows(output);

        if (video && !video->write(output)) return failure(video->error());
        if (!options.pngDir.empty()) {
            std::string error;
            const std::string path = (fs::path(options.pngDir) / frameFileName(done)).string();
            if (!writePng(path, output, PngChannels::RgbOverBlack, error)) return failure(error);
        }
        // Gets the zero-based index, before the count goes up; the progress line below gets the
        // number of frames finished.
        if (sheet) sheet->offer(done, output);
        ++done;
        if (progress) progress->update(done);
    }
    if (progress) progress->finish(done);
    // Must come before the outputs are finished: it also guarantees that done - 1 below is a real
    // index.
    if (done == 0) return failure("'" + options.inputPath + "' gave no frame");

    if (video) {
        // The file is listed as written only after the writer has closed it without error.
        if (!video->finish()) return failure(video->error());
        result.encoder = video->encoderName();
        result.written.push_back(options.videoPath);
    }
    if (!options.pngDir.empty()) result.written.push_back(options.pngDir);
    if (sheet) {
        // Passes the final frame and its index, such as 299 after 300 frames, since the length may
        // have been unknown or wrong until now.
        sheet->finish(done - 1, output);
        std::string error;
        if (!writePng(options.contactSheetPath, sheet->compose(), PngChannels::RgbOverBlack, error))
            return failure(error);
        result.written.push_back(options.contactSheetPath);
    }
    // `s` refers into this object and must not be used after this line.
    session.reset();  // releases the instance and the library before reporting success
    result.ok = true;
    result.frames = done;
    return result;
}

}  // namespace kx
