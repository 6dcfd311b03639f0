// PNG encoding: one picture, one packet, written all or nothing.
#include "kx_host/media/png_writer.h"

#include <cstring>
#include <vector>

#include "kx_host/media/av_helpers.h"
#include "kx_host/staged_file.h"

namespace kx {

bool encodePng(const Image& picture, PngChannels channels, std::vector<uint8_t>& bytes,
               std::string& error) {
    if (!picture.valid()) {
        error = "empty picture";
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!encoder) {
        error = "no PNG encoder";
        return false;
    }
    const bool rgb = channels == PngChannels::RgbOverBlack;
    av::CodecPtr codec(avcodec_alloc_context3(encoder));
    if (!codec) {
        error = "out of memory";
        return false;
    }
    codec->width = int(picture.width);
    codec->height = int(picture.height);
    codec->pix_fmt = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA;
    // libavcodec wants a time base before it opens a video encoder; with one picture the value has
    // no effect on the pixels.
    codec->time_base = {1, 25};
    int r = avcodec_open2(codec.get(), encoder, nullptr);
    if (r < 0) {
        error = "PNG encoder: " + av::errorText(r);
        return false;
    }

    // Declared outside the branch because the frame points into this buffer until the encoder has
    // been given it.
    std::vector<uint8_t> packed;
    const uint8_t* pixels = picture.rgba.data();
    int stride = int(picture.width) * 4;
    if (rgb) {
        packed.resize(size_t(picture.width) * picture.height * 3);
        // Copies three of every four bytes, dropping alpha: pixel 2 moves from bytes 8 to 10 to
        // bytes 6 to 8.
        for (size_t i = 0, n = size_t(picture.width) * picture.height; i < n; ++i)
            std::memcpy(&packed[i * 3], &picture.rgba[i * 4], 3);
        pixels = packed.data();
        stride = int(picture.width) * 3;
    }
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        error = "out of memory";
        return false;
    }
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    // The frame only borrows the pixels: no AVBufferRef is attached, so freeing the frame leaves
    // them to the picture or to packed.
    frame->data[0] = const_cast<uint8_t*>(pixels);  // the encoder copies what it keeps
    // Rows have no padding, so a picture 5 pixels wide has a stride of 15 bytes as RGB and 20 as
    // RGBA.
    frame->linesize[0] = stride;
    // One frame in gives one packet out, so there is no draining step. Whichever call fails leaves
    // its code in r for the message.
    if ((r = avcodec_send_frame(codec.get(), frame.get())) < 0 ||
        (r = avcodec_receive_packet(codec.get(), packet.get())) < 0) {
        error = "PNG encoding failed: " + av::errorText(r);
        return false;
    }
    // The bytes are copied out because the packet is freed on return; on the failure paths above,
    // the caller's vector is left unchanged.
    bytes.assign(packet->data, packet->data + packet->size);
    return true;
}

bool writePng(const std::string& path, const Image& picture, PngChannels channels,
              std::string& error) {
    std::vector<uint8_t> bytes;
    // Encoding finishes in memory before the path is touched, so a failure here leaves an existing
    // file as it was.
    if (!encodePng(picture, channels, bytes, error)) {
        error = "cannot write '" + path + "': " + error;
        return false;
    }
    return writeFileStaged(path, bytes.data(), bytes.size(), error);
}

}  // namespace kx
