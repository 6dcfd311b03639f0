// JPEG encoding: one picture converted to full-range YUV 4:4:4, one packet.
#include "kx_host/media/jpeg_writer.h"

#include "kx_host/media/av_helpers.h"

namespace kx {

namespace {
// The MJPEG encoder's quantiser scale: 2 is near the finest, with no visible blocks.
constexpr int kQuantiser = 2;
}  // namespace

bool encodeJpeg(const Image& picture, std::vector<uint8_t>& bytes, std::string& error) {
    if (!picture.valid()) {
        error = "empty picture";
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!encoder) {
        error = "no JPEG encoder in this FFmpeg build";
        return false;
    }
    av::CodecPtr codec(avcodec_alloc_context3(encoder));
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    if (!codec || !frame || !packet) {
        error = "out of memory";
        return false;
    }
    codec->width = int(picture.width);
    codec->height = int(picture.height);
    // The "J" format is full range, as JPEG files are.
    codec->pix_fmt = AV_PIX_FMT_YUVJ444P;
    codec->color_range = AVCOL_RANGE_JPEG;
    codec->time_base = {1, 25};
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * kQuantiser;
    int r = avcodec_open2(codec.get(), encoder, nullptr);
    if (r < 0) {
        error = "JPEG encoder: " + av::errorText(r);
        return false;
    }
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->quality = codec->global_quality;
    if ((r = av_frame_get_buffer(frame.get(), 0)) < 0) {
        error = "out of memory";
        return false;
    }
    av::SwsPtr sws(sws_getContext(codec->width, codec->height, AV_PIX_FMT_RGBA, codec->width,
                                  codec->height, codec->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND,
                                  nullptr, nullptr, nullptr));
    if (!sws) {
        error = "cannot convert the picture for the JPEG encoder";
        return false;
    }
    // Premultiplied over black: rgb as it is; the alpha is not written.
    const uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(picture.width) * 4, 0, 0, 0};
    sws_scale(sws.get(), planes, strides, 0, codec->height, frame->data, frame->linesize);
    if ((r = avcodec_send_frame(codec.get(), frame.get())) < 0 ||
        (r = avcodec_receive_packet(codec.get(), packet.get())) < 0) {
        error = "JPEG encoding failed: " + av::errorText(r);
        return false;
    }
    bytes.assign(packet->data, packet->data + packet->size);
    return true;
}

}  // namespace kx
