// The render loop both renderers share: frames from a source go through the plug-in, one
// PluginInstance on a headless GL context of its own, into the sinks, as a host drives an effect:
//   the context; the plug-in loaded, its record checked, INITIALISE_V2, the parameters by name;
//   the sinks opened; the host's frame and INSTANTIATE_GL at the output size; SET_PARAMETER;
//   per frame: read, upload, SET_TIME, SET_BEATINFO, PROCESS_OPENGL, read back, every sink;
//   the sinks finished, then put in place; DEINSTANTIATE_GL, DEINITIALISE.
// Nothing is put in place unless every frame and every sink succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "kx_host/image.h"
#include "kx_host/render_options.h"

namespace kx {

struct RenderResult {
    bool ok = false;
    std::string error;         // one line when !ok
    bool badArgument = false;  // the error is in the command line (exit status 2)
    int stopSignal = 0;        // a signal stopped the render (SIGINT, SIGTERM)
    int64_t frames = 0;
    uint32_t width = 0, height = 0;    // the output viewport
    std::string encoder;               // the video encoder used, when a video was written
    std::vector<std::string> written;  // the files and folders made, for the summary
};

// One frame as a source hands it over.
struct SourceFrame {
    Image image;            // premultiplied, rows top first, at the source's size
    double seconds = 0;     // its time in the clip
    int64_t pts = 0;        // its time stamp and duration in the source's time base
    int64_t duration = 0;
    bool hasAlpha = false;  // the source's pictures carry alpha of their own
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    // Frames expected, -1 when unknown.
    virtual int64_t count() const = 0;
    // The next frame; false at the end, with error() set when a frame could not be read.
    virtual bool next(SourceFrame& frame) = 0;
    virtual std::string error() const = 0;
    // Lines to show as warnings now (a damaged frame skipped, a guess made).
    virtual std::vector<std::string> takeWarnings() { return {}; }
    // After the last frame: says on `log` how the input ended when that needs saying, and
    // whether the whole input went through (`stoppedByFrames`: --frames ended the render).
    virtual bool endedWhole(int64_t frames, bool stoppedByFrames, std::ostream& log) {
        (void)frames;
        (void)stoppedByFrames;
        (void)log;
        return true;
    }
    // How messages name the input.
    virtual std::string name() const = 0;
};

// An output. Each step returns one line on failure and empty on success.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before the first frame, so that a bad path fails at once; warnings go to `log`.
    virtual std::string open(std::ostream& log) = 0;
    // Output frame `index` (0 first), straight from the plug-in: premultiplied, rows top first.
    virtual std::string write(int64_t index, const Image& output, const SourceFrame& input) = 0;
    // After the last frame: everything complete under temporary names.
    virtual std::string finish(int64_t frames, const Image& last, bool wholeInput) = 0;
    // Puts the output in place; adds what was written to `written`.
    virtual std::string commit(int64_t frames, std::vector<std::string>& written) = 0;
};

// The sinks in the order they are opened, written, finished (`sinks`) and put in place
// (`commitOrder`, the same sinks; empty: the same order).
struct SinkList {
    std::vector<FrameSink*> sinks;
    std::vector<FrameSink*> commitOrder;
};

// The frames a render goes through: the source's count, cut to --frames (-1: unknown).
int64_t framesToRender(int64_t count, int64_t maxFrames);

// Called once the instance is made, before the first frame: the "render: ..." lines.
using Announce = std::function<void(const PluginRecord& record, int64_t total)>;

// `options` are what both renderers take (the plug-in, its parameters, --size, --frames, the
// clock, progress); `width` x `height` is the output viewport they came to.
RenderResult runFrames(const SharedRenderOptions& options, uint32_t width, uint32_t height,
                       FrameSource& source, const SinkList& sinks, const Announce& announce,
                       std::ostream& log, bool terminal);

// Failures as RenderResult.
RenderResult renderFailure(std::string message);
RenderResult renderRefusal(std::string message);  // the command line's fault: exit status 2
RenderResult renderStopped(int signal, int64_t done, int64_t total);

}  // namespace kx
