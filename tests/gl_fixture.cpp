// The shared GL test context.
#include "gl_fixture.h"

namespace kx::test {

EglContext& glContext() {
    static EglContext* context = [] {
        auto* c = new EglContext();
        c->create(4, 1);
        return c;
    }();
    return *context;
}

}  // namespace kx::test
