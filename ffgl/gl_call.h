// The GL context of the plug-in call in progress on this thread, and whether the instance's
// objects mean anything in it. An instance opens one ScopedGlCall for each call that may touch
// GL (its GL initialisation, a frame, its release); what makes or deletes GL objects below it
// asks here instead of assuming the context is the one the objects were made in.
//
// Shared objects (textures, buffers, programs, samplers, syncs) are deleted only where the
// call reaches them; container objects (framebuffers, vertex arrays, queries) belong to one
// context and are made and deleted per context (context_objects.h). Outside any scope (tools
// and tests that drive the pieces directly) the current context counts as the objects' own.
#pragma once

#include <memory>

namespace kx {

class ContextMark;

enum class ContextReach {
    Own,     // the context the instance was made in
    Shared,  // another context that shares its objects with that one
    Gone,    // no context, or one that shares nothing with it: the instance's names mean nothing
};

class ScopedGlCall {
public:
    // `context` is the handle current for the call (currentGlContext()); `mark` the instance's.
    ScopedGlCall(void* context, ContextReach reach, std::shared_ptr<ContextMark> mark);
    ~ScopedGlCall();
    ScopedGlCall(const ScopedGlCall&) = delete;
    ScopedGlCall& operator=(const ScopedGlCall&) = delete;

private:
    friend void* callContext();
    friend bool callReachesObjects();
    friend const std::shared_ptr<ContextMark>& callMark();

    void* context_;
    ContextReach reach_;
    std::shared_ptr<ContextMark> mark_;
    const ScopedGlCall* previous_;
};

// The context of the call in progress; the current context when no call is.
void* callContext();
// False only inside a call whose context does not reach the instance's objects: nothing may
// be deleted (or asked of GL about them) then.
bool callReachesObjects();
// Inside a call of an instance (any reach).
bool insidePluginCall();
// The mark of the instance whose call is in progress; null outside a call.
const std::shared_ptr<ContextMark>& callMark();

}  // namespace kx
