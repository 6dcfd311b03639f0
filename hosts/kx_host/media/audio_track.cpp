// Audio through libavformat (demux, stream copy, mux), libavcodec (decode, encode) and
// libswresample (sample format, rate and channel conversion for the encoder).
#include "kx_host/media/audio_track.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kx_host/media/av_helpers.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace kx {

namespace {

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// The encoder when the container cannot hold the clip's codec: AAC in .mp4 and .mov, as FFmpeg
// picks, and the container's own default elsewhere.
const AVCodec* encoderFor(const AVOutputFormat* format) {
    const std::string name = format->name;
    if (name == "mp4" || name == "mov") return avcodec_find_encoder(AV_CODEC_ID_AAC);
    return format->audio_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(format->audio_codec)
                                                   : nullptr;
}

int pickRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted) return wanted;
        if (!best || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
    }
    return best ? best : wanted;
}

// The clip's layout when the encoder takes it, else stereo, else the encoder's first.
void pickLayout(const AVCodec* codec, const AVChannelLayout& wanted, AVChannelLayout& out) {
    if (!codec->ch_layouts) {
        av_channel_layout_copy(&out, &wanted);
        return;
    }
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    for (const AVChannelLayout* want : {&wanted, &stereo})
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            if (!av_channel_layout_compare(l, want)) {
                av_channel_layout_copy(&out, l);
                return;
            }
    av_channel_layout_copy(&out, codec->ch_layouts);
}

// A layout FFmpeg can convert from: one with no channel order (PCM in AVI or Matroska often
// says only how many channels there are) becomes the default layout for its channel count.
void orderLayout(AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0) return;
    const int channels = std::max(1, layout.nb_channels);
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
}

// Whether the output's muxer takes a stream of these parameters as they are. libavformat's
// codec query is asked first; the muxer's own set-up has the last word (in FFmpeg 5.1 the query
// says yes to FLAC and Opus in .mov, which the muxer then refuses, and to FLAC in .mp4, which
// it takes only as an experimental feature). The set-up runs on a scratch muxer of the same
// format, with the compliance the real one uses, writing nothing anywhere.
bool muxerTakes(const AVFormatContext* output, const AVCodecParameters* par) {
    if (avformat_query_codec(output->oformat, par->codec_id, output->strict_std_compliance) != 1)
        return false;
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, output->oformat, nullptr, nullptr) < 0 || !trial)
        return false;
    bool takes = false;
    AVStream* stream = avformat_new_stream(trial, nullptr);
    if (stream && avcodec_parameters_copy(stream->codecpar, par) >= 0 &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        stream->codecpar->codec_tag = 0;
        trial->strict_std_compliance = output->strict_std_compliance;
        takes = avformat_init_output(trial, nullptr) >= 0;
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(trial->pb, &bytes);
        av_free(bytes);
        trial->pb = nullptr;
    }
    avformat_free_context(trial);
    return takes;
}

std::string layoutText(const AVChannelLayout& layout) {
    char text[128];
    if (av_channel_layout_describe(&layout, text, sizeof text) < 0)
        return std::to_string(layout.nb_channels) + " channels";
    return text;
}

}  // namespace

struct AudioTrack::State {
    av::InputPtr input;
    AVStream* in = nullptr;
    int64_t zero = 0;  // the first picture's time, in the audio stream's time base
    av::PacketPtr packet;
    bool havePacket = false;  // `packet` holds one that is not written yet
    bool inputDone = false;
    AVFormatContext* output = nullptr;
    AVStream* out = nullptr;
    bool copy = true;
    bool keepsNegative = false;  // the container can start a stream before 0

    // Encoding.
    av::CodecPtr decoder, encoder;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
    av::FramePtr decoded, converted, chunk;
    bool started = false;
    int64_t dropSamples = 0;  // samples before the first picture, still to be dropped
    int64_t nextSample = 0;   // output time of the first sample in the fifo, in samples
    bool drained = false;     // the decoder and resampler gave everything they had

    std::string summary;
    std::string note;  // which stream was kept when there were several
};

AudioTrack::AudioTrack() = default;
AudioTrack::~AudioTrack() = default;

bool AudioTrack::present() const {
    return state_ && state_->in;
}

std::string AudioTrack::summary() const {
    return state_ ? state_->summary : std::string();
}

std::string AudioTrack::note() const {
    return state_ ? state_->note : std::string();
}

