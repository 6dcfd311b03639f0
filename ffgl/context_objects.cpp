// Per-context container objects, and those left with their context.
#include "context_objects.h"

#include "context_mark.h"
#include "gl_call.h"

namespace kx {

namespace {

struct Left {
    void* context;
    std::shared_ptr<ContextMark> mark;
    ContainerKind kind;
    GLuint name;
};

// Process-wide and unlocked, as the render target pool: all instances are driven from one
// thread.
std::vector<Left>& leftList() {
    static std::vector<Left> list;
    return list;
}

void deleteName(ContainerKind kind, GLuint name) {
    switch (kind) {
        case ContainerKind::Framebuffer:
            glDeleteFramebuffers(1, &name);
            break;
        case ContainerKind::VertexArray:
            glDeleteVertexArrays(1, &name);
            break;
        case ContainerKind::Query:
            glDeleteQueries(1, &name);
            break;
    }
}

}  // namespace

void* ContextObjects::currentContext() {
    return callContext();
}

void ContextObjects::add(GLuint name) {
    if (name != 0) entries_.push_back({callContext(), callMark(), name});
}

void ContextObjects::release() {
    void* const context = callContext();
    for (Entry& e : entries_) {
        if (e.context != context)
            leaveWithContext(e.context, std::move(e.mark), kind_, e.name);
        else if (callReachesObjects())
            deleteName(kind_, e.name);
        // else: the handle is the same but the context behind it is not the one the name was
        // made in (that one is gone); the name means nothing here.
    }
    entries_.clear();
}

void leaveWithContext(void* context, std::shared_ptr<ContextMark> mark, ContainerKind kind,
                      GLuint name) {
    leftList().push_back({context, std::move(mark), kind, name});
}

void deleteLeftInCallContext() {
    auto& list = leftList();
    if (list.empty() || !callReachesObjects()) return;
    void* const context = callContext();
    // What is deleted is moved out first: letting go of a mark may delete its buffer.
    std::vector<Left> done;
    for (auto it = list.begin(); it != list.end();) {
        if (it->context != context) {
            ++it;
            continue;
        }
        if (markReached(it->mark)) deleteName(it->kind, it->name);
        done.push_back(std::move(*it));
        it = list.erase(it);
    }
}

size_t leftWithContexts() {
    return leftList().size();
}

}  // namespace kx
