// Compilation and sharing of linked programs.
#include "program_registry.h"

#include <cstdio>
#include <vector>

#include "context_key.h"
#include "context_mark.h"
#include "gl_call.h"
#include "host/gl_log.h"
#include "host/gl_profile.h"

#ifndef GL_COMPLETION_STATUS_KHR
#define GL_COMPLETION_STATUS_KHR 0x91B1
#endif

namespace kx {

namespace {

GLuint submitStage(GLenum stage, const std::string& written) {
    // The stage as the GL profile compiles it: on WebGL2 with the GLSL ES head.
    const std::string text = profileStageText(written);
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    return shader;
}

// Logs a stage that did not compile; true when it compiled.
bool stageCompiled(GLenum stage, GLuint shader) {
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::vector<char> log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    writeShaderLog(stage == GL_VERTEX_SHADER ? "Vertex Shader error: " : "Fragment Shader error: ",
                   log.data());
    return false;
}

// Compile and link calls, no status asked: on a driver that builds on threads of its own they
// return before the work is done.
GLuint submitProgram(const std::string& vertexText, const std::string& fragmentText, GLuint& vertex,
                     GLuint& fragment) {
    vertex = submitStage(GL_VERTEX_SHADER, vertexText);
    fragment = submitStage(GL_FRAGMENT_SHADER, fragmentText);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // The screen quad feeds these two attributes on fixed locations.
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    return program;
}

// The status of a submitted program, its stages deleted; the errors logged. False when it did
// not build, its program deleted.
bool finishProgram(GLuint program, GLuint vertex, GLuint fragment) {
    // A stage that did not compile is the error to show; the link then fails too.
    const bool compiled =
        stageCompiled(GL_VERTEX_SHADER, vertex) && stageCompiled(GL_FRAGMENT_SHADER, fragment);
    GLint ok = GL_FALSE;
    if (compiled) glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (compiled && ok != GL_TRUE) {
        GLint logLength = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        std::vector<char> log(static_cast<size_t>(logLength > 0 ? logLength : 1), '\0');
        glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
        writeShaderLog("Program link error: ", log.data());
    }
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (compiled && ok == GL_TRUE) return true;
    glDeleteProgram(program);
    return false;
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
    Handle handle = submit(vertexText, fragmentText);
    if (handle) poll(handle, true);
    return handle;
}

ProgramRegistry::Handle ProgramRegistry::submit(const std::string& vertexText,
                                                const std::string& fragmentText) {
    if (vertexText.empty() || fragmentText.empty() || !callReachesObjects()) return {};
    void* context = currentGlContext();
    std::string lookup = lookupText(vertexText, fragmentText);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Record& record : records_) {
            // A record whose program the context no longer knows, or whose context is gone (a
            // later context may have the same handle), is skipped and left alone, and so is one
            // whose build failed: asking again tries again.
            if (record.context == context && record.lookup == lookup &&
                record.state != State::Failed && markReached(record.mark) &&
                glIsProgram(record.program) == GL_TRUE) {
                ++record.references;
                return {record.id, record.program};
            }
        }
    }
    GLuint vertex = 0, fragment = 0;
    const GLuint program = submitProgram(vertexText, fragmentText, vertex, fragment);
    std::lock_guard<std::mutex> lock(mutex_);
    ++links_;
    records_.push_back({context, callMark(), std::move(lookup), program, 1, nextId_++,
                        State::Pending, vertex, fragment});
    return {records_.back().id, program};
}

ProgramRegistry::Build ProgramRegistry::poll(Handle& handle, bool wait) {
    if (!handle) return Build::Failed;
    GLuint program = 0, vertex = 0, fragment = 0;
    std::shared_ptr<ContextMark> mark;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Record* found = nullptr;
        for (Record& record : records_)
            if (record.id == handle.id) found = &record;
        if (!found) return Build::Failed;
        if (found->state == State::Linked) return Build::Ready;
        mark = found->mark;
        if (found->state == State::Failed) {
            // Another holder finished it; its errors were logged then.
            program = 0;
        } else {
            program = found->program;
            vertex = found->vertex;
            fragment = found->fragment;
        }
    }
    // Nothing is asked of a context that does not reach the program: it stays pending.
    if (program && (!callReachesObjects() || !markReached(mark))) return Build::Pending;
    if (program) {
        // Instances on one context are driven from one thread: no other finishes this record
        // meanwhile.
        if (!wait && hasParallelShaderCompile()) {
            GLint done = GL_FALSE;
            glGetProgramiv(program, GL_COMPLETION_STATUS_KHR, &done);
            if (done != GL_TRUE) return Build::Pending;
        }
        const bool linked = finishProgram(program, vertex, fragment);
        std::lock_guard<std::mutex> lock(mutex_);
        for (Record& record : records_)
            if (record.id == handle.id) {
                record.state = linked ? State::Linked : State::Failed;
                record.vertex = record.fragment = 0;
                if (!linked) record.program = 0;
            }
        if (linked) return Build::Ready;
    }
    release(handle);
    return Build::Failed;
}

void ProgramRegistry::release(Handle& handle) {
    if (!handle) return;
    GLuint toDelete = 0, vertex = 0, fragment = 0;
    std::shared_ptr<ContextMark> mark;  // let go of after the mutex: that may delete its buffer
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->id != handle.id) continue;
            if (--it->references <= 0) {
                toDelete = it->program;
                vertex = it->vertex;
                fragment = it->fragment;
                mark = std::move(it->mark);
                records_.erase(it);
            }
            break;
        }
    }
    // Only where the program's context is reached: the same names elsewhere are another
    // context's. A program released while it was still building takes its stages with it.
    if (markReached(mark)) {
        if (vertex && glIsShader(vertex) == GL_TRUE) glDeleteShader(vertex);
        if (fragment && glIsShader(fragment) == GL_TRUE) glDeleteShader(fragment);
        if (toDelete && glIsProgram(toDelete) == GL_TRUE) glDeleteProgram(toDelete);
    }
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