bool AudioTrack::open(const std::string& input, const std::string& format, double videoStartSeconds,
                      std::string& error) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    const AVInputFormat* demuxer = av_find_input_format(format.c_str());
    if (!demuxer) {
        error = "cannot read the audio of '" + input + "': no " + format + " demuxer";
        return false;
    }
    AVDictionary* options = av::fileOnlyOptions();
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, av::fileUrl(input).c_str(), demuxer, &options);
    av_dict_free(&options);
    if (r < 0) {
        error = "cannot read the audio of '" + input + "': " + av::errorText(r);
        return false;
    }
    s.input.reset(raw);
    if ((r = avformat_find_stream_info(raw, nullptr)) < 0) {
        error = "cannot read the audio of '" + input + "': " + av::errorText(r);
        return false;
    }
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        state_.reset();  // no audio: nothing to keep
        return true;
    }
    s.in = raw->streams[index];
    int audioStreams = 0;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        audioStreams += raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (audioStreams > 1) {
        const AVDictionaryEntry* language = av_dict_get(s.in->metadata, "language", nullptr, 0);
        s.note = "'" + input + "' has " + std::to_string(audioStreams) +
                 " audio streams: stream #" + std::to_string(index) +
                 (language ? std::string(" (") + language->value + ")" : std::string()) +
                 " goes into the video, the others are left out";
    }
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (int(i) != index) raw->streams[i]->discard = AVDISCARD_ALL;
    s.zero = std::llround(videoStartSeconds / av_q2d(s.in->time_base));
    s.packet.reset(av_packet_alloc());
    if (!s.packet) {
        error = "out of memory";
        return false;
    }
    return true;
}

bool AudioTrack::addStream(AVFormatContext* output, std::string& error) {
    State& s = *state_;
    s.output = output;
    s.keepsNegative = output->oformat->flags & AVFMT_TS_NEGATIVE;
    const AVCodecParameters* par = s.in->codecpar;
    const char* inName = avcodec_get_name(par->codec_id);
    const std::string shape =
        std::to_string(par->sample_rate) + " Hz " + layoutText(par->ch_layout);
    s.out = avformat_new_stream(output, nullptr);
    if (!s.out) {
        error = "out of memory";
        return false;
    }
    // The kept stream's language goes along.
    if (const AVDictionaryEntry* language = av_dict_get(s.in->metadata, "language", nullptr, 0))
        av_dict_set(&s.out->metadata, "language", language->value, 0);
    s.copy = muxerTakes(output, par);
    if (s.copy) {
        if (avcodec_parameters_copy(s.out->codecpar, par) < 0) {
            error = "out of memory";
            return false;
        }
        s.out->codecpar->codec_tag = 0;  // the output container picks its own tag
        s.out->time_base = s.in->time_base;
        s.summary = std::string(inName) + " " + shape + ", copied";
        return true;
    }

    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    const AVCodec* encoder = encoderFor(output->oformat);
    if (!decoder || !encoder) {
        error = std::string("cannot keep the clip's ") + inName + " audio: " +
                (!decoder ? "no decoder for it" : "no audio encoder for this container") +
                " (--no-audio renders without it)";
        return false;
    }
    s.decoder.reset(avcodec_alloc_context3(decoder));
    if (!s.decoder || avcodec_parameters_to_context(s.decoder.get(), par) < 0) {
        error = "out of memory";
        return false;
    }
    s.decoder->pkt_timebase = s.in->time_base;
    orderLayout(s.decoder->ch_layout);
    int r = avcodec_open2(s.decoder.get(), decoder, nullptr);
    if (r < 0) {
        error = std::string("cannot decode the clip's ") + inName + " audio: " + av::errorText(r);
        return false;
    }
    AVChannelLayout inLayout{};
    av_channel_layout_copy(&inLayout, &s.decoder->ch_layout);
    orderLayout(inLayout);

    s.encoder.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* e = s.encoder.get();
    if (!e) {
        error = "out of memory";
        return false;
    }
    e->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : s.decoder->sample_fmt;
    e->sample_rate = pickRate(encoder, s.decoder->sample_rate);
    pickLayout(encoder, inLayout, e->ch_layout);
    av_channel_layout_uninit(&inLayout);
    e->time_base = {1, e->sample_rate};
    e->bit_rate = 64000 * int64_t(e->ch_layout.nb_channels);
    if (output->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(e, encoder, nullptr)) < 0) {
        error = std::string("cannot encode the clip's audio as ") + encoder->name + ": " +
                av::errorText(r) + " (--no-audio renders without it)";
        return false;
    }
    if (avcodec_parameters_from_context(s.out->codecpar, e) < 0) {
        error = "out of memory";
        return false;
    }
    s.out->time_base = e->time_base;
    s.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096));
    s.decoded.reset(av_frame_alloc());
    s.converted.reset(av_frame_alloc());
    s.chunk.reset(av_frame_alloc());
    if (!s.fifo || !s.decoded || !s.converted || !s.chunk) {
        error = "out of memory";
        return false;
    }
    s.summary = std::string(inName) + " " + shape + ", encoded as " + encoder->name;
    return true;
}

