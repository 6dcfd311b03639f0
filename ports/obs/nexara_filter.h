// One "Kelvo Nexara" filter on an OBS source. Every frame OBS renders: the parent's picture is
// drawn into a texture of OBS's, turned into the effect's premultiplied input, run through the
// effect with the time from OBS's clock (the sum of video_tick's seconds), turned back and drawn
// with OBS's default effect at the source's size. OBS may draw a source more than once in one of
// its frames (preview and program, a projector, the source in two scenes): the effect runs once
// per tick of the clock, and later draws in the same frame show its picture again, so that its
// motion and tracking advance with time and not with the number of views.
//
// GL runs in OBS's own context, on OBS's graphics thread: set-up at the first render (create()
// runs outside the graphics context), release inside obs_enter_graphics() from destroy(). All of
// the filter's and the effect's GL work happens inside a GlStateGuard, so OBS finds its context
// as it left it. When the context is below OpenGL 4.1 or the effect cannot start, the picture
// passes through and OBS's log says why, once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "ffgl_host/host_session.h"
#include "obs/filter_settings.h"
#include "obs/picture_passes.h"

struct obs_source;
struct obs_data;
struct gs_texture;
struct gs_texture_render;

namespace kx {

class NexaraFilter {
public:
    // `plugin` is the effect, initialised when it can be driven; `notDriven` says why it cannot.
    NexaraFilter(PluginSession& plugin, const std::string& notDriven,
                 const std::vector<FilterParam>& params, obs_source* source);
    // Releases the GL objects inside OBS's graphics context.
    ~NexaraFilter();
    NexaraFilter(const NexaraFilter&) = delete;
    NexaraFilter& operator=(const NexaraFilter&) = delete;

    void update(obs_data* settings);  // any thread
    void tick(float seconds);         // graphics thread
    void render();                    // graphics thread, OBS's context current

    // The host time sent with the last frame the effect drew, how many it drew, and the clock
    // now (the time the next frame will have).
    double lastFrameTime() const;
    long long framesDrawn() const;
    double clock() const;

private:
    enum class GlState { NotTried, Running, PassThrough };

    bool ensureGl(uint32_t width, uint32_t height);
    bool startGl(uint32_t width, uint32_t height);
    bool drawParent(obs_source* target, uint32_t width, uint32_t height);
    bool runEffect(uint32_t width, uint32_t height);
    void drawOutput(uint32_t width, uint32_t height);
    void passThrough(const std::string& why);
    void releaseGl();

    PluginSession& plugin_;
    const std::string& notDriven_;
    const std::vector<FilterParam>& params_;
    obs_source* source_;

    mutable std::mutex mutex_;  // the values, the clock and the frame count
    std::vector<float> values_;
    std::vector<bool> changed_;
    double clock_ = 0;
    double lastFrameTime_ = 0;
    long long framesDrawn_ = 0;

    // Graphics thread only.
    GlState gl_ = GlState::NotTried;
    PluginInstance effect_;
    HostFrame frame_;
    PicturePasses passes_;
    gs_texture_render* parentRender_ = nullptr;
    gs_texture* output_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    bool outputFresh_ = false;  // output_ holds the effect's last frame at width_ x height_
};

// One line in OBS's log, at most once in the process for the same text.
void logOnce(int level, const std::string& line);

}  // namespace kx
