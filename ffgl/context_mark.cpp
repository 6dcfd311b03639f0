// Context marks: made, checked and let go.
#include "context_mark.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "context_key.h"
#include "gl_call.h"
#include "gl_profile.h"
#include "scoped_bindings.h"

namespace kx {

namespace {

uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Random enough that no other buffer holds them by chance. random_device alone is not trusted:
// some runtimes answer it with a fixed sequence, so a clock and a count are mixed in.
std::array<uint8_t, 16> randomBytes() {
    static std::atomic<uint64_t> count{0};
    std::random_device device;
    uint64_t state =
        (uint64_t{device()} << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (count.fetch_add(1) * 0xD1B54A32D192ED03ull);
    std::array<uint8_t, 16> bytes;
    const uint64_t words[2] = {splitMix(state), splitMix(state)};
    std::memcpy(bytes.data(), words, bytes.size());
    return bytes;
}

}  // namespace

std::shared_ptr<ContextMark> ContextMark::make() {
    std::shared_ptr<ContextMark> mark(new ContextMark, &ContextMark::drop);
    mark->context_ = currentGlContext();
    mark->bytes_ = randomBytes();
    glGenBuffers(1, &mark->buffer_);
    if (mark->buffer_ == 0) return nullptr;
    // GL_COPY_READ_BUFFER: a target no host state depends on, and put back all the same.
    ffglex::ScopedBufferBinding binding(GL_COPY_READ_BUFFER, mark->buffer_);
    glBufferData(GL_COPY_READ_BUFFER, static_cast<GLsizeiptr>(mark->bytes_.size()),
                 mark->bytes_.data(), GL_STATIC_READ);
    return mark;
}

bool ContextMark::reachable() const {
    // Where contexts never share (WebGL2), the mark's own context is the only one that reaches
    // it, while its buffer lives (a lost context takes it along); nothing is read back, which
    // WebGL2 would do by waiting for the GPU.
    if (!glProfile().hasSharedContexts)
        return buffer_ != 0 && context_ == currentGlContext() && glIsBuffer(buffer_) == GL_TRUE;
    if (buffer_ == 0 || glIsBuffer(buffer_) != GL_TRUE) return false;
    // A buffer of this name may be another context's: only one of the mark's size, not mapped,
    // is read (a read of a mapped or smaller buffer would leave an error in its queue).
    ffglex::ScopedBufferBinding binding(GL_COPY_READ_BUFFER, buffer_);
    GLint size = 0, mapped = GL_FALSE;
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (size != static_cast<GLint>(bytes_.size()) || mapped != GL_FALSE) return false;
    std::array<uint8_t, 16> held{};
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(held.size()), held.data());
    return held == bytes_;
}

void ContextMark::drop(ContextMark* mark) {
    // Only inside a plug-in call can a context be current that is known to be the caller's:
    // at unload, or from a call whose context is gone, the name is forgotten.
    if (insidePluginCall() && callReachesObjects() && mark->reachable())
        glDeleteBuffers(1, &mark->buffer_);
    delete mark;
}

bool markReached(const std::shared_ptr<ContextMark>& mark) {
    if (!callReachesObjects()) return false;
    if (!mark || mark == callMark()) return true;
    return mark->reachable();
}

}  // namespace kx
