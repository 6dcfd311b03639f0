// The filter's frame in OBS's context, its GL set-up and release.
#include "obs/nexara_filter.h"

#include <obs-module.h>

#include <GL/glew.h>

#include <set>

#include "ffgl_host/gl_limits.h"
#include "obs/gl_state_guard.h"

namespace kx {

namespace {

// Draws a source's picture through the effect inside OBS's own OpenGL context. render() leads each
// frame: ensureGl() starts or resizes the GL objects, drawParent() captures the source in
// parentRender_, runEffect() turns that into output_, and drawOutput() shows it. Settings and time
// come in through update() and tick() and wait behind mutex_ until runEffect() collects them. The
// GL members are not under that mutex; they need OBS's graphics context instead. A failed set-up
// or resize puts the filter in the PassThrough state, while a single failed frame skips only
// itself.
constexpr int kMinMajor = 4, kMinMinor = 1;

// OBS hands out a pointer to the texture's GL name, not the name itself, hence the dereference. 0
// stands for no texture.
GLuint glName(gs_texture_t* texture) {
    const auto* name = static_cast<const GLuint*>(gs_texture_get_obj(texture));
    return name ? *name : 0;
}

// GLEW's entry points for the filter's own calls, loaded once on OBS's context. GLEW built for
// GLX reports "no GLX display" on an EGL context after it has loaded the core entry points.
bool glEntryPoints() {
    // Only success is remembered, so a failed load is tried again by the next caller.
    static bool loaded = false;
    if (loaded) return true;
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    loaded = status == GLEW_OK || (glCreateShader && glGenFramebuffers && glGenSamplers &&
                                   glBindVertexArray && glBlendFuncSeparate);
    return loaded;
}

}  // namespace

// The whole line is the key, so the same message with another size in it is logged again. The text
// goes in as an argument, never as the format, so a percent sign in it prints as it is.
void logOnce(int level, const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        // Held only for the look-up; the lock is gone before blog() runs.
        std::lock_guard<std::mutex> lock(mutex);
        if (!said.insert(line).second) return;
    }
    blog(level, "[kelvo-nexara] %s", line.c_str());
}

// Makes no GL object: that waits for the first render(), when the size is known. The three vectors
// run in parallel, with entry i of values_ and changed_ belonging to params_[i].
NexaraFilter::NexaraFilter(PluginSession& plugin, const std::string& notDriven,
                           const std::vector<FilterParam>& params, obs_source_t* source)
    : plugin_(plugin), notDriven_(notDriven), params_(params), source_(source), effect_(plugin) {
    values_.resize(params_.size());
    changed_.resize(params_.size(), false);
    for (size_t i = 0; i < params_.size(); ++i) values_[i] = params_[i].defaultValue;
}

// Deleting GL objects needs OBS's context current, so the graphics lock is taken around
// releaseGl(), and left alone when nothing was ever made.
NexaraFilter::~NexaraFilter() {
    if (gl_ == GlState::NotTried && !parentRender_ && !output_) return;
    obs_enter_graphics();
    releaseGl();
    obs_leave_graphics();
}

// Only stores and flags what differs; runEffect() sends it to the effect with the next frame. Two
// updates between frames therefore reach the effect as one value, the later.
void NexaraFilter::update(obs_data_t* settings) {
    const std::vector<float> values = readValues(settings, params_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < values.size() && i < values_.size(); ++i)
        if (values_[i] != values[i]) {
            values_[i] = values[i];
            changed_[i] = true;
        }
}

void NexaraFilter::tick(float seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero and negative steps are dropped, so the clock never runs backwards.
    if (seconds > 0) clock_ += double(seconds);
}

double NexaraFilter::lastFrameTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFrameTime_;
}

double NexaraFilter::clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

long long NexaraFilter::framesDrawn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesDrawn_;
}

void NexaraFilter::passThrough(const std::string& why) {
    // Nothing is kept for a filter that only passes the picture through.
    releaseGl();
    // Must come after releaseGl(), which sets the state to NotTried; in the other order ensureGl()
    // would attempt the whole set-up again on the next frame.
    gl_ = GlState::PassThrough;
    logOnce(LOG_WARNING, why + ": the picture passes through unchanged");
}

// ---------------------------------------------------------------------------------------------
// GL set-up and release

