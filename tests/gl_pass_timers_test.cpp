// The pass timers on real GL: every context times its stages with query objects of its own, and
// a time-elapsed query the host runs around a frame is neither ended nor disturbed: no stage is
// timed then, and no GL error is left behind.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ffgl/context_key.h"
#include "ffgl_host/headless_context.h"
#include "framework/pass_timers.h"
#include "support/gl_fixture.h"

namespace {

using kx::PassTimers;
using kx::Stage;

class PassTimersTest : public kx::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        were_ = timers().enabled();
        timers().setEnabled(true);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        timers().setEnabled(were_);
        kx::test::glContext().makeCurrent();
        // The shared context's queries go, as when its last instance is released: later tests
        // count the context's objects.
        timers().releaseContext();
    }

    static PassTimers& timers() { return PassTimers::instance(); }
    // The stages of one frame as Render starts them, and its report.
    static void frame() {
        for (int stage = 0; stage < kx::kStageCount; ++stage)
            timers().start(static_cast<Stage>(stage));
        timers().report();
    }
    static GLenum error() { return glGetError(); }

private:
    bool were_ = false;
};

TEST_F(PassTimersTest, EachContextTimesItsStagesWithQueriesOfItsOwn) {
    frame();
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "first context";

    // A second context, whose host has made query objects of its own first: names the first
    // context's timers use may be taken here, or may not exist at all.
    kx::HeadlessContext other;
    ASSERT_TRUE(other.create(4, 1)) << other.error();
    GLuint hostQueries[3] = {};
    glGenQueries(3, hostQueries);
    for (int f = 0; f < 2; ++f) {
        frame();
        EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "second context, frame " << f;
    }
    glDeleteQueries(3, hostQueries);
    timers().releaseContext();  // as the instance's release does before the host drops it
    other.destroy();

    ASSERT_TRUE(kx::test::glContext().makeCurrent());
    frame();
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "first context again";
}

// Contexts released (their instances' GL objects go, then the host destroys them) one after
// another, as a host that closes and opens outputs does; the window system may hand a new one a
// handle an old one had. Each times with queries of its own.
TEST_F(PassTimersTest, ContextsMadeAfterOthersWereDestroyedTimeWithQueriesOfTheirOwn) {
    std::vector<void*> handles;
    int reused = 0;
    for (int i = 0; i < 4; ++i) {
        kx::HeadlessContext context;
        ASSERT_TRUE(context.create(4, 1)) << context.error();
        void* handle = kx::currentGlContext();
        reused += std::count(handles.begin(), handles.end(), handle) > 0;
        handles.push_back(handle);
        // Query names of the host's own first, so that the timers' names are not the lowest.
        GLuint hostQueries[5] = {};
        glGenQueries(5, hostQueries);
        for (int f = 0; f < 2; ++f) {
            frame();
            EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "context " << i;
        }
        timers().releaseContext();  // as the last instance's release does
        EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "releasing context " << i;
        context.destroy();
    }
    RecordProperty("handles_reused", reused);
}

// What a reused handle would meet, made certain: after the release the timers hold no name of
// the context, so a context in which none of those names exists (all of the context's queries
// deleted here) times with new ones. Kept, the old names would fail to begin.
TEST_F(PassTimersTest, AfterAReleaseTheTimersHoldNoQueryOfTheContext) {
    kx::HeadlessContext context;
    ASSERT_TRUE(context.create(4, 1)) << context.error();
    frame();
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR));
    timers().releaseContext();
    std::vector<GLuint> every(512);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<GLuint>(i + 1);
    glDeleteQueries(static_cast<GLsizei>(every.size()), every.data());
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR));
    for (int f = 0; f < 2; ++f) {
        frame();
        EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR))
            << "frame " << f << " after the release";
    }
    timers().releaseContext();
    context.destroy();
}

TEST_F(PassTimersTest, AHostsOwnTimerQueryRunsOnThroughAFrame) {
    GLuint hostQuery = 0;
    glGenQueries(1, &hostQuery);
    glBeginQuery(GL_TIME_ELAPSED, hostQuery);
    frame();
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR));
    GLint running = 0;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &running);
    EXPECT_EQ(static_cast<GLuint>(running), hostQuery) << "the host's query was ended";
    glEndQuery(GL_TIME_ELAPSED);
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR)) << "the host could not end its query";
    GLuint64 ns = 0;
    glGetQueryObjectui64v(hostQuery, GL_QUERY_RESULT, &ns);
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteQueries(1, &hostQuery);

    // And the next frame, without it, begins and ends its own queries.
    frame();
    EXPECT_EQ(error(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