namespace {

// Writes one packet of the output's audio stream, its times in `from` units.
bool writePacket(AVFormatContext* output, AVStream* stream, AVPacket* packet, AVRational from,
                 std::string& error) {
    av_packet_rescale_ts(packet, from, stream->time_base);
    packet->stream_index = stream->index;
    packet->pos = -1;
    const int r = av_interleaved_write_frame(output, packet);  // takes the packet's data
    if (r < 0) {
        error = "cannot write the audio: " + av::errorText(r);
        return false;
    }
    return true;
}

}  // namespace

// The next packet of the audio stream into `packet`; false at the end (or a damaged tail: the
// audio stops there, as the video does).
bool AudioTrack::readPacket() {
    State& s = *state_;
    if (s.inputDone) return false;
    for (;;) {
        if (av_read_frame(s.input.get(), s.packet.get()) < 0) {
            s.inputDone = true;
            return false;
        }
        if (s.packet->stream_index == s.in->index) return true;
        av_packet_unref(s.packet.get());
    }
}

// Copy: the packets that start before `until` (input time base), shifted to the output's zero.
bool AudioTrack::copyUntil(int64_t until, std::string& error) {
    State& s = *state_;
    AVPacket* packet = s.packet.get();
    for (;;) {
        if (!s.havePacket) {
            if (!readPacket()) return true;
            s.havePacket = true;
        }
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE && ts >= until) return true;
        s.havePacket = false;
        // Sound from before the first picture: a container that can start a stream before 0
        // keeps the packet that ends at it (an encoder's priming), others drop it.
        const bool before = ts == AV_NOPTS_VALUE ||
                            (s.keepsNegative ? ts + packet->duration < s.zero : ts < s.zero);
        if (before) {
            av_packet_unref(packet);
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= s.zero;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= s.zero;
        if (!writePacket(s.output, s.out, packet, s.in->time_base, error)) return false;
    }
}

// Decodes one more packet's samples (or the decoder's last ones) into the fifo, converted for
// the encoder; false once everything is in.
bool AudioTrack::decodeMore(std::string& error) {
    State& s = *state_;
    if (s.drained) return false;
    AVCodecContext* d = s.decoder.get();
    AVCodecContext* e = s.encoder.get();
    for (;;) {
        int r = avcodec_receive_frame(d, s.decoded.get());
        if (r == AVERROR(EAGAIN)) {
            if (readPacket()) {
                avcodec_send_packet(d, s.packet.get());  // a damaged packet is skipped
                av_packet_unref(s.packet.get());
            } else {
                avcodec_send_packet(d, nullptr);
            }
            continue;
        }
        AVFrame* in = r == 0 ? s.decoded.get() : nullptr;  // null: the end, flush the resampler
        // The resampler checks each frame's layout against the one it was made for.
        if (in) orderLayout(in->ch_layout);
        if (r == 0 && !s.swr) {
            SwrContext* swr = nullptr;
            const int made = swr_alloc_set_opts2(
                &swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &in->ch_layout,
                static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
            s.swr.reset(swr);
            if (made < 0 || swr_init(swr) < 0) {
                error = "cannot convert the clip's audio for the encoder";
                return false;
            }
        }
        if (r == 0 && !s.started) {
            // Where the sound starts against the first picture, in output samples.
            s.started = true;
            const int64_t ts = in->best_effort_timestamp;
            const int64_t start =
                ts == AV_NOPTS_VALUE
                    ? 0
                    : av_rescale_q(ts - s.zero, s.in->time_base, AVRational{1, e->sample_rate});
            s.nextSample = std::max<int64_t>(start, 0);
            s.dropSamples = std::max<int64_t>(-start, 0);
        }
        if (r == 0) {
            // Audio as it is converted; a real end (r < 0) drains the resampler instead.
        } else if (r != AVERROR_EOF) {
            error = "cannot decode the clip's audio: " + av::errorText(r);
            return false;
        } else if (!s.swr) {
            s.drained = true;  // no sound at all
            return false;
        }
        AVFrame* out = s.converted.get();
        av_frame_unref(out);
        av_channel_layout_copy(&out->ch_layout, &e->ch_layout);
        out->format = e->sample_fmt;
        out->sample_rate = e->sample_rate;
        const int converted = swr_convert_frame(s.swr.get(), out, in);
        if (in) av_frame_unref(in);
        if (converted < 0) {
            error = "cannot convert the clip's audio for the encoder";
            return false;
        }
        if (out->nb_samples > 0 &&
            av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(out->extended_data),
                                out->nb_samples) < out->nb_samples) {
            error = "out of memory";
            return false;
        }
        const int64_t drop = std::min<int64_t>(s.dropSamples, av_audio_fifo_size(s.fifo.get()));
        if (drop > 0) {
            av_audio_fifo_drain(s.fifo.get(), int(drop));
            s.dropSamples -= drop;
        }
        if (!in) s.drained = true;
        return true;
    }
}

