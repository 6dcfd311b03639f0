// ffglex::Shader: one program object. It compiles through ProgramRegistry (so instances on one
// context share the linked program), looks uniform locations up once per program and caches
// them, and sets uniforms by name on the program it holds.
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
    void FreeGLResources();

    bool IsReady() const { return handle_.program != 0; }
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
    std::unordered_map<std::string, GLint> locations_;
};

}  // namespace ffglex
