// Program objects and uniform setters.
#include "shader.h"

namespace ffglex {

bool Shader::Compile(const std::string& vertexText, const std::string& fragmentText) {
    FreeGLResources();
    handle_ = kx::ProgramRegistry::instance().acquire(vertexText, fragmentText);
    return IsReady();
}

bool Shader::Submit(const std::string& vertexText, const std::string& fragmentText) {
    FreeGLResources();
    handle_ = kx::ProgramRegistry::instance().submit(vertexText, fragmentText);
    pending_ = static_cast<bool>(handle_);
    return pending_;
}

kx::ProgramRegistry::Build Shader::Finish(bool wait) {
    using Build = kx::ProgramRegistry::Build;
    if (!handle_) return Build::Failed;
    if (!pending_) return Build::Ready;
    const Build build = kx::ProgramRegistry::instance().poll(handle_, wait);
    if (build != Build::Pending) pending_ = false;
    return build;
}

void Shader::FreeGLResources() {
    kx::ProgramRegistry::instance().release(handle_);
    pending_ = false;
    // A shared program adopted later may place its uniforms elsewhere.
    locations_.clear();
}

GLint Shader::GetUniformLocation(const char* name) {
    if (!handle_.program) return -1;
    auto it = locations_.find(name);
    if (it != locations_.end()) return it->second;
    const GLint location = glGetUniformLocation(handle_.program, name);
    locations_.emplace(name, location);
    return location;
}

void Shader::Set(const char* name, float value) {
    if (GLint location = GetUniformLocation(name); location >= 0) glUniform1f(location, value);
}

void Shader::Set(const char* name, float x, float y) {
    if (GLint location = GetUniformLocation(name); location >= 0) glUniform2f(location, x, y);
}

void Shader::Set(const char* name, float x, float y, float z, float w) {
    if (GLint location = GetUniformLocation(name); location >= 0) glUniform4f(location, x, y, z, w);
}

void Shader::Set(const char* name, int value) {
    if (GLint location = GetUniformLocation(name); location >= 0) glUniform1i(location, value);
}

void Shader::SetFloat4Array(const char* name, const float* values, int count) {
    if (GLint location = GetUniformLocation(name); location >= 0)
        glUniform4fv(location, count, values);
}

}  // namespace ffglex