bool NexaraFilter::startGl(uint32_t width, uint32_t height) {
    // Every failure from here on goes through passThrough(), which also releases whatever the
    // earlier steps made. gl_ becomes Running only at the end.
    if (!plugin_.initialised()) {
        passThrough("the effect cannot be driven (" + notDriven_ + ")");
        return false;
    }
    if (!glEntryPoints()) {
        passThrough("the OpenGL entry points could not be loaded");
        return false;
    }
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const std::string versionText = version ? version : "unknown";
    // 4.0 and 3.3 are turned away, 4.1 and 4.6 go on, and a 5.0 would pass on its major number
    // alone.
    if (major < kMinMajor || (major == kMinMajor && minor < kMinMinor)) {
        passThrough("OBS's OpenGL context is " + std::to_string(major) + "." +
                    std::to_string(minor) + " (" + versionText +
                    "), below the OpenGL 4.1 core the effect needs");
        return false;
    }
    // These two are OBS's objects and go back through OBS's own calls in releaseGl(); what is made
    // further down is raw GL.
    parentRender_ = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    output_ = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
    if (!parentRender_ || !output_) {
        passThrough("OBS could not make the filter's textures at " + std::to_string(width) + "x" +
                    std::to_string(height));
        return false;
    }
    // From here on raw GL calls change bindings that OBS relies on. The guard restores them at the
    // end of the scope, on the early returns too.
    GlStateGuard guard;
    // Once per process, however many filters there are.
    static std::once_flag described;
    std::call_once(described, [&] {
        blog(LOG_INFO, "[kelvo-nexara] OBS's GL state when the filter first draws: %s",
             guard.foundText().c_str());
    });
    if (!passes_.create()) {
        passThrough(passes_.error());
        return false;
    }
    if (!frame_.create(width, height, width, height)) {
        passThrough("the effect's frame textures could not be made at " + std::to_string(width) +
                    "x" + std::to_string(height));
        return false;
    }
    // Comes after frame_.create() because the effect is started with the frame's viewport.
    if (!effect_.instantiate(frame_.outputViewport()).ok()) {
        passThrough("the effect failed to start on OBS's OpenGL " + versionText +
                    " context (INSTANTIATE_GL failed)");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Flags every value, including those update() stored before there was an effect, so the
        // next runEffect() sends the full set.
        std::fill(changed_.begin(), changed_.end(), true);  // the effect starts at its defaults
    }
    width_ = width;
    height_ = height;
    gl_ = GlState::Running;
    logOnce(LOG_INFO, "running in OBS's OpenGL " + versionText + " context");
    return true;
}

// True means that the textures and the effect exist at exactly this size. PassThrough is answered
// first, so a failed set-up is not repeated on every frame.
bool NexaraFilter::ensureGl(uint32_t width, uint32_t height) {
    if (gl_ == GlState::PassThrough) return false;
    if (gl_ == GlState::NotTried) return startGl(width, height);
    if (width == width_ && height == height_) return true;
    // The source changed size: the effect and every texture follow it.
    outputFresh_ = false;
    // parentRender_ is not remade here, since gs_texrender_begin() reallocates its texture when
    // the size differs.
    gs_texture_destroy(output_);
    output_ = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
    if (!output_) {
        passThrough("OBS could not make the filter's output at " + std::to_string(width) + "x" +
                    std::to_string(height));
        return false;
    }
    GlStateGuard guard;
    // The old textures go first, so both sizes are not held in memory together.
    frame_.release();
    if (!frame_.create(width, height, width, height) || !effect_.resize(frame_.outputViewport())) {
        passThrough("the effect could not follow the source to " + std::to_string(width) + "x" +
                    std::to_string(height));
        return false;
    }
    // Recorded only once everything has followed; a failure above has already left the Running
    // state.
    width_ = width;
    height_ = height;
    return true;
}

void NexaraFilter::releaseGl() {
    // This can run before the entry points are loaded or any raw GL object exists. None of the
    // three conditions holds then, and the guard and the raw releases are skipped.
    if (effect_.active() || passes_.ready() || frame_.inputTexture()) {
        GlStateGuard guard;
        // The reverse of the order in which startGl() makes them.
        effect_.release();
        frame_.release();
        passes_.release();
    }
    if (parentRender_) gs_texrender_destroy(parentRender_);
    if (output_) gs_texture_destroy(output_);
    // Cleared so that a second call, such as the destructor's after passThrough(), does not
    // destroy them twice.
    parentRender_ = nullptr;
    output_ = nullptr;
    outputFresh_ = false;
    gl_ = GlState::NotTried;
}

// ---------------------------------------------------------------------------------------------
// The frame

