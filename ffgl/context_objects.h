// Container objects in every context that draws with them. Framebuffers, vertex arrays and
// queries are never shared between contexts, even when the textures and buffers they refer to
// are: an instance drawn in a second context that shares its objects makes its own there, and
// keeps them for that context.
//
// A release deletes the names of the context current for it. Those of other contexts cannot be
// deleted from here (GL deletes a name in the current context only, whatever object it names
// there); they are left with their context and deleted at the plug-in's next call in it, or go
// with it when it is destroyed.
#pragma once

#include "ffgl/gl_api.h"

#include <memory>
#include <vector>

namespace kx {

class ContextMark;

enum class ContainerKind { Framebuffer, VertexArray, Query };

// One container object per context.
class ContextObjects {
public:
    explicit ContextObjects(ContainerKind kind) : kind_(kind) {}
    ContextObjects(const ContextObjects&) = delete;
    ContextObjects& operator=(const ContextObjects&) = delete;

    // The name made in the call's context; 0 when there is none yet.
    GLuint current() const {
        if (entries_.empty()) return 0;
        void* const context = currentContext();
        for (const Entry& e : entries_)
            if (e.context == context) return e.name;
        return 0;
    }
    // Records `name`, just made in the call's context.
    void add(GLuint name);
    // Deletes the call context's name and leaves the others with their contexts; holds none
    // after.
    void release();
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        void* context;
        std::shared_ptr<ContextMark> mark;  // of the instance that made it
        GLuint name;
    };
    static void* currentContext();

    ContainerKind kind_;
    std::vector<Entry> entries_;  // one per context; nearly always just the instance's own
};

// A container object of the plug-in's in `context`, which was not current when its owner let it
// go: deleted at the next plug-in call in that context (while `mark` shows it is that context's
// share group still), dropped when a call finds another context under that handle.
void leaveWithContext(void* context, std::shared_ptr<ContextMark> mark, ContainerKind kind,
                      GLuint name);
// Deletes what was left with the call's context. Run when a call opens.
void deleteLeftInCallContext();
// For tests: how many names wait for their context.
size_t leftWithContexts();

}  // namespace kx
