// DebrisDraw: the frame's last pass. Draws every living piece over or under the effect picture
// into the framebuffer and viewport that are bound (the host's), reading the current side.
#pragma once

#include "debris_materials.h"
#include "debris_state.h"
#include "ffgl/screen_quad.h"
#include "ffgl/shader.h"

namespace kx {

// Where the draw finds its tile lists (one texel per tile of tileSize pixels, counted from the
// viewport's corner (originX, originY) in window pixels) and the pieces' discs.
struct DebrisTileList {
    GLuint texture = 0;
    GLuint bounds = 0;
    int originX = 0;
    int originY = 0;
    int tileSize = 16;
};

struct DebrisDrawInputs {
    GLuint effect = 0;  // the effect picture, scaled up to the viewport by linear filtering
    float aspect = 1.0f;
    float lastDt = 1.0f / 60.0f;
    float ptime = 0.0f;
    const DebrisMaterial* material = nullptr;
};

class DebrisDraw {
public:
    static constexpr int kShapes = 9;

    // Builds one program per shape (the text with DEBRIS_SHAPE defined); false unless all build.
    bool compile(const char* fragmentText);
    void release();
    bool ready() const;

    // Visits the pieces of `tiles` per pixel, or every piece when it is null.
    void run(const ffglex::ScreenQuad& quad, const DebrisDrawInputs& in, const DebrisState& state,
             const DebrisTileList* tiles = nullptr);

private:
    ffglex::Shader programs_[kShapes];
};

}  // namespace kx
