// The desktop profile: OpenGL 4.1 core through GLEW, every capability there, stages compiled as
// written, the pack buffer mapped.
#include "gl_profile.h"

#include <cstring>
#include <map>
#include <mutex>

#include "host/context_key.h"

namespace kx {

const GlProfile& glProfile() {
    static constexpr GlProfile kDesktop{"OpenGL 4.1 core", true, true, true, true, true, true};
    return kDesktop;
}

bool hasCapabilitySwitch(GLenum) {
    return true;
}

bool hasPixelStore(GLenum) {
    return true;
}

GLint hostPixelStore(GLenum parameter) {
    GLint value = 0;
    glGetIntegerv(parameter, &value);
    return value;
}

void getColourMask(GLuint buffer, GLboolean mask[4]) {
    glGetBooleani_v(GL_COLOR_WRITEMASK, buffer, mask);
}

void setColourMask(GLuint buffer, GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
    glColorMaski(buffer, red, green, blue, alpha);
}

void getPolygonMode(GLint mode[2]) {
    glGetIntegerv(GL_POLYGON_MODE, mode);
}

void setPolygonMode(GLenum mode) {
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

namespace {

bool readParallelShaderCompile() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (name && (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0 ||
                     std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0))
            return true;
    }
    return false;
}

}  // namespace

bool hasParallelShaderCompile() {
    static std::mutex mutex;
    static std::map<void*, bool> answers;  // by context; a handle a later context reuses is of
                                           // the same driver, whose answer is the same
    void* const context = currentGlContext();
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = answers.find(context);
        if (it != answers.end()) return it->second;
    }
    const bool answer = readParallelShaderCompile();
    std::lock_guard<std::mutex> lock(mutex);
    answers[context] = answer;
    return answer;
}

void finishQueuedWork() {}

// GLEW built for GLX reports "no GLX display" on an EGL context after loading the core entry
// points; the entry points themselves are what counts.
bool loadGlEntryPoints() {
    static bool loaded = false;
    if (loaded) return true;
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    loaded = status == GLEW_OK || (glCreateShader && glGenFramebuffers && glFenceSync &&
                                   glBindVertexArray && glGenQueries);
    return loaded;
}

std::string profileStageText(std::string_view text) {
    return std::string(text);
}

PackBufferReader::PackBufferReader(size_t bytes) : bytes_(bytes) {
    mapped_ =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    ready_ = mapped_ != nullptr;
}

PackBufferReader::~PackBufferReader() {
    finish();
}

void PackBufferReader::copyTo(void* target) const {
    if (ready_) std::memcpy(target, mapped_, bytes_);
}

bool PackBufferReader::finish() {
    if (!ready_ || finished_) return ready_;
    finished_ = true;
    // Contents lost while mapped (GL_FALSE, e.g. a display mode change) count as a failed read.
    ready_ = glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    return ready_;
}

}  // namespace kx
