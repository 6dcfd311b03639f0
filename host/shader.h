// ffglex::Shader: one program object. It compiles through ProgramRegistry (so instances on one
// context share the linked program), looks uniform locations up once per program and caches
// them, and sets uniforms by name on the program it holds. It may be built in two halves
// (Submit, then Finish), so that a driver that compiles on threads of its own is not waited for.
#pragma once

#include <string>
#include <unordered_map>

#include "host/gl_api.h"

#include "host/program_registry.h"

namespace ffglex {

class Shader {
public:
    Shader() = default;
    // GL objects are released by FreeGLResources, never by the destructor: the context may not
    // be current then.
    ~Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Releases what the object holds, then compiles (or adopts a shared) program.
    bool Compile(const std::string& vertexText, const std::string& fragmentText);
    // The same in two halves: the compile and link calls (false for an empty text), then the
    // outcome, at once with `wait` or once the driver is done (Pending until then). Failed
    // leaves the object empty.
    bool Submit(const std::string& vertexText, const std::string& fragmentText);
    kx::ProgramRegistry::Build Finish(bool wait);
    void FreeGLResources();

    bool IsReady() const { return handle_.program != 0 && !pending_; }
    GLuint GetGLID() const { return handle_.program; }

    // -1 when the program has no active uniform of that name.
    GLint GetUniformLocation(const char* name);
    // Setters for the program that is bound; a name the program lacks is ignored.
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z, float w);
    void Set(const char* name, int value);
    void SetFloat4Array(const char* name, const float* values, int count);

private:
    kx::ProgramRegistry::Handle handle_;
    bool pending_ = false;  // submitted, not finished
    std::unordered_map<std::string, GLint> locations_;
};

}  // namespace ffglex
