// ContextMark: how the plug-in tells whether the current GL context reaches objects it made in
// another. EGL, GLX and WGL do not say whether two contexts share objects, and a bare name
// proves nothing (another context may hold an object of that name by chance). A mark is a
// 16-byte buffer of the plug-in's holding random bytes: a context that has a buffer of that name
// with those bytes in it is the one that made it or shares its objects.
//
// Instances, linked programs and shared render targets hold the mark of the context they were
// made in. The last holder to let go deletes the buffer, inside a plug-in call whose context
// reaches it; otherwise (the context is gone, or the library is unloading) the name is only
// forgotten.
#pragma once

#include "ffgl/gl_api.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kx {

class ContextMark {
public:
    // A mark in the current context; null when GL gives no buffer.
    static std::shared_ptr<ContextMark> make();

    // Whether the current context holds this mark's buffer with its bytes: the context it was
    // made in or one sharing objects with it. Asks GL; changes nothing and leaves no error,
    // whatever the context holds under the same name.
    bool reachable() const;
    // The context handle current when it was made.
    void* context() const { return context_; }
    GLuint buffer() const { return buffer_; }

    ContextMark(const ContextMark&) = delete;
    ContextMark& operator=(const ContextMark&) = delete;

private:
    ContextMark() = default;
    static void drop(ContextMark* mark);

    void* context_ = nullptr;
    GLuint buffer_ = 0;
    std::array<uint8_t, 16> bytes_{};
};

// Whether `mark` is reached by the call in progress: never inside a call whose context is gone;
// else the caller's own mark (already checked for this call), or one the current context holds.
// A null mark (made outside any plug-in call) is taken as reached.
bool markReached(const std::shared_ptr<ContextMark>& mark);

}  // namespace kx
