// A group of texture bindings puts every unit back as it found it, the last binding first, so
// a unit bound twice in one group still ends as it was before the group.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "gpu/texture_units.h"
#include "support/gl_fixture.h"

namespace {

GLuint boundOn(GLuint unit) {
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(static_cast<GLenum>(active));
    return static_cast<GLuint>(bound);
}

class TextureUnitsTest : public kx::test::GlTest {};

TEST_F(TextureUnitsTest, EveryUnitEndsAsFoundAndAFullGroupBindsNoMore) {
    GLuint textures[4] = {};
    glGenTextures(4, textures);
    const GLuint host = textures[0], a = textures[1], b = textures[2], extra = textures[3];
    for (GLuint unit : {2u, 5u}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, host);
    }
    glActiveTexture(GL_TEXTURE3);
    {
        kx::TextureUnits units;
        EXPECT_TRUE(units.bind(2, a));
        EXPECT_TRUE(units.bind(2, b));  // the same unit again
        EXPECT_EQ(boundOn(2), b);
        for (int i = 2; i < kx::TextureUnits::kCapacity; ++i) EXPECT_TRUE(units.bind(5, a));
        EXPECT_FALSE(units.bind(5, extra));
        EXPECT_EQ(boundOn(5), a);
    }
    EXPECT_EQ(boundOn(2), host);
    EXPECT_EQ(boundOn(5), host);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    for (GLuint unit : {2u, 5u}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(4, textures);
}

}  // namespace
