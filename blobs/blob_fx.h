// BlobFX: the blob layer between the framework and the effect. Once a frame it reads a field
// back from the GPU without stalling, finds the regions above "Threshold" in it, tracks them with
// stable ids, and hands up to 16 tracks to the effect program as blobBox, blobInfo and blobCount.
#pragma once

#include <optional>
#include <vector>

#include "blobs/blob_detection.h"
#include "blobs/blob_readback.h"
#include "blobs/blob_tracker.h"
#include "blobs/network_tiles.h"
#include "blobs/out/blob_out_switch.h"
#include "framework/fx_base.h"

class BlobFX : public FXBase {
protected:
    BlobFX() = default;
    // The blob outputs' files are put in place here (no GL).
    ~BlobFX() override;

    // Collects the previous read-back when the GPU is done with it, detects and tracks, and
    // issues the next read.
    void analyseFrame() override;
    // blobBox[16], blobInfo[16] and blobCount on the bound effect program, and its network
    // tiles.
    void setEffectUniforms() override;
    // Puts back the texture unit that the network tiles took.
    void afterEffectDraw() override;
    // The frame, then the blob outputs of the tracks analyseFrame made, sent after the frame's
    // draws are flushed.
    ffgl::FFResult Render(const ffgl::ProcessOpenGLStruct& frame) override;
    // The blobCount that setEffectUniforms sends this frame (the tracks, at most 16), known
    // before the program is chosen. A layer that sends blobs of its own answers for them too.
    virtual int DrawnBlobCount() const;
    // Releases the pack buffer and fence; tracks, detections and ids stay.
    void Clean() override;

    // Works out the network tiles of the blobs just sent (count x uv box, as blobBox) with the
    // main pass's resolution and the frame's "Line", "Box" and "Link_Dist", and binds them as
    // netTiles until afterEffectDraw. A layer that sends blobs of its own calls it with them.
    void sendNetworkTiles(const float* boxes, int count);
    // Off: every tile skips nothing, so the program draws every term of every blob and link.
    void UseNetworkTiles(bool on) { networkTiles_ = on; }

    // For derived layers and tests.
    const kx::BlobTracker& Tracker() const { return tracker_; }
    const std::vector<kx::BlobDetection>& LastDetections() const { return lastDetections_; }
    kx::FieldReadback& Readback() { return readback_; }
    const kx::BlobOutLink& BlobOut() const { return out_; }
    // Where this instance's blob outputs are switched from: the process's variable and file
    // unless a test or benchmark hands in its own (kept by the caller, outliving the instance).
    void UseBlobOutSource(kx::BlobOutSource* source) { outSource_ = source; }
    // The frames this instance has processed, and the frame whose field the current
    // detections came from (-1 before the first read-back arrived).
    int64_t ProcessedFrames() const { return frameIndex_; }
    int64_t DetectionsFrame() const { return detectionsFrame_; }

private:
    // Which field and channel a "Blob_Source" / "Scope" pair reads.
    struct Source {
        bool motionField;
        int channel;
    };
    static Source chooseSource(float blobSource, float scope);

    kx::FieldReadback readback_;
    kx::DetectionScratch scratch_;
    std::vector<kx::BlobDetection> lastDetections_;
    kx::BlobTracker tracker_;
    kx::BlobOutLink out_;
    kx::BlobOutSource* outSource_ = nullptr;  // null: the process's
    int64_t frameIndex_ = 0;
    int64_t readFrame_ = -1;  // the frame of the read in flight
    int64_t detectionsFrame_ = -1;
    kx::NetworkTiles tiles_;
    GLuint tilesTexture_ = 0;
    int tilesColumns_ = 0;  // the size tilesTexture_ was made at
    int tilesRows_ = 0;
    GLint tilesPrevious_ = -1;  // the texture that was on the tiles' unit, -1: none taken
    bool networkTiles_ = true;
    // What this frame sends once its draws are flushed.
    struct PendingSend {
        int64_t frame;
        double time;
        int64_t detectionsFrame;
    };
    std::optional<PendingSend> pendingSend_;
};
