// The host's side of a frame for GL tests: an input picture the test paints, an output target,
// and one PROCESS_OPENGL with that target bound and the viewport set, as a host renders.
#pragma once

#include <GL/glew.h>

#include <vector>

#include "gl_readback.h"
#include "host/plugin.h"
#include "host/render_target.h"
#include "host/scoped_bindings.h"

namespace kx::test {

class TestHost {
public:
    // An output of width x height and an input of the same size (or its own), opaque black;
    // both GL_RGBA8 unless `format` says otherwise (GL_RGBA32F for exact values).
    TestHost(int width, int height, int inputWidth = 0, int inputHeight = 0,
             GLenum format = GL_RGBA8)
        : width_(width),
          height_(height),
          inputWidth_(inputWidth > 0 ? inputWidth : width),
          inputHeight_(inputHeight > 0 ? inputHeight : height),
          pictureWidth_(inputWidth_),
          pictureHeight_(inputHeight_),
          viewport_{0, 0, width, height} {
        input_ = makeTexture(inputWidth_, inputHeight_, solid(0, 0, 0, 1), format);
        output_.Create(width, height, format);
    }
    ~TestHost() {
        glDeleteTextures(1, &input_);
        output_.Release();
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // The picture fills only the lower-left pictureWidth x pictureHeight of the input texture,
    // as hosts with power-of-two or padded textures send it (Width < HardwareWidth).
    void setPicture(int pictureWidth, int pictureHeight) {
        pictureWidth_ = pictureWidth;
        pictureHeight_ = pictureHeight;
    }
    // The host viewport inside the output target (all of it by default).
    void setViewport(int x, int y, int width, int height) {
        viewport_[0] = x;
        viewport_[1] = y;
        viewport_[2] = width;
        viewport_[3] = height;
    }
    // A picture of one colour at the input's size.
    std::vector<float> solid(float r, float g, float b, float a) const {
        std::vector<float> rgba(static_cast<size_t>(inputWidth_) * inputHeight_ * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = a;
        }
        return rgba;
    }
    // Premultiplied RGBA, row 0 at the bottom.
    void show(const std::vector<float>& rgba) {
        uploadTexture(input_, inputWidth_, inputHeight_, rgba);
    }
    void fill(float r, float g, float b, float a) {
        ffglex::ScopedFBOBinding fbo(output_.GetFBO());
        GLfloat previous[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(previous[0], previous[1], previous[2], previous[3]);
    }

    // What a broken host might send instead of one good input record.
    struct Record {
        uint32_t inputs = 1;
        bool nullFirst = false;
        bool zeroAllocated = false;
        GLuint handle = 0;  // sent instead of the input texture when not 0
    };
    ffgl::FFResult frame(CFFGLPlugin& plugin, Record r) {
        const auto w = static_cast<uint32_t>(inputWidth_), h = static_cast<uint32_t>(inputHeight_);
        ffgl::FFGLTextureStruct texture{
            static_cast<uint32_t>(pictureWidth_), static_cast<uint32_t>(pictureHeight_),
            r.zeroAllocated ? 0 : w, r.zeroAllocated ? 0 : h, r.handle ? r.handle : input_};
        ffgl::FFGLTextureStruct* textures[] = {r.nullFirst ? nullptr : &texture};
        ffgl::ProcessOpenGLStruct record{r.inputs, textures, output_.GetFBO()};
        ffglex::ScopedFBOBinding fbo(output_.GetFBO());
        ffglex::ScopedViewport viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        return plugin.ProcessOpenGL(record);
    }
    ffgl::FFResult frame(CFFGLPlugin& plugin) { return frame(plugin, Record{}); }

    std::vector<float> pixels() const { return readTarget(output_); }
    // The input as its texture holds it (in its own format).
    std::vector<float> inputPixels() const {
        return readTexture(input_, inputWidth_, inputHeight_);
    }
    // One output pixel (x right, y up) from a read-back.
    static const float* at(const std::vector<float>& pixels, int width, int x, int y) {
        return &pixels[(static_cast<size_t>(y) * width + x) * 4];
    }

private:
    int width_, height_;
    int inputWidth_, inputHeight_;
    int pictureWidth_, pictureHeight_;
    int viewport_[4];
    GLuint input_ = 0;
    ffglex::RenderTarget output_;
};

}  // namespace kx::test
