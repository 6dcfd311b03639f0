// A pair of render targets used in turn: a pass reads current() and writes other(), then flips.
// The warm-up counter lives with the pair it guards: set to 2 when the pair is (re)made, a pass
// ignores history until it has run down.
#pragma once

#include "ffgl/render_target.h"

namespace kx {

class PingPong {
public:
    bool create(int width, int height, GLenum format) {
        index_ = 0;
        warmUp_ = 2;
        return targets_[0].Create(width, height, format) &&
               targets_[1].Create(width, height, format);
    }
    void release() {
        targets_[0].Release();
        targets_[1].Release();
        index_ = 0;
    }
    void clear() const {
        targets_[0].Clear();
        targets_[1].Clear();
    }

    const ffglex::RenderTarget& current() const { return targets_[index_]; }
    const ffglex::RenderTarget& other() const { return targets_[1 - index_]; }
    void flip() { index_ = 1 - index_; }
    bool ready() const { return targets_[0].IsReady() && targets_[1].IsReady(); }
    int width() const { return targets_[0].GetWidth(); }
    int height() const { return targets_[0].GetHeight(); }

    // 1.0 once the pair holds history a pass may use; 0.0 during the warm-up.
    float warm() const { return warmUp_ < 1 ? 1.0f : 0.0f; }
    // Called once per pass run, after the pass.
    void stepWarmUp() {
        if (warmUp_ > 0) --warmUp_;
    }
    void restartWarmUp() { warmUp_ = 2; }

private:
    ffglex::RenderTarget targets_[2];
    int index_ = 0;
    int warmUp_ = 2;
};

}  // namespace kx
