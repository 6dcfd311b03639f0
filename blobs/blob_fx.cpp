// BlobFX state and release.
#include "blob_fx.h"

BlobFX::BlobFX() { resetBlobState(); }

void BlobFX::resetBlobState() {
    readback_.clear();
    packBuffer_ = 0;
    packBufferSize_ = 0;
    fence_ = nullptr;
    pendingWidth_ = 0;
    pendingHeight_ = 0;
    pendingChannel_ = 0;
    nextTrackId_ = 1;
}

void BlobFX::Clean() {
    if (fence_) glDeleteSync(fence_);
    fence_ = nullptr;
    if (packBuffer_) glDeleteBuffers(1, &packBuffer_);
    packBuffer_ = 0;
    packBufferSize_ = 0;
    FXBase::Clean();
}
