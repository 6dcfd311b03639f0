// The browser host's session and instances.
#include "web/web_host.h"

#include <cstdio>

#include "blobs/blob_out_switch.h"
#include "blobs/blob_text_out.h"
#include "ffgl_host/gl_limits.h"
#include "host/gl_api.h"
#include "host/plug_main.h"
#include "web/parameter_texts.h"
#include "web/track_files.h"

// Runs the effect in a web page, with one plug-in session shared by all instances and one WebGL
// context given to each. WebHost::start() opens the session on first use, and create() adds an
// instance with its own input texture and plug-in instance. The effect's programs are built in
// slices by build() or process(), which shows the plain input until they are ready. Blob records
// reach the instance that processing_ points to, so the caller sets it around process(). The
// instance's context must be current for the calls that touch GL.
extern "C" ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                            void* instanceID);

namespace kx {

namespace {

// Appends the text as a quoted JSON string. The bytes are read as unsigned so that those of
// multi-byte UTF-8 characters, 0x80 and up, do not count as negative and fall into the control
// character branch.
void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The input texture: the page uploads into it with texImage2D straight from its element, which
// also gives it its size; it is sampled through the effect's own sampler object.
GLuint makeInputTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture) return 0;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps, and a texture with only level 0 would then be
    // incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WebInstance

HostStatus WebInstance::start(uint32_t width, uint32_t height) {
    // The picture's size is not known yet, so 1x1 stands in for it and only the canvas size is
    // tested.
    if (const std::string beyond = sizeBeyondLimits(1, 1, width, height); !beyond.empty())
        return HostStatus::refusal(beyond);
    // A restarted instance counts its time from 0 again.
    firstTimeMs_.reset();
    inputTexture_ = makeInputTexture();
    if (!inputTexture_) return HostStatus::failure("no input texture could be made");
    if (HostStatus s = plugin_.instantiate({0, 0, width, height}); !s.ok()) {
        glDeleteTextures(1, &inputTexture_);
        inputTexture_ = 0;
        return s;
    }
    width_ = width;
    height_ = height;
    // Empty on a first start. After stop() it still holds what the page had set, and the new
    // plug-in instance, which knows none of it, gets it back here.
    for (const auto& entry : values_)
        if (HostStatus s = plugin_.setParameter(entry.second); !s.ok()) {
            stop();
            return s;
        }
    return {};
}

// Keeps values_, width_ and height_, from which a later start() can restore the instance. The
// texture name is zeroed so that it is not deleted twice.
void WebInstance::stop() {
    plugin_.release();
    if (inputTexture_) glDeleteTextures(1, &inputTexture_);
    inputTexture_ = 0;
}

HostStatus WebInstance::setParameter(const ResolvedParameter& parameter) {
    // A value the plug-in refuses is not stored, so start() replays only accepted ones, the latest
    // for each index.
    if (HostStatus s = plugin_.setParameter(parameter); !s.ok()) return s;
    values_[parameter.index] = parameter;
    return {};
}

CFFGLPlugin::ProgramBuild WebInstance::build(std::chrono::nanoseconds budget) {
    // Without a plug-in instance there is nothing to build, and Failed is also the answer then;
    // callers tell the two apart by whether the instance is running.
    if (!plugin_.active()) return CFFGLPlugin::ProgramBuild::Failed;
    return continueProgramBuild(plugin_.handle(), budget);
}

bool WebInstance::drawing() const {
    return plugin_.active() && programBuild(plugin_.handle()) == CFFGLPlugin::ProgramBuild::Built;
}

// Stretches the input over the whole canvas: 640x480 on a 1280x720 canvas fills it without keeping
// its proportions. It draws into the framebuffer bound for drawing, which process() has set to the
// canvas.
void WebInstance::showInput(uint32_t inputWidth, uint32_t inputHeight) {
    GLuint read = 0;
    glGenFramebuffers(1, &read);
    // The canvas then stays as process() cleared it.
    if (!read) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, inputTexture_,
                           0);
    // Both bottom row first: the picture comes out upright.
    glBlitFramebuffer(0, 0, static_cast<GLint>(inputWidth), static_cast<GLint>(inputHeight), 0, 0,
                      static_cast<GLint>(width_), static_cast<GLint>(height_), GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &read);
}

