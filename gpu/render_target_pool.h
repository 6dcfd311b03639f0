// RenderTargetPool: the process-wide list of internal render targets. Instances on one GL
// context that need the same size share one texture (each finishes with it inside its own
// frame); instances on different contexts never share. An entry holds the mark of its context
// (ffgl/context_mark.h): it is handed out only where that is reached, and the last release
// deletes its texture only there (its framebuffers go as ffgl/context_objects.h says). No lock:
// all instances are driven from one thread.
#pragma once

#include <functional>
#include <list>
#include <memory>

#include "ffgl/context_mark.h"
#include "ffgl/render_target.h"

namespace kx {

class RenderTargetPool {
public:
    struct Entry {
        void* context = nullptr;
        std::shared_ptr<ContextMark> mark;  // of the instance that made it; null outside a call
        int width = 0;
        int height = 0;
        GLenum format = GL_RGBA8;
        int references = 0;
        ffglex::RenderTarget target;
    };
    // An instance's reference to one entry; empty when null.
    using Handle = Entry*;

    static RenderTargetPool& instance();

    // Points `handle` at a GL_RGBA8 target of width x height on the current context, sharing an
    // existing one when it can. False, with the handle empty, when no texture can be made.
    bool acquire(Handle& handle, int width, int height);
    // Drops the handle's reference; the last one releases the texture. Empties the handle.
    void release(Handle& handle);

    size_t entryCount() const { return entries_.size(); }

    // Asked before a new texture is made; returning false makes that creation fail as if GL had
    // refused it. Tests use it to see how callers live without a target. Empty: no check.
    using CreationCheck = std::function<bool(int width, int height)>;
    void setCreationCheck(CreationCheck check) { creationCheck_ = std::move(check); }

private:
    RenderTargetPool() = default;
    std::list<Entry> entries_;
    CreationCheck creationCheck_;
};

}  // namespace kx