bool AudioTrack::drainEncoder(bool flushing, std::string& error) {
    State& s = *state_;
    for (;;) {
        const int r = avcodec_receive_packet(s.encoder.get(), s.packet.get());
        if (r == AVERROR(EAGAIN) || (flushing && r == AVERROR_EOF)) return true;
        if (r < 0) {
            error = "cannot encode the audio: " + av::errorText(r);
            return false;
        }
        if (!writePacket(s.output, s.out, s.packet.get(), s.encoder->time_base, error))
            return false;
    }
}

// `count` samples from the fifo into one encoder frame.
bool AudioTrack::encodeSamples(int count, std::string& error) {
    State& s = *state_;
    AVCodecContext* e = s.encoder.get();
    AVFrame* chunk = s.chunk.get();
    av_frame_unref(chunk);
    chunk->nb_samples = count;
    chunk->format = e->sample_fmt;
    chunk->sample_rate = e->sample_rate;
    av_channel_layout_copy(&chunk->ch_layout, &e->ch_layout);
    if (av_frame_get_buffer(chunk, 0) < 0 ||
        av_audio_fifo_read(s.fifo.get(), reinterpret_cast<void**>(chunk->data), count) < count) {
        error = "out of memory";
        return false;
    }
    chunk->pts = s.nextSample;
    s.nextSample += count;
    const int r = avcodec_send_frame(e, chunk);
    if (r < 0) {
        error = "cannot encode the audio: " + av::errorText(r);
        return false;
    }
    return drainEncoder(false, error);
}

// Encodes the samples before `sample` (output samples); with `last`, the ones after it are
// dropped and the encoder is drained.
bool AudioTrack::encodeUntil(int64_t sample, bool last, std::string& error) {
    State& s = *state_;
    const int size = s.encoder->frame_size > 0 ? s.encoder->frame_size : 1024;
    auto buffered = [&] { return int64_t(av_audio_fifo_size(s.fifo.get())); };
    while (s.nextSample + buffered() < sample + (last ? 0 : size))
        if (!decodeMore(error)) {
            if (!error.empty()) return false;
            break;
        }
    if (!last) {
        while (buffered() >= size && s.nextSample < sample)
            if (!encodeSamples(size, error)) return false;
        return true;
    }
    // The end: the video's length and no more.
    int64_t left = std::min(buffered(), std::max<int64_t>(sample - s.nextSample, 0));
    while (left > 0) {
        const int count = int(std::min<int64_t>(left, size));
        if (!encodeSamples(count, error)) return false;
        left -= count;
    }
    avcodec_send_frame(s.encoder.get(), nullptr);
    return drainEncoder(true, error);
}

bool AudioTrack::writeUntil(double seconds, std::string& error) {
    if (!present()) return true;
    State& s = *state_;
    if (s.copy) return copyUntil(s.zero + std::llround(seconds / av_q2d(s.in->time_base)), error);
    return encodeUntil(std::llround(seconds * s.encoder->sample_rate), false, error);
}

bool AudioTrack::finish(double endSeconds, std::string& error) {
    if (!present()) return true;
    State& s = *state_;
    if (s.copy) return writeUntil(endSeconds, error);
    return encodeUntil(std::llround(endSeconds * s.encoder->sample_rate), true, error);
}

}  // namespace kx
