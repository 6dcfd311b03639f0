// The GL state of OBS's context around the filter's own GL work. OBS keeps a copy of what it has
// bound and set (program, textures and samplers per unit, framebuffer, viewport, blending...) and
// changes GL only where its copy differs, so everything drawn in its context must put back
// exactly what it found. The guard saves, on construction, every piece of state that the
// filter's passes and the effect's frame may change, sets the plain state an FFGL host hands a
// plug-in (no blending, depth, stencil, scissor or culling, all colour channels written, no
// sRGB conversion on writes), and puts everything back on destruction.
//
// State covered:
//   program; active unit; per unit 0..kUnits-1 the 2D texture and the sampler object;
//   array, pixel pack/unpack, uniform, copy read/write buffers; vertex array;
//   draw and read framebuffer; viewport; scissor box and test;
//   blend enable, functions, equations and colour; colour, depth and stencil write masks;
//   depth test and function; stencil test; culling, cull face, front face; polygon mode;
//   sRGB framebuffer writes; pack and unpack alignment and row length; clear colour;
//   rasterizer discard, multisample, sample-alpha-to-coverage, primitive restart, dithering.
#pragma once

#include <GL/glew.h>

#include <string>

namespace kx {

class GlStateGuard {
public:
    static constexpr int kUnits = 32;

    GlStateGuard();
    ~GlStateGuard();
    GlStateGuard(const GlStateGuard&) = delete;
    GlStateGuard& operator=(const GlStateGuard&) = delete;

    // What was found, in one line (blending, sRGB writes, culling, depth, scissor, program,
    // framebuffer), for the log.
    std::string foundText() const;

private:
    struct Saved {
        GLint program, activeTexture;
        GLint textures[kUnits], samplers[kUnits];
        GLint arrayBuffer, packBuffer, unpackBuffer, uniformBuffer, copyRead, copyWrite;
        GLint vertexArray, drawFramebuffer, readFramebuffer;
        GLint viewport[4], scissorBox[4];
        GLboolean scissorTest, blend, depthTest, stencilTest, cullFace, framebufferSrgb;
        GLboolean rasterizerDiscard, multisample, alphaToCoverage, primitiveRestart, dither;
        GLint blendSrcRgb, blendDstRgb, blendSrcAlpha, blendDstAlpha, blendEqRgb, blendEqAlpha;
        GLfloat blendColor[4], clearColor[4];
        GLboolean colorMask[4], depthMask;
        GLint stencilMaskFront, stencilMaskBack;
        GLint depthFunc, cullFaceMode, frontFace, polygonMode[2];
        GLint packAlignment, unpackAlignment, packRowLength, unpackRowLength;
    };
    Saved s_{};
    int units_ = 0;
};

}  // namespace kx
