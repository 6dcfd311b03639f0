// The PNG folder and the file made at the end.
#include "kx_host/frame_sinks.h"

namespace kx {

// Adapts two kinds of output to the render's sink calls: a folder of PNG frames and a single file
// composed at the end. open() starts the staging, write() takes each frame, finish() makes the
// single file's bytes, and commit() puts the result in place and adds its path to the written
// list. An empty string means success, so open() fills in a message when a failure brings none.
std::string FrameFolderSink::open(std::ostream&) {
    std::string error;
    if (!frames_.begin(folder_, error) && error.empty())
        error = "cannot write into '" + folder_ + "'";
    return error;
}

std::string FrameFolderSink::write(int64_t index, const Image& output, const SourceFrame& input) {
    // Frame 0 decides for the whole set, so it has to be written first.
    if (index == 0) alpha_ = input.hasAlpha;
    std::string error;
    if (!writePng_(frames_.framePath(index), output, alpha_, error) && error.empty())
        error = "cannot write '" + frames_.framePath(index) + "'";
    return error;
}

std::string FrameFolderSink::commit(int64_t frames, std::vector<std::string>& written) {
    std::string error;
    if (!frames_.commit(frames, error)) return error;
    written.push_back(folder_);
    return {};
}

std::string EndFileSink::open(std::ostream&) {
    std::string error;
    if (!file_.begin(path_, error) && error.empty()) error = "cannot write '" + path_ + "'";
    return error;
}

std::string EndFileSink::write(int64_t index, const Image& output, const SourceFrame&) {
    if (offer_) offer_(index, output);
    return {};
}

std::string EndFileSink::finish(int64_t frames, const Image& last, bool) {
    std::vector<uint8_t> bytes;
    std::string error;
    // The bytes are staged here, and the target path waits for commit().
    if (!compose_(frames, last, bytes, error)) return error;
    if (!file_.write(bytes.data(), bytes.size(), error) && error.empty())
        error = "cannot write '" + path_ + "'";
    return error;
}

std::string EndFileSink::commit(int64_t, std::vector<std::string>& written) {
    std::string error;
    if (!file_.commit(error)) return error;
    written.push_back(path_);
    return {};
}

}  // namespace kx
