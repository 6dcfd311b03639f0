// BlobFX: the blob layer between the framework and the effect. It reads a field back from the
// GPU without stalling, finds bright regions in it and tracks them with stable ids, and hands
// the tracks to the effect program as uniforms.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "framework/fx_base.h"

class BlobFX : public FXBase {
protected:
    BlobFX();

    void Clean() override;

    // Back to the empty state of a new instance (no GL work).
    void resetBlobState();

private:
    std::vector<float> readback_;
    GLuint packBuffer_ = 0;
    size_t packBufferSize_ = 0;
    GLsync fence_ = nullptr;
    int pendingWidth_ = 0;
    int pendingHeight_ = 0;
    int pendingChannel_ = 0;
    uint32_t nextTrackId_ = 1;
};
