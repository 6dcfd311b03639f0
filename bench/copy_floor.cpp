// The copy effect: one draw of the input through the main program, nothing else.
#include "copy_floor.h"

#include <GL/glew.h>

#include <memory>

#include "fenced_clock.h"
#include "ffgl/qs_plugin.h"
#include "ffgl/scoped_bindings.h"
#include "ffgl_host/ffgl_host.h"
#include "synthetic_pictures.h"

namespace kx::bench {

namespace {

class CopyEffect : public ffglqs::Effect {
public:
    CopyEffect() {
        SetFragmentShader(
            "uniform vec2 maxUV;\n"
            "void main() { fragColor = texture( inputTexture, i_uv ); }\n");
    }

protected:
    ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) override {
        if (frame.numInputTextures < 1 || !frame.inputTextures || !frame.inputTextures[0])
            return ffgl::kFail;
        const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
        if (input.HardwareWidth == 0 || input.HardwareHeight == 0) return ffgl::kFail;
        ffglex::ScopedTextureBinding binding(0, input.Handle);
        MainShader().Set("inputTexture", 0);
        MainShader().Set("maxUV", float(input.Width) / float(input.HardwareWidth),
                         float(input.Height) / float(input.HardwareHeight));
        Quad().Draw();
        return ffgl::kSuccess;
    }
};

}  // namespace

double copyFloorMs(uint32_t width, uint32_t height, int frames) {
    kx::HostFrame frame;
    if (!frame.create(width, height, width, height)) return -1.0;
    auto effect = std::make_unique<CopyEffect>();
    if (effect->InitGL({0, 0, width, height}) != ffgl::kSuccess) {
        frame.release();
        return -1.0;
    }
    MovingDiscs input(width, height);
    frame.uploadInput(input.frame(0.0));
    ffgl::FFGLTextureStruct texture{width, height, width, height, frame.inputTexture()};
    ffgl::FFGLTextureStruct* inputs[] = {&texture};
    ffgl::ProcessOpenGLStruct record{1, inputs, frame.outputFramebuffer()};
    ffglex::ScopedFBOBinding fbo(frame.outputFramebuffer());
    ffglex::ScopedViewport viewport(0, 0, GLsizei(width), GLsizei(height));
    bool ok = true;
    double total = 0.0;
    constexpr int kWarmUp = 3;
    for (int i = 0; i < kWarmUp + frames && ok; ++i) {
        const double ms = fencedMs([&] { ok = effect->ProcessOpenGL(record) == ffgl::kSuccess; });
        if (i >= kWarmUp) total += ms;
    }
    effect->DeInitGL();
    frame.release();
    return ok && frames > 0 ? total / frames : -1.0;
}

}  // namespace kx::bench
