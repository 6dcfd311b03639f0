// Compilation and sharing of linked programs.
#include "program_registry.h"

#include <cstdio>
#include <vector>

#include "context_key.h"
#include "context_mark.h"
#include "gl_call.h"
#include "host/gl_log.h"
#include "host/gl_profile.h"

namespace kx {

namespace {

GLuint compileStage(GLenum stage, const std::string& written) {
    // The stage as the GL profile compiles it: on WebGL2 with the GLSL ES head.
    const std::string text = profileStageText(written);
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;

    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::vector<char> log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    writeShaderLog(stage == GL_VERTEX_SHADER ? "Vertex Shader error: " : "Fragment Shader error: ",
                   log.data());
    glDeleteShader(shader);
    return 0;
}

GLuint linkProgram(const std::string& vertexText, const std::string& fragmentText) {
    const GLuint vertex = compileStage(GL_VERTEX_SHADER, vertexText);
    if (!vertex) return 0;
    const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, fragmentText);
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // The screen quad feeds these two attributes on fixed locations.
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    std::vector<char> log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    writeShaderLog("Program link error: ", log.data());
    glDeleteProgram(program);
    return 0;
}

}  // namespace

ProgramRegistry& ProgramRegistry::instance() {
    // Lives as long as the library. Unloading frees the list only: the GL programs belong to
    // the host's contexts, which may already be gone.
    static ProgramRegistry registry;
    return registry;
}

std::string ProgramRegistry::lookupText(const std::string& vertexText,
                                        const std::string& fragmentText) {
    std::string lookup;
    lookup.reserve(vertexText.size() + fragmentText.size() + 3);
    lookup += vertexText;
    lookup += '\1';
    lookup += '\1';  // the geometry stage, always empty here
    lookup += fragmentText;
    lookup += '\1';
    return lookup;
}

ProgramRegistry::Handle ProgramRegistry::acquire(const std::string& vertexText,
                                                 const std::string& fragmentText) {
    if (vertexText.empty() || fragmentText.empty() || !callReachesObjects()) return {};
    void* context = currentGlContext();
    std::string lookup = lookupText(vertexText, fragmentText);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Record& record : records_) {
            // A record whose program the context no longer knows, or whose context is gone (a
            // later context may have the same handle), is skipped and left alone.
            if (record.context == context && record.lookup == lookup && markReached(record.mark) &&
                glIsProgram(record.program) == GL_TRUE) {
                ++record.references;
                return {record.id, record.program};
            }
        }
    }
    const GLuint program = linkProgram(vertexText, fragmentText);
    std::lock_guard<std::mutex> lock(mutex_);
    ++links_;
    if (!program) return {};
    records_.push_back({context, callMark(), std::move(lookup), program, 1, nextId_++});
    return {records_.back().id, program};
}

void ProgramRegistry::release(Handle& handle) {
    if (!handle) return;
    GLuint toDelete = 0;
    std::shared_ptr<ContextMark> mark;  // let go of after the mutex: that may delete its buffer
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->id != handle.id) continue;
            if (--it->references <= 0) {
                toDelete = it->program;
                mark = std::move(it->mark);
                records_.erase(it);
            }
            break;
        }
    }
    // Only where the program's context is reached: the same name elsewhere is another
    // context's program.
    if (toDelete && markReached(mark) && glIsProgram(toDelete) == GL_TRUE)
        glDeleteProgram(toDelete);
    handle = {};
}

int ProgramRegistry::referenceCount(GLuint program) const {
    void* context = currentGlContext();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Record& record : records_)
        if (record.context == context && record.program == program) return record.references;
    return 0;
}

uint64_t ProgramRegistry::linkCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
}

size_t ProgramRegistry::recordCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

}  // namespace kx
