// Video encoding with FFmpeg: RGBA -> yuv420p (or an alpha format) with swscale, then libx264
// (or mpeg4, or an alpha codec) and a muxer, with the clip's audio beside it.
#include "kx_host/media/video_writer.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "kx_host/media/audio_track.h"
#include "kx_host/media/av_helpers.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kx {

namespace {

// The muxer for a file name, from its extension.
const char* containerFor(const std::string& path) {
    // The extension is what follows the last dot, so "clip.final.MOV" gives ".MOV" and then "mov".
    // A name that is nothing but ".mp4" has no extension and gets no container.
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // may hold in a non-ASCII name.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mp4" || ext == ".m4v") return "mp4";
    if (ext == ".mov") return "mov";
    if (ext == ".mkv") return "matroska";
    // Null is the one sign of an unusable name; callers test for it before they use the result as
    // a string.
    return nullptr;
}

// An encoder and the pixel format it is fed.
struct EncoderChoice {
    // Stays null when no encoder fits, which is how alphaEncoder() reports failure.
    const AVCodec* codec = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// A codec that publishes no format list counts as taking any format, since there is nothing to
// check against; a null codec takes none. The list ends with AV_PIX_FMT_NONE.
bool takesFormat(const AVCodec* codec, AVPixelFormat format) {
    if (!codec || !codec->pix_fmts) return codec != nullptr;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// The first encoder of the list that this FFmpeg build has, with its alpha format.
EncoderChoice alphaEncoder(const std::string& container) {
    // Order is preference: for mov, ProRes is tried first and qtrle only when ProRes is absent or
    // does not take its format. Any container other than mov gets FFV1, so mp4 has to be turned
    // away before this is called.
    const std::vector<std::pair<const char*, AVPixelFormat>> candidates =
        container == "mov"
            ? std::vector<std::pair<const char*, AVPixelFormat>>{{"prores_ks",
                                                                  AV_PIX_FMT_YUVA444P10LE},
                                                                 {"qtrle", AV_PIX_FMT_ARGB}}
            : std::vector<std::pair<const char*, AVPixelFormat>>{{"ffv1", AV_PIX_FMT_BGRA}};
    for (const auto& [name, format] : candidates) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (codec && takesFormat(codec, format)) return {codec, format};
    }
    return {};
}

}  // namespace

bool knownVideoContainer(const std::string& path) {
    return containerFor(path) != nullptr;
}

// An empty result means alpha can be kept. open() asks this before it picks the encoder, so its
// own alphaEncoder() call is sure to find a codec.
std::string alphaRefusal(const std::string& path) {
    const char* container = containerFor(path);
    if (!container) return {};  // the container itself is refused when the video is opened
    // Has to come before the encoder lookup, which would offer FFV1 for mp4 as well.
    if (std::string(container) == "mp4")
        return "--keep-alpha needs a .mov or .mkv video: '" + path +
               "' is .mp4, whose codecs here carry no alpha";
    if (!alphaEncoder(container).codec)
        return std::string("--keep-alpha: this FFmpeg build has no ") +
               (std::string(container) == "mov" ? "ProRes or QuickTime Animation" : "FFV1") +
               " encoder for '" + path + "'";
    return {};
}

// Everything that lives for one video, made afresh by open() and dropped by discard() or commit().
// The muxer is a raw pointer, so resetting the state alone would leak it: whoever drops the state
// must have freed output first.
struct VideoWriter::State {
    AVFormatContext* output = nullptr;  // freed in discard()/finish()
    av::CodecPtr codec;
    av::FramePtr frame;
    av::PacketPtr packet;
    av::SwsPtr sws;
    AVStream* stream = nullptr;
    uint32_t width = 0, height = 0;  // encoded size (even for yuv420p)
    AVRational inputBase{1, 30};     // the unit of the times given to write()
    bool alpha = false;
    int64_t lastPts = AV_NOPTS_VALUE;  // in the encoder's time base
    int64_t endPts = 0;                // where the last picture ends, in the encoder's time base
    std::map<int64_t, int64_t> durations;  // picture time -> how long it shows (encoder base)
    AudioTrack audio;
    bool headerWritten = false;
    bool finished = false;
};

// Empty once commit() has dropped the state, so a caller who wants the text has to read it before
// committing.
std::string VideoWriter::audioSummary() const {
    return state_ ? state_->audio.summary() : std::string();
}

std::string VideoWriter::audioNote() const {
    return state_ ? state_->audio.note() : std::string();
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() {
    discard();
}

// Safe to call in any state, including before the first open() and after finish(), where output is
// already null. It leaves error_ alone, so the failure paths in open() can set their message first
// and clean up afterwards.
void VideoWriter::discard() {
    if (state_ && state_->output) {
        // Freeing the muxer does not close its file, so the file is closed first; it is also
        // closed before file_ gives up the temporary file.
        if (state_->output->pb) avio_closep(&state_->output->pb);
        avformat_free_context(state_->output);
        state_->output = nullptr;
    }
    state_.reset();
    file_.discard();  // the temporary file only: the target path is never touched here
}

// Work goes from checks that touch nothing, through encoder, streams and temporary file, to the
// header and the converter. Each step needs the one before: the streams copy the opened encoder's
// parameters, and the header describes all the streams. Reopening drops any uncommitted video.
bool VideoWriter::open(const VideoSettings& settings) {
    discard();
    error_.clear();
    warning_.clear();
    framesWritten_ = 0;
    nextPts_ = 0;
    path_.clear();

    const char* container = containerFor(settings.path);
    if (!container) {
        error_ = "cannot write '" + settings.path +
                 "': unknown video container, name the file .mp4, .mov or .mkv";
        return false;
    }
    if (settings.keepAlpha) {
        if (const std::string refused = alphaRefusal(settings.path); !refused.empty()) {
            error_ = refused;
            return false;
        }
    }
    EncoderChoice choice;
    if (settings.keepAlpha) {
        choice = alphaEncoder(container);
    } else {
        // The format is fixed here because both fallback encoders are fed yuv420p; only the codec
        // changes below.
        choice = {avcodec_find_encoder_by_name("libx264"), AV_PIX_FMT_YUV420P};
        if (!choice.codec) {
            choice.codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
            if (!choice.codec) {
                error_ =
                    "cannot write '" + settings.path + "': no H.264 or MPEG-4 encoder available";
                return false;
            }
            warning_ = "no H.264 encoder in this FFmpeg build: writing MPEG-4 part 2 instead";
        }
    }
    const AVCodec* encoder = choice.codec;
    encoderName_ = encoder->name;
    // 4:2:0 chroma needs even sides; an odd side loses its last row or column.
    const bool subsampled = choice.format == AV_PIX_FMT_YUV420P;
    // Clearing the lowest bit rounds down to even: 641x361 becomes 640x360. A side of 1 becomes 0,
    // which the size check below refuses.
    const uint32_t width = subsampled ? settings.width & ~1u : settings.width;
    const uint32_t height = subsampled ? settings.height & ~1u : settings.height;
    if (width < 2 || height < 2) {
        error_ = "cannot write '" + settings.path + "': a video needs at least 2x2 pixels";
        return false;
    }
    if (width != settings.width || height != settings.height)
        warning_ = "the video is " + std::to_string(width) + "x" + std::to_string(height) +
                   ": H.264 in yuv420p needs even sides" + (warning_.empty() ? "" : "; ") +
                   warning_;

    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    if (avformat_alloc_output_context2(&state->output, nullptr, container, nullptr) < 0 ||
        !state->output) {
        error_ = std::string("cannot write '") + settings.path + "': no " + container + " muxer";
        return false;
    }
    // Handing the state over now lets every later failure clean up through discard().
    state_ = std::move(state);
    State& s = *state_;

    s.codec.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* c = s.codec.get();
    // A rate without a positive numerator or denominator falls back part by part, so 0/0 becomes
    // 30/1.
    const AVRational rate{settings.frameRate.num > 0 ? settings.frameRate.num : 30,
                          settings.frameRate.den > 0 ? settings.frameRate.den : 1};
    // Without a usable unit, one tick is one frame: a rate of 30000/1001 gives a time base of
    // 1001/30000, and the pictures are then numbered 0, 1, 2.
    s.inputBase = settings.timeBase.num > 0 && settings.timeBase.den > 0
                      ? AVRational{settings.timeBase.num, settings.timeBase.den}
                      : av_inv_q(rate);
    s.alpha = settings.keepAlpha;
    c->width = int(width);
    c->height = int(height);
    c->pix_fmt = choice.format;
    // Times in the clip's own unit, so each picture keeps its time exactly. MPEG-4 part 2 can
    // count no finer than 1/65535 s.
    c->time_base = s.inputBase;
    // The times given to write() stay in inputBase and are rescaled. With an input base of
    // 1/90000, a time of 3003 becomes 2002 in 1/60000.
    if (encoder->id == AV_CODEC_ID_MPEG4 && c->time_base.den > 65535) c->time_base = {1, 60000};
    c->framerate = rate;
    c->sample_aspect_ratio = settings.sampleAspect.num > 0 && settings.sampleAspect.den > 0
                                 ? AVRational{settings.sampleAspect.num, settings.sampleAspect.den}
                                 : AVRational{1, 1};
    // Colour tags matching the conversion below: BT.709 for HD, BT.601 below, limited range.
    const bool hd = height >= 720;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    // Either tag is enough to switch the matrix to BT.2020, and the same flag picks the matching
    // swscale coefficients further down. Tags and conversion have to change together, or players
    // decode the wrong colours.
    const bool wide = settings.colourPrimaries > 0 || settings.colourTransfer > 0;
    if (wide) {
        c->colorspace = AVCOL_SPC_BT2020_NCL;
        c->color_primaries = static_cast<AVColorPrimaries>(settings.colourPrimaries);
        c->color_trc = static_cast<AVColorTransferCharacteristic>(settings.colourTransfer);
    }
    // Such containers keep the codec's set-up data in the file header and not in the packets, so
    // the encoder must know this before it is opened.
    if (s.output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* codecOptions = nullptr;
    if (settings.keepAlpha) {
        if (encoderName_ == "prores_ks") av_dict_set(&codecOptions, "profile", "4444", 0);
        // Applies to the ARGB and BGRA encoders; ProRes is fed YUV and keeps the tags set above.
        // This also overrides the wide-gamut tags.
        if (choice.format != AV_PIX_FMT_YUVA444P10LE) {
            c->color_range = AVCOL_RANGE_UNSPECIFIED;  // RGB formats carry no YUV tags
            c->colorspace = AVCOL_SPC_RGB;
            c->color_primaries = AVCOL_PRI_UNSPECIFIED;
            c->color_trc = AVCOL_TRC_UNSPECIFIED;
        }
    } else if (encoderName_ == "libx264") {
        av_dict_set(&codecOptions, "crf", std::to_string(settings.crf).c_str(), 0);
        av_dict_set(&codecOptions, "preset", "medium", 0);
    } else {
        // MPEG-4 part 2 has no CRF: a fixed quantiser of similar quality.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // The quality is given in lambda units, hence the factor, and is used because of the
        // QSCALE flag.
        c->global_quality = FF_QP2LAMBDA * 3;
        c->gop_size = 30;
    }
    int r = avcodec_open2(c, encoder, &codecOptions);
    // The encoder takes out the options it used and leaves the rest, so the dictionary is freed
    // whether or not opening worked.
    av_dict_free(&codecOptions);
    if (r < 0) {
        error_ = "cannot write '" + settings.path + "': encoder " + encoderName_ + ": " +
                 av::errorText(r);
        discard();
        return false;
    }

    // The parameters are copied only after avcodec_open2(), which is what fills in the codec's
    // set-up data.
    s.stream = avformat_new_stream(s.output, nullptr);
    if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, c) < 0) {
        error_ = "cannot write '" + settings.path + "': stream set-up failed";
        discard();
        return false;
    }
    // Only a wish: writing the header may replace it with a unit the muxer prefers, which is why
    // drain() rescales each packet.
    s.stream->time_base = c->time_base;
    s.stream->avg_frame_rate = rate;
    s.stream->sample_aspect_ratio = c->sample_aspect_ratio;
    // The audio stream has to join before the header is written, because the header lists the
    // streams. An input may open and still have no audio, in which case no stream is added.
    if (!settings.audioInput.empty()) {
        if (!s.audio.open(settings.audioInput, settings.audioFormat, settings.audioStartSeconds,
                          error_) ||
            (s.audio.present() && !s.audio.addStream(s.output, error_))) {
            discard();
            return false;
        }
    }

    // From here on there is a temporary file to remove, which discard() does through file_.
    if (!file_.begin(settings.path, error_)) {
        discard();
        return false;
    }
    AVDictionary* ioOptions = av::fileOnlyOptions();
    r = avio_open2(&s.output->pb, av::fileUrl(file_.tempPath()).c_str(), AVIO_FLAG_WRITE, nullptr,
                   &ioOptions);
    av_dict_free(&ioOptions);
    if (r < 0) {
        error_ = "cannot write '" + settings.path + "': " + av::errorText(r);
        discard();
        return false;
    }
    path_ = settings.path;
    if ((r = avformat_write_header(s.output, nullptr)) < 0) {
        error_ = "cannot write '" + settings.path + "': " + av::errorText(r);
        discard();
        return false;
    }
    s.headerWritten = true;

    s.frame.reset(av_frame_alloc());
    s.packet.reset(av_packet_alloc());
    if (!s.frame || !s.packet) {
        error_ = "out of memory";
        discard();
        return false;
    }
    // Format and size must be set before the buffer is requested, since they decide how large its
    // planes are. The same frame then serves for every picture.
    s.frame->format = c->pix_fmt;
    s.frame->width = c->width;
    s.frame->height = c->height;
    if (av_frame_get_buffer(s.frame.get(), 0) < 0) {
        error_ = "out of memory";
        discard();
        return false;
    }
    // Source and target size are equal, so this converts pixels without scaling.
    s.sws.reset(sws_getContext(int(width), int(height), AV_PIX_FMT_RGBA, int(width), int(height),
                               choice.format, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                               nullptr));
    if (!s.sws) {
        error_ = std::string("cannot set up the RGBA to ") + av_get_pix_fmt_name(choice.format) +
                 " conversion";
        discard();
        return false;
    }
    const int space = wide ? SWS_CS_BT2020 : hd ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // The 1 marks the RGB side as full range and the 0 the YUV side as limited range, in line with
    // the MPEG range tag. The last three values are neutral: brightness 0, contrast and saturation
    // 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(s.sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(space), 0, 0, 1 << 16, 1 << 16);
    return true;
}

// Moves the packets that are ready from the encoder to the muxer. EAGAIN means the encoder wants
// more pictures and is the normal end after each write(); end of stream is a normal end only while
// flushing.
bool VideoWriter::drain(bool flushing) {
    State& s = *state_;
    for (;;) {
        int r = avcodec_receive_packet(s.codec.get(), s.packet.get());
        if (r == AVERROR(EAGAIN) || (flushing && r == AVERROR_EOF)) return true;
        if (r < 0) {
            error_ = "encoding failed: " + av::errorText(r);
            return false;
        }
        // Encoders that leave a packet's duration out get the picture's own.
        if (const auto shown = s.durations.find(s.packet->pts); shown != s.durations.end()) {
            if (s.packet->duration <= 0) s.packet->duration = shown->second;
            s.durations.erase(shown);
        }
        av_packet_rescale_ts(s.packet.get(), s.codec->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        r = av_interleaved_write_frame(s.output, s.packet.get());  // takes the packet's data
        if (r < 0) {
            error_ = "cannot write '" + path_ + "': " + av::errorText(r);
            return false;
        }
    }
}

bool VideoWriter::write(const Image& picture, int64_t pts, int64_t duration) {
    if (!state_ || state_->finished) {
        error_ = "the video is not open";
        return false;
    }
    State& s = *state_;
    // A larger picture is accepted because an odd side was rounded down: a 641 wide picture feeds
    // a 640 wide video, and its last column is never read.
    if (picture.width < s.width || picture.height < s.height || !picture.valid()) {
        error_ = "a picture of the wrong size reached the video writer";
        return false;
    }
    // The encoder may still hold the previous picture's buffer; this gives the frame a fresh one
    // in that case, so that the picture is not overwritten.
    if (av_frame_make_writable(s.frame.get()) < 0) {
        error_ = "out of memory";
        return false;
    }
    // Over black: premultiplied rgb is already the composited colour, and swscale ignores alpha
    // when it writes yuv420p. With alpha kept the file holds straight colour.
    const Image straight = s.alpha ? unpremultiplied(picture) : Image();
    const Image& source = s.alpha ? straight : picture;
    const uint8_t* planes[4] = {source.rgba.data(), nullptr, nullptr, nullptr};
    // The row step comes from the source's own width, not the encoded one: 641 pixels make 2564
    // bytes, of which 2560 are converted.
    const int strides[4] = {int(source.width) * 4, 0, 0, 0};
    sws_scale(s.sws.get(), planes, strides, 0, int(s.height), s.frame->data, s.frame->linesize);
    // Times rise strictly, as encoders and muxers need; a repeated time moves on by one unit.
    int64_t time = av_rescale_q(pts, s.inputBase, s.codec->time_base);
    // Distinct input times can also meet after rounding: 1 and 2 in 1/90000 both give 1 in
    // 1/60000, and the second then becomes 2.
    if (s.lastPts != AV_NOPTS_VALUE && time <= s.lastPts) time = s.lastPts + 1;
    const int64_t shown =
        duration > 0 ? std::max<int64_t>(1, av_rescale_q(duration, s.inputBase, s.codec->time_base))
                     : 0;
    s.frame->pts = time;
    // Kept only when known, for drain() to collect; a duration of 0 leaves no entry, and finish()
    // supplies one for the last picture.
    if (shown > 0) s.durations[time] = shown;
    s.lastPts = time;
    s.endPts = std::max(s.endPts, time + shown);
    nextPts_ = pts + 1;
    const int r = avcodec_send_frame(s.codec.get(), s.frame.get());
    if (r < 0) {
        error_ = "encoding failed: " + av::errorText(r);
        return false;
    }
    ++framesWritten_;
    // Emptying the encoder after every picture keeps room for the next one, as a full encoder
    // refuses new input.
    if (!drain(false)) return false;
    // The sound that plays up to this picture goes in beside it.
    if (!s.audio.writeUntil(double(time) * av_q2d(s.codec->time_base), error_)) {
        // The audio track put its detail into error_, which is here prefixed with the path.
        error_ = "cannot write '" + path_ + "': " + error_;
        return false;
    }
    return true;
}

// A second call after success returns true without doing anything; with no video open it returns
// false. On failure the state stays unfinished, so commit() refuses it.
bool VideoWriter::finish(int64_t endPts) {
    if (!state_ || state_->finished) return state_ != nullptr;
    State& s = *state_;
    // The last picture shows until the clip's end, or for one frame when that is not known.
    if (s.lastPts != AV_NOPTS_VALUE) {
        const int64_t end =
            endPts >= 0 ? av_rescale_q(endPts, s.inputBase, s.codec->time_base) : -1;
        // Creates the entry when write() was given no duration. It must be set before the flush
        // below, which hands it to the last packet if the encoder still holds it.
        int64_t& last = s.durations[s.lastPts];
        // A known end wins over the duration given to write(): a last picture at 90 with an end of
        // 100 shows for 10. Otherwise that duration stands, or else one frame: 33 units at 30
        // frames a second in 1/1000.
        if (end > s.lastPts)
            last = end - s.lastPts;
        else if (last <= 0)
            last = std::max<int64_t>(
                1, av_rescale_q(1, av_inv_q(s.codec->framerate), s.codec->time_base));
        s.endPts = std::max(s.endPts, s.lastPts + last);
    }
    // A null frame tells the encoder that no more pictures come, so it releases the ones it held
    // back.
    avcodec_send_frame(s.codec.get(), nullptr);
    if (!drain(true)) return false;
    // The sound ends where the last picture does.
    if (!s.audio.finish(double(s.endPts) * av_q2d(s.codec->time_base), error_)) {
        error_ = "cannot write '" + path_ + "': " + error_;
        return false;
    }
    // The trailer needs every packet, sound included, and an open file.
    int r = av_write_trailer(s.output);
    if (r < 0) {
        error_ = "cannot write '" + path_ + "': " + av::errorText(r);
        return false;
    }
    // Closing writes out what is still buffered, so a full disk may show only here; the result is
    // checked before the video counts as finished.
    r = avio_closep(&s.output->pb);
    if (r < 0) {
        error_ = "cannot write '" + path_ + "': " + av::errorText(r);
        return false;
    }
    s.finished = true;
    avformat_free_context(s.output);  // the muxer; the temporary file stays for commit()
    // Nulled so that discard() does not free it again.
    s.output = nullptr;
    return true;
}

// The state is dropped only after the file is in place; if that fails it stays, and the video
// still counts as finished.
bool VideoWriter::commit() {
    if (!state_ || !state_->finished) {
        error_ = "the video is not finished";
        return false;
    }
    if (!file_.commit(error_)) return false;
    state_.reset();
    return true;
}

}  // namespace kx
