// The sinks both renderers write: every frame as a PNG file into a folder, and one file written
// whole at the end (the contact sheet, the last frame). Each file goes in under a temporary name
// and is put in place by commit().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kx_host/frame_folder.h"
#include "kx_host/render_loop.h"
#include "kx_host/staged_file.h"

namespace kx {

// DIR/frame_00001.png ...
class FrameFolderSink : public FrameSink {
public:
    // Writes one frame as PNG at `path`; `alpha`: the input carried alpha of its own.
    using WritePng = std::function<bool(const std::string& path, const Image& output, bool alpha,
                                        std::string& error)>;
    FrameFolderSink(std::string folder, WritePng writePng)
        : folder_(std::move(folder)), writePng_(std::move(writePng)) {}

    std::string open(std::ostream& log) override;
    std::string write(int64_t index, const Image& output, const SourceFrame& input) override;
    std::string finish(int64_t, const Image&, bool) override { return {}; }
    std::string commit(int64_t frames, std::vector<std::string>& written) override;

private:
    std::string folder_;
    WritePng writePng_;
    FrameFolder frames_;
    bool alpha_ = false;  // as the first frame said
};

// One file made from the whole render when it has finished.
class EndFileSink : public FrameSink {
public:
    // The file's bytes once every frame went through; false with `error` set when they cannot
    // be made.
    using Compose = std::function<bool(int64_t frames, const Image& last,
                                       std::vector<uint8_t>& bytes, std::string& error)>;
    // Sees every frame as it goes through (may be empty).
    using Offer = std::function<void(int64_t index, const Image& output)>;
    EndFileSink(std::string path, Offer offer, Compose compose)
        : path_(std::move(path)), offer_(std::move(offer)), compose_(std::move(compose)) {}

    std::string open(std::ostream& log) override;
    std::string write(int64_t index, const Image& output, const SourceFrame& input) override;
    std::string finish(int64_t frames, const Image& last, bool wholeInput) override;
    std::string commit(int64_t frames, std::vector<std::string>& written) override;

private:
    std::string path_;
    Offer offer_;
    Compose compose_;
    StagedFile file_;
};

}  // namespace kx