bool NexaraFilter::drawParent(obs_source_t* target, uint32_t width, uint32_t height) {
    // As OBS's own filters take their input. The picture comes out premultiplied for every kind
    // of source: one that draws straight colour is premultiplied by the blending set here, one
    // that draws premultiplied colour (the Image source) sets its own. A source that is not
    // custom drawn expects its caller to have begun OBS's default effect, which
    // obs_source_default_render does; filters before this one, custom-drawn and asynchronous
    // sources draw themselves.
    gs_texrender_reset(parentRender_);
    gs_blend_state_push();
    // Over the cleared target, straight red 1.0 at alpha 0.5 lands as red 0.5. Alpha has its own
    // factor of one and stays 0.5; with the source alpha factor it would drop to 0.25.
    gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
                               GS_BLEND_INVSRCALPHA);
    const bool began = gs_texrender_begin(parentRender_, width, height);
    if (began) {
        // The texture is reused from frame to frame, so without a transparent clear the new
        // picture would blend over the last one.
        struct vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
        const uint32_t flags = obs_source_get_output_flags(target);
        const bool drawsItself = (flags & (OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_ASYNC)) != 0;
        if (target == obs_filter_get_parent(source_) && !drawsItself)
            obs_source_default_render(target);
        else
            obs_source_video_render(target);
        gs_texrender_end(parentRender_);
    }
    // Outside the if, because the push has to be undone even when the render could not begin.
    gs_blend_state_pop();
    return began;
}

// Copies the pending values and the clock under the lock, then does all GL work without it, so
// update() and tick() never wait for a frame. A value changed in the meantime is flagged again and
// goes out with the next frame.
bool NexaraFilter::runEffect(uint32_t width, uint32_t height) {
    std::vector<std::pair<uint32_t, float>> changes;
    double time = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < values_.size(); ++i)
            if (changed_[i]) {
                changes.emplace_back(params_[i].index, values_[i]);
                changed_[i] = false;
            }
        time = clock_;
    }
    for (const auto& [index, value] : changes) effect_.setValue(index, value);
    FrameTime frameTime;
    frameTime.hostTime = time;       // OBS's clock, in seconds
    frameTime.timeRequired = false;  // a time the effect refuses leaves its clock as it was

    bool ok = false;
    {
        // The inner scope ends the guard before render() goes back to OBS's drawing calls.
        GlStateGuard guard;
        passes_.premultiply(glName(gs_texrender_get_texture(parentRender_)), frame_.inputTexture(),
                            int(width), int(height));
        ok = effect_.renderFrame(frame_, frameTime).ok();
        if (ok)
            passes_.unpremultiply(frame_.outputTexture(), glName(output_), int(width), int(height));
    }
    if (ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copied time, not clock_, which tick() may have moved on while the effect was
        // drawing.
        lastFrameTime_ = time;
        ++framesDrawn_;
    }
    // After a failure output_ may not be drawn again, so a repeated render() in the same tick
    // tries the effect anew.
    outputFresh_ = ok;
    return ok;
}

void NexaraFilter::drawOutput(uint32_t width, uint32_t height) {
    // As OBS draws a source's own texture: decoded to linear values where OBS works linearly,
    // with the blending that OBS has set.
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    // In linear mode a stored 0.5 is read as about 0.21, blended as light and encoded again on
    // writing. Otherwise the stored number passes through as it is. Both switches must agree, or
    // the picture comes out too dark or too bright.
    const bool linear = gs_get_linear_srgb();
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(linear);
    if (linear)
        gs_effect_set_texture_srgb(image, output_);
    else
        gs_effect_set_texture(image, output_);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(output_, 0, width, height);
    gs_enable_framebuffer_srgb(previous);
}

void NexaraFilter::render() {
    obs_source_t* target = obs_filter_get_target(source_);
    obs_source_t* parent = obs_filter_get_parent(source_);
    const uint32_t width = target ? obs_source_get_base_width(target) : 0;
    const uint32_t height = target ? obs_source_get_base_height(target) : 0;
    // A missing target has given sizes of 0 above, so this one test covers it as well.
    if (!parent || width == 0 || height == 0) {
        obs_source_skip_video_filter(source_);
        return;
    }
    // A picture larger than the context can hold passes through while it is that large.
    const std::string tooLarge = sizeBeyondLimits(width, height, width, height);
    if (!tooLarge.empty()) {
        logOnce(LOG_WARNING, tooLarge + ": the picture passes through unchanged while it is");
        obs_source_skip_video_filter(source_);
        return;
    }
    if (!ensureGl(width, height)) {
        obs_source_skip_video_filter(source_);
        return;
    }
    bool sameTick = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The frame count is needed because clock and last time could be equal before anything was
        // drawn. After a frame at clock 2.0, another render() at 2.0 reuses output_; the next tick
        // moves the clock and a new frame is made.
        sameTick = framesDrawn_ > 0 && clock_ == lastFrameTime_;
    }
    if (sameTick && outputFresh_ && width == width_ && height == height_) {
        drawOutput(width, height);  // drawn again in the same frame of OBS's
        return;
    }
    if (!drawParent(target, width, height)) {
        obs_source_skip_video_filter(source_);
        return;
    }
    if (!runEffect(width, height)) {
        logOnce(LOG_WARNING,
                "a frame at " + std::to_string(width) + "x" + std::to_string(height) +
                    " failed in the effect: the picture passes through while it fails");
        obs_source_skip_video_filter(source_);
        return;
    }
    drawOutput(width, height);
}

}  // namespace kx
