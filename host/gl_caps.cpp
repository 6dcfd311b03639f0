// The context's extensions, read once per context.
#include "gl_caps.h"

#include "host/gl_api.h"

#include <cstring>
#include <map>
#include <mutex>

#include "context_key.h"

namespace kx {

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

}  // namespace kx
