// PNG encoding: one picture, one packet, written with a plain file stream.
#include "png_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "av_helpers.h"

namespace kx {

// Checks the picture, encodes it whole in memory and only then opens the file, so a failed
// encoding leaves an earlier file at that path as it was.
bool writePng(const std::string& path, const Image& picture, PngChannels channels,
              std::string& error) {
    if (!picture.valid()) {
        error = "cannot write '" + path + "': empty picture";
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!encoder) {
        error = "cannot write '" + path + "': no PNG encoder";
        return false;
    }
    const bool rgb = channels == PngChannels::RgbOverBlack;
    av::CodecPtr codec(avcodec_alloc_context3(encoder));
    codec->width = int(picture.width);
    codec->height = int(picture.height);
    codec->pix_fmt = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA;
    // libavcodec wants a time base from video encoders; for a single picture the value has no
    // effect.
    codec->time_base = {1, 25};
    int r = avcodec_open2(codec.get(), encoder, nullptr);
    if (r < 0) {
        error = "cannot write '" + path + "': PNG encoder: " + av::errorText(r);
        return false;
    }

    std::vector<uint8_t> packed;
    const uint8_t* pixels = picture.rgba.data();
    int stride = int(picture.width) * 4;
    if (rgb) {
        packed.resize(size_t(picture.width) * picture.height * 3);
        // Drops alpha only: over black, a premultiplied colour is already the result. Two pixels
        // of 8 bytes become 6, and the stride shrinks from 4 to 3 bytes a pixel.
        for (size_t i = 0, n = size_t(picture.width) * picture.height; i < n; ++i)
            std::memcpy(&packed[i * 3], &picture.rgba[i * 4], 3);
        pixels = packed.data();
        stride = int(picture.width) * 3;
    }
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    // `packed` or the picture must live until the frame is sent, since the frame only borrows the
    // pointer.
    frame->data[0] = const_cast<uint8_t*>(pixels);  // the encoder copies what it keeps
    frame->linesize[0] = stride;
    // One frame in, one packet out, with no draining; r keeps the code of whichever call failed.
    if ((r = avcodec_send_frame(codec.get(), frame.get())) < 0 ||
        (r = avcodec_receive_packet(codec.get(), packet.get())) < 0) {
        error = "cannot write '" + path + "': PNG encoding failed: " + av::errorText(r);
        return false;
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    // Closed before the test, so that an error in flushing the last bytes is caught as well.
    out.close();
    if (!out) {
        error = "cannot write '" + path + "': write failed";
        return false;
    }
    return true;
}

}  // namespace kx
