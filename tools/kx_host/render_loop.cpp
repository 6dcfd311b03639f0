// The shared render loop. Every step that can fail returns at once with its message; what was
// made is released on the way out in the host's order (the instance, the host's frame, the
// library, the context), and the sinks drop their temporary files.
#include "kx_host/render_loop.h"

#include <GL/glew.h>

#include <memory>
#include <optional>
#include <ostream>

#include "ffgl_host/gl_limits.h"
#include "ffgl_host/headless_context.h"
#include "ffgl_host/host_session.h"
#include "kx_host/progress.h"
#include "kx_host/render_state.h"
#include "kx_host/stop_signal.h"

namespace kx {

namespace {

// Everything the loop holds of GL and the plug-in, released in the order a host releases it.
struct HostedEffect {
    HeadlessContext context;
    PluginSession plugin;
    PluginInstance instance{plugin};
    HostFrame frame;

    ~HostedEffect() {
        if (context.valid()) {
            context.makeCurrent();
            instance.release();
            frame.release();
        }
        plugin.release();
        context.destroy();
    }
};

RenderResult fromStatus(const HostStatus& status) {
    return status.badArgument ? renderRefusal(status.error) : renderFailure(status.error);
}

}  // namespace

RenderResult renderFailure(std::string message) {
    RenderResult r;
    r.error = std::move(message);
    return r;
}

RenderResult renderRefusal(std::string message) {
    RenderResult r = renderFailure(std::move(message));
    r.badArgument = true;
    return r;
}

RenderResult renderStopped(int signal, int64_t done, int64_t total) {
    RenderResult r = renderFailure(stopMessage(signal, done, total));
    r.stopSignal = signal;
    return r;
}

int64_t framesToRender(int64_t count, int64_t maxFrames) {
    if (maxFrames > 0 && (count < 0 || count > maxFrames)) return maxFrames;
    return count;
}

RenderResult runFrames(const SharedRenderOptions& options, uint32_t width, uint32_t height,
                       FrameSource& source, const SinkList& list, const Announce& announce,
                       std::ostream& log, bool terminal) {
    const int64_t total = framesToRender(source.count(), options.maxFrames);
    if (const int signal = stopSignal()) return renderStopped(signal, 0, total);
    // Until every output is in place, a plug-in whose instance ends sees a render that did not
    // finish.
    markRenderRunning();

    auto hosted = std::make_unique<HostedEffect>();
    HostedEffect& h = *hosted;
    if (!h.context.create(4, 1))
        return renderFailure("no OpenGL 4.1 core context: " + h.context.error());
    if (const std::string limit = sizeBeyondLimits(source.width(), source.height(), width, height,
                                                   "give a smaller --size");
        !limit.empty())
        return options.width != 0 && limit.find("--size") != std::string::npos
                   ? renderRefusal(limit)
                   : renderFailure(limit);

    // The plug-in, and the parameters by name checked against its own table before any work.
    // Every frame written is the effect's: its programs are built before the first.
    askForProgramsBeforeFirstFrame();
    PluginSession& plugin = h.plugin;
    if (HostStatus s = plugin.load(options.pluginPath); !s.ok()) return fromStatus(s);
    if (HostStatus s = plugin.readRecord(); !s.ok()) return fromStatus(s);
    if (HostStatus s = plugin.requireEffect(); !s.ok()) return fromStatus(s);
    if (HostStatus s = plugin.initialise(); !s.ok()) return fromStatus(s);
    (void)plugin.caps();  // asked once, as a host asks, before the parameter table
    std::vector<ResolvedParameter> values;
    for (const auto& assignment : options.parameters) {
        ResolvedParameter value;
        if (const HostStatus s = plugin.resolve(assignment.name, assignment.value, value); !s.ok())
            return fromStatus(s);
        values.push_back(value);
    }

    // Every output is checked before the first frame, so a bad path fails at once.
    for (FrameSink* sink : list.sinks)
        if (const std::string error = sink->open(log); !error.empty()) return renderFailure(error);

    if (!h.frame.create(source.width(), source.height(), width, height))
        return renderFailure("cannot make the host's output texture and framebuffer at " +
                             sizeText(width, height));
    // GL may refuse a texture it has no memory for: each is checked for the size it got.
    GLint inputW = 0, inputH = 0, outputW = 0, outputH = 0;
    textureSize(h.frame.inputTexture(), inputW, inputH);
    textureSize(h.frame.outputTexture(), outputW, outputH);
    if (uint32_t(inputW) != source.width() || uint32_t(inputH) != source.height())
        return renderFailure("cannot make the host's input texture at " +
                             sizeText(source.width(), source.height()) +
                             " (out of graphics memory?)");
    if (uint32_t(outputW) != width || uint32_t(outputH) != height)
        return renderFailure("cannot make the host's output texture at " + sizeText(width, height) +
                             " (out of graphics memory?)");
    if (const HostStatus s = h.instance.instantiate(h.frame.outputViewport()); !s.ok())
        return fromStatus(s);
    for (const auto& v : values)
        if (const HostStatus s = h.instance.setParameter(v); !s.ok()) return fromStatus(s);

    if (announce) announce(plugin.record(), total);
    RenderResult result;
    result.width = width;
    result.height = height;
    std::optional<Progress> progress;
    if (options.progress) progress.emplace(log, terminal, total);

    SourceFrame input;
    Image output;
    int64_t done = 0;
    auto warn = [&] {
        for (const std::string& warning : source.takeWarnings()) {
            if (progress) progress->endLine();
            log << "kx_host: warning: " << warning << "\n";
        }
    };
    while (options.maxFrames < 0 || done < options.maxFrames) {
        if (const int signal = stopSignal()) return renderStopped(signal, done, total);
        warn();
        const std::string frame = "frame " + std::to_string(done + 1) + ": ";
        if (!source.next(input)) {
            if (!source.error().empty()) return renderFailure(frame + source.error());
            break;
        }
        flipRows(input.image);  // GL rows run bottom first
        if (!h.frame.uploadInput(input.image.rgba))
            return renderFailure(frame + "input upload failed");

        FrameTime time;
        time.hostTime = hostTimeValue(input.seconds, options.timeUnit);
        time.beat = true;
        time.bpm = static_cast<float>(options.bpm);
        time.barPhase = barPhase(input.seconds, options.bpm);
        if (const HostStatus s = h.instance.renderFrame(h.frame, time); !s.ok())
            return renderFailure(frame + s.error);

        output = Image(width, height, h.frame.readOutput());
        if (!output.valid()) return renderFailure("reading the output back failed");
        flipRows(output);
        for (FrameSink* sink : list.sinks)
            if (const std::string error = sink->write(done, output, input); !error.empty())
                return renderFailure(error);
        ++done;
        if (progress) progress->update(done);
    }
    warn();
    if (progress) progress->finish(done);
    if (done == 0) return renderFailure("'" + source.name() + "' gave no frame");
    const bool stoppedByFrames = options.maxFrames > 0 && done >= options.maxFrames;
    const bool whole = source.endedWhole(done, stoppedByFrames, log);

    // Everything is complete under its temporary name before anything replaces a target.
    for (FrameSink* sink : list.sinks)
        if (const std::string error = sink->finish(done, output, whole); !error.empty())
            return renderFailure(error);
    // The last moment to stop: from here the finished outputs are put in place.
    if (const int signal = stopSignal()) return renderStopped(signal, done, total);
    for (FrameSink* sink : list.commitOrder.empty() ? list.sinks : list.commitOrder)
        if (const std::string error = sink->commit(done, result.written); !error.empty())
            return renderFailure(error);
    markRenderDone();
    hosted.reset();  // releases the instance and the library before reporting success
    result.ok = true;
    result.frames = done;
    return result;
}

}  // namespace kx
