// The plug-in call in progress on this thread.
#include "gl_call.h"

#include "context_key.h"
#include "context_mark.h"

namespace kx {

namespace {
// Calls nest (a failed GL initialisation releases inside itself); each thread has its own, as
// each drives its own context.
thread_local const ScopedGlCall* current = nullptr;
}  // namespace

ScopedGlCall::ScopedGlCall(void* context, ContextReach reach, std::shared_ptr<ContextMark> mark)
    : context_(context), reach_(reach), mark_(std::move(mark)), previous_(current) {
    current = this;
}

ScopedGlCall::~ScopedGlCall() {
    // Let go of the mark while the call still counts as in progress: when this is its last
    // holder, its buffer is deleted here.
    mark_.reset();
    current = previous_;
}

void* callContext() {
    return current ? current->context_ : currentGlContext();
}

bool callReachesObjects() {
    return !current || current->reach_ != ContextReach::Gone;
}

bool insidePluginCall() {
    return current != nullptr;
}

const std::shared_ptr<ContextMark>& callMark() {
    static const std::shared_ptr<ContextMark> none;
    return current ? current->mark_ : none;
}

}  // namespace kx