HostStatus WebInstance::process(uint32_t inputWidth, uint32_t inputHeight, double timeMs) {
    if (!plugin_.active()) return HostStatus::failure("the effect is not running");
    // The canvas's drawing buffer is the host's framebuffer, cleared as a host hands an effect
    // its target; the host's clear colour is its own, put back.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    GLfloat clearColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);

    if (!drawing()) {
        // Each frame also moves the build on, so a page that calls only process() gets the effect
        // in the end.
        switch (build(kBuildBudget)) {
            case CFFGLPlugin::ProgramBuild::Failed:
                return HostStatus::failure(kBuildFailed);
            case CFFGLPlugin::ProgramBuild::Building:
                showInput(inputWidth, inputHeight);
                // Counts as a success. firstTimeMs_ is still unset, so the effect's time starts
                // with the first frame it draws itself, not with the wait.
                return {};
            case CFFGLPlugin::ProgramBuild::Built:
                break;
        }
    }
    // Milliseconds, as VJ hosts send them, counted from the instance's first frame as the
    // desktop renderers count clip time: the effect tells milliseconds from seconds by the
    // clock's steps, and a first value of 0 means the same in both.
    if (!firstTimeMs_) firstTimeMs_ = timeMs;
    FrameTime time;
    // With a first frame at 5000 ms, a frame at 5016 ms is sent as 16.
    time.hostTime = timeMs - *firstTimeMs_;
    // The picture fills its texture, so the used size and the allocated size are the same.
    const ffgl::FFGLTextureStruct input{inputWidth, inputHeight, inputWidth, inputHeight,
                                        inputTexture_};
    return plugin_.renderTexture(input, 0, time);
}

// On a refusal width_ and height_ keep the old size, which process() goes on using for its
// viewport.
bool WebInstance::resize(uint32_t width, uint32_t height) {
    if (!sizeBeyondLimits(1, 1, width, height).empty()) return false;
    if (!plugin_.resize({0, 0, width, height})) return false;
    width_ = width;
    height_ = height;
    return true;
}

// ---------------------------------------------------------------------------------------------
// WebHost

WebHost& WebHost::instance() {
    static WebHost host;
    return host;
}

HostStatus WebHost::start() {
    // A failure is remembered as well: later calls get the same status and do not attach again.
    if (started_) return startStatus_;
    started_ = true;
    session_.attach(&plugMain, "Kelvo Nexara");
    startStatus_ = session_.readRecord();
    // Each step runs only if the one before it succeeded, so the status holds the first error.
    if (startStatus_.ok()) startStatus_ = session_.requireEffect();
    if (startStatus_.ok()) startStatus_ = session_.initialise();
    // Every processed frame's blob record goes to the instance that processes it.
    watchBlobRecords([this](const FrameRecord& record) {
        // A record that arrives outside a process() call has no owner and is dropped.
        if (!processing_) return;
        processing_->record().clear();
        appendJsonLine(processing_->record(), record);
        TrackTakes::instance().frame(*processing_, record);
    });
    return startStatus_;
}

int WebHost::create(int context, uint32_t width, uint32_t height, HostStatus& status) {
    status = start();
    if (!status.ok()) return 0;
    auto instance = std::make_unique<WebInstance>(session_, context);
    status = instance->start(width, height);
    // The instance is still held only by the local pointer, so it is destroyed here and no id is
    // used up.
    if (!status.ok()) return 0;
    // Ids only count up, so one kept after destroy() does not find a later instance.
    const int id = nextId_++;
    instances_.emplace(id, std::move(instance));
    return id;
}

// The map keeps ownership; the pointer is good until destroy() is called for that id.
WebInstance* WebHost::find(int id) {
    const auto it = instances_.find(id);
    return it == instances_.end() ? nullptr : it->second.get();
}

bool WebHost::destroy(int id) {
    const auto it = instances_.find(id);
    if (it == instances_.end()) return false;
    // The pointers held elsewhere are dropped before erase() frees the instance, or the record
    // watcher could write into freed memory.
    if (processing_ == it->second.get()) processing_ = nullptr;
    TrackTakes::instance().forget(*it->second);
    it->second->stop();
    instances_.erase(it);
    return true;
}

std::string WebHost::parametersJson(const WebInstance& instance) {
    const std::vector<ParameterInfo> rows = session_.host().describeParameters(instance.handle());
    const std::map<std::string, std::string>& help = parameterTexts();
    std::string out = "[";
    for (const ParameterInfo& p : rows) {
        // Longer than the opening bracket means that a row is already there.
        if (out.size() > 1) out += ',';
        out += "{\"index\":" + std::to_string(p.index) + ",\"name\":";
        appendJsonString(out, p.name);
        out += ",\"displayName\":";
        appendJsonString(out, p.displayName.empty() ? p.name : p.displayName);
        out += ",\"group\":";
        appendJsonString(out, p.group);
        const bool option = p.type == ffgl::kTypeOption;
        out += ",\"type\":";
        out += option ? "\"option\"" : "\"range\"";
        out += ",\"min\":";
        appendNumber(out, option ? 0.0f : p.min);
        out += ",\"max\":";
        // An option's value is the position of its label, so three labels give a range of 0 to 2.
        appendNumber(out, option ? static_cast<float>(p.labels.size()) - 1.0f : p.max);
        out += ",\"default\":";
        appendNumber(out, p.defaultValue);
        out += ",\"labels\":[";
        for (size_t e = 0; e < p.labels.size(); ++e) {
            if (e) out += ',';
            appendJsonString(out, p.labels[e]);
        }
        out += "],\"help\":";
        // Looked up by the parameter's name, not its display name; one without a text gets an
        // empty string.
        const auto text = help.find(p.name);
        appendJsonString(out, text == help.end() ? std::string() : text->second);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace kx
