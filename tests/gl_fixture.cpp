// The shared GL test context.
#include "gl_fixture.h"

namespace kx::test {

HeadlessContext& glContext() {
    static HeadlessContext* context = [] {
        auto* c = new HeadlessContext();
        c->create(4, 1);
        return c;
    }();
    return *context;
}

}  // namespace kx::test
