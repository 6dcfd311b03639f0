// Shared internal render targets.
#include "render_target_pool.h"

#include "ffgl/context_key.h"
#include "ffgl/gl_call.h"

namespace kx {

RenderTargetPool& RenderTargetPool::instance() {
    static RenderTargetPool pool;  // lives as long as the library
    return pool;
}

bool RenderTargetPool::acquire(Handle& handle, int width, int height) {
    if (!callReachesObjects()) {
        release(handle);
        return false;
    }
    void* context = currentGlContext();
    auto fits = [&](const Entry& entry) {
        return entry.context == context && entry.width == width && entry.height == height &&
               entry.format == GL_RGBA8 && entry.target.IsReady() && markReached(entry.mark);
    };
    if (handle && fits(*handle)) return true;
    release(handle);
    for (Entry& entry : entries_) {
        if (fits(entry)) {
            ++entry.references;
            handle = &entry;
            return true;
        }
    }
    if (creationCheck_ && !creationCheck_(width, height)) return false;
    Entry& entry = entries_.emplace_back();
    entry.context = context;
    entry.mark = callMark();
    entry.width = width;
    entry.height = height;
    entry.references = 1;
    if (!entry.target.Create(width, height, GL_RGBA8)) {
        entries_.pop_back();
        return false;
    }
    handle = &entry;
    return true;
}

void RenderTargetPool::release(Handle& handle) {
    if (!handle) return;
    Entry* entry = handle;
    handle = nullptr;
    if (--entry->references > 0) return;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (&*it == entry) {
            it->target.Release();
            entries_.erase(it);
            return;
        }
    }
}

}  // namespace kx
