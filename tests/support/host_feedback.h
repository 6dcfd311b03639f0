// A transform feedback of the host's, begun and left capturing (not paused) around a call into
// the plug-in: what a careless host leaves on, which the plug-in's draws must neither stop nor be
// captured into.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>

namespace kx::test {

// A program that writes one float a vertex into a buffer, and a query counting what it captured,
// which must stay at 0 (the plug-in's draws are not the host's primitives).
class HostFeedback {
public:
    void begin() {
        if (!program_) make();
        glUseProgram(program_);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer_);
        glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query_);
        glBeginTransformFeedback(GL_POINTS);
    }
    void end() {
        glEndTransformFeedback();
        glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
        GLuint written = 0;
        glGetQueryObjectuiv(query_, GL_QUERY_RESULT, &written);
        EXPECT_EQ(written, 0u) << "the plug-in's draws were captured into the host's buffer";
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glUseProgram(0);
    }
    void release() {
        if (program_) glDeleteProgram(program_);
        if (buffer_) glDeleteBuffers(1, &buffer_);
        if (query_) glDeleteQueries(1, &query_);
        program_ = buffer_ = query_ = 0;
    }

private:
    void make() {
        const char* text =
            "#version 410 core\nout float captured;\n"
            "void main() { captured = 1.0; gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vertex, 1, &text, nullptr);
        glCompileShader(vertex);
        program_ = glCreateProgram();
        glAttachShader(program_, vertex);
        const char* varyings[] = {"captured"};
        glTransformFeedbackVaryings(program_, 1, varyings, GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(program_);
        glDetachShader(program_, vertex);
        glDeleteShader(vertex);
        GLint linked = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << "the host's feedback program did not link";
        glGenBuffers(1, &buffer_);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer_);
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 1 << 16, nullptr, GL_STREAM_READ);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
        glGenQueries(1, &query_);
    }

    GLuint program_ = 0, buffer_ = 0, query_ = 0;
};

}  // namespace kx::test
