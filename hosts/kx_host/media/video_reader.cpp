// Clip decoding with FFmpeg: demux, decode, convert to RGBA at the first picture's size.
#include "kx_host/media/video_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kx_host/media/av_helpers.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

namespace kx {

namespace fs = std::filesystem;

namespace {

constexpr size_t kProbeBytes = 1 << 20;
// Bad packets in a row after which a clip counts as undecodable.
constexpr int kMaxBadPackets = 50;
// Pictures of another size in a sequence named one by one; the rest are counted.
constexpr int64_t kNamedSizes = 5;

// Demuxers that open further files or URLs named inside the input: a clip must not be able to
// pull other files into the picture.
bool isIndirectFormat(const char* name) {
    for (const char* blocked : {"hls", "dash", "concat", "ffconcat", "webm_dash_manifest", "tee"})
        if (std::string(name) == blocked) return true;
    return false;
}

// Picks the demuxer by reading the file's first bytes (and its extension), as FFmpeg would.
const AVInputFormat* probeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "'";
        return nullptr;
    }
    std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), kProbeBytes);
    const auto count = static_cast<int>(in.gcount());
    if (count == 0) {
        error = "cannot read '" + path + "': the file is empty";
        return nullptr;
    }
    AVProbeData probe{};
    probe.filename = path.c_str();
    probe.buf = bytes.data();
    probe.buf_size = count;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format) {
        error = "cannot read '" + path + "': not a video or image format";
        return nullptr;
    }
    if (isIndirectFormat(format->name)) {
        error = "cannot read '" + path + "': " + format->name +
                " playlists are not accepted, give the media file itself";
        return nullptr;
    }
    return format;
}

int swsColourspace(AVColorSpace space, int height) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_UNSPECIFIED:
            // Untagged high-definition video is BT.709 by convention.
            return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        default:
            return SWS_CS_ITU601;
    }
}

// What one pass over the video stream's packets finds: how many pictures there are (a
// container such as Matroska does not say, and a count guessed from its duration is wrong for
// a clip with a start offset, a gap or rounded times), and whether every picture sits on the
// grid of the frame rate (a constant rate, or one with dropped frames): then times in frames
// are exact, and an encoder counting in frames gives the same file as for any constant-rate
// clip. Reads the packets once, separately. Packets that an edit list leaves out (a clip cut with
// `-c copy` starts at the key frame before its cut; the decoder drops the pictures before it)
// are neither counted nor timed: the clip is the pictures it shows.
struct PacketScan {
    bool onGrid = false;
    int64_t count = -1;     // -1: not counted (the file could not be read again, or is huge)
    int64_t discarded = 0;  // packets left out by an edit list
    // Where the last picture ends (its time plus its duration) in the stream's unit; no value
    // when the packets do not say how long they show.
    int64_t end = AV_NOPTS_VALUE;
};

PacketScan scanPackets(const std::string& path, const AVInputFormat* format, int streamIndex,
                       AVRational timeBase, AVRational rate) {
    constexpr int64_t kMaxPackets = 1 << 20;
    PacketScan scan;
    int64_t stepNum = int64_t(timeBase.den) * rate.den, stepDen = int64_t(timeBase.num) * rate.num;
    const bool gridKnown = stepDen > 0 && stepNum % stepDen == 0;
    const int64_t step = gridKnown ? stepNum / stepDen : 1;  // stream time units per frame
    AVDictionary* options = av::fileOnlyOptions();
    AVFormatContext* raw = nullptr;
    const int r = avformat_open_input(&raw, av::fileUrl(path).c_str(), format, &options);
    av_dict_free(&options);
    if (r < 0) return scan;
    av::InputPtr input(raw);
    if (streamIndex >= int(raw->nb_streams)) return scan;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (int(i) != streamIndex) raw->streams[i]->discard = AVDISCARD_ALL;
    av::PacketPtr packet(av_packet_alloc());
    if (!packet) return scan;
    int64_t first = AV_NOPTS_VALUE, count = 0, end = AV_NOPTS_VALUE, discarded = 0;
    bool onGrid = gridKnown;
    while (count + discarded < kMaxPackets && av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_DISCARD)) {
            ++discarded;
        } else if (packet->stream_index == streamIndex) {
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (onGrid && ts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE) first = ts;
                onGrid = (ts - first) % step == 0;
            }
            if (packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
                (end == AV_NOPTS_VALUE || packet->pts + packet->duration > end))
                end = packet->pts + packet->duration;
            ++count;
        }
        av_packet_unref(packet.get());
    }
    scan.onGrid = onGrid && count + discarded < kMaxPackets;
    if (count + discarded < kMaxPackets) {
        scan.count = count;
        scan.discarded = discarded;
        scan.end = end;
    }
    return scan;
}

// HDR or wide-gamut video: BT.2020 primaries, or a PQ or HLG transfer.
bool isHdr(const AVCodecParameters* par) {
    return par->color_primaries == AVCOL_PRI_BT2020 || par->color_trc == AVCOL_TRC_SMPTE2084 ||
           par->color_trc == AVCOL_TRC_ARIB_STD_B67;
}

// An animated WebP: a RIFF WEBP file whose extended header (VP8X) has the animation flag.
bool isAnimatedWebp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[21] = {};
    if (!in.read(head, sizeof head)) return false;
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBPVP8X", 8) == 0 &&
           (static_cast<unsigned char>(head[20]) & 0x02) != 0;
}

// Why an image file gave no picture, as far as the file itself says.
std::string noPictureCause(const std::string& path) {
    if (isAnimatedWebp(path))
        return std::string("it is an animated WebP, and this FFmpeg (") + av_version_info() +
               ") has no decoder for animated WebP: give its frames as pictures (a folder or a "
               "pattern) or as a video";
    return "no picture could be decoded from it (a damaged file?)";
}

bool isImageExtension(const std::string& extension) {
    std::string e;
    for (unsigned char c : extension) e += static_cast<char>(std::tolower(c));
    for (const char* known :
         {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".ppm", ".pgm", ".tga"})
        if (e == known) return true;
    return false;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare the runs by value: skip leading zeros, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            if (ei - i != ej - j) return ei - i < ej - j;  // "01" before "001" only as a tie-break
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> listImageFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        if (isImageExtension(entry.path().extension().string()))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back((fs::path(folder) / name).string());
    return paths;
}

// One demuxer and decoder on one file: the video, or one picture of a sequence.
class VideoReader::Source {
public:
    bool open(const std::string& path, std::string& error) {
        AVDictionary* options = av::fileOnlyOptions();
        const AVInputFormat* format = probeFile(path, error);
        format_ = format;
        if (!format) {
            av_dict_free(&options);
            return false;
        }
        AVFormatContext* raw = nullptr;
        int r = avformat_open_input(&raw, av::fileUrl(path).c_str(), format, &options);
        av_dict_free(&options);
        if (r < 0) {
            error = "cannot read '" + path + "': " + av::errorText(r);
            return false;
        }
        input_.reset(raw);
        if ((r = avformat_find_stream_info(raw, nullptr)) < 0) {
            error = "cannot read '" + path + "': " + av::errorText(r);
            return false;
        }
        const AVCodec* codec = nullptr;
        streamIndex_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        // Cover art (an attached picture) is not the video, as FFmpeg decides too.
        if (streamIndex_ >= 0 &&
            (raw->streams[streamIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            streamIndex_ = AVERROR_STREAM_NOT_FOUND;
            for (unsigned i = 0; i < raw->nb_streams && streamIndex_ < 0; ++i) {
                const AVStream* st = raw->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
                    (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                    continue;
                const int found =
                    av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, int(i), -1, &codec, 0);
                if (found >= 0) streamIndex_ = found;
            }
            if (streamIndex_ < 0) {
                error = "cannot read '" + path +
                        "': its only picture is cover art (an attached picture); it is a sound "
                        "file, not a video";
                return false;
            }
        }
        if (streamIndex_ < 0) {
            error = streamIndex_ == AVERROR_DECODER_NOT_FOUND
                        ? "cannot decode '" + path + "': no decoder for its video codec"
                        : "cannot read '" + path + "': it has no video stream";
            return false;
        }
        stream_ = raw->streams[streamIndex_];
        // Only the picture's packets are wanted from here.
        for (unsigned i = 0; i < raw->nb_streams; ++i)
            if (int(i) != streamIndex_) raw->streams[i]->discard = AVDISCARD_ALL;
        orientation_ = orientationFromDisplayMatrix(reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
        // FFmpeg's own VP9 decoder drops the alpha of a WebM with alpha; libvpx reads it.
        if (stream_->codecpar->codec_id == AV_CODEC_ID_VP9) {
            const AVDictionaryEntry* mode =
                av_dict_get(stream_->metadata, "alpha_mode", nullptr, 0);
            if (mode && std::string(mode->value) == "1") {
                if (const AVCodec* vpx = avcodec_find_decoder_by_name("libvpx-vp9"))
                    codec = vpx;
                else
                    alphaLost_ = true;
            }
        }
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) {
            error = "cannot decode '" + path + "': decoder set-up failed";
            return false;
        }
        codec_->thread_count = 0;  // the decoder picks
        if ((r = avcodec_open2(codec_.get(), codec, nullptr)) < 0) {
            error = "cannot decode '" + path + "': " + av::errorText(r);
            return false;
        }
        codecName_ = codec->name;
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        return packet_ && frame_;
    }

    // 1: a picture in frame(); 0: the end; -1: failure with error set. When reading breaks
    // off (a truncated file), the pictures the decoder still holds come out first, then -1.
    int decode(std::string& error) {
        int badPackets = 0;
        for (;;) {
            int r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == 0) return 1;
            if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && flushed_)) {
                if (readError_.empty()) return 0;
                error = readError_;
                return -1;
            }
            if (r != AVERROR(EAGAIN)) {
                error = "decoding failed: " + av::errorText(r);
                return -1;
            }
            r = av_read_frame(input_.get(), packet_.get());
            if (r < 0) {
                if (r != AVERROR_EOF) readError_ = "reading failed: " + av::errorText(r);
                avcodec_send_packet(codec_.get(), nullptr);  // drains the reordered pictures
                flushed_ = true;
                continue;
            }
            if (packet_->stream_index == streamIndex_) {
                r = avcodec_send_packet(codec_.get(), packet_.get());
                // A damaged packet is skipped, as players do; a run of them is a broken file.
                if (r < 0 && r != AVERROR(EAGAIN) && ++badPackets > kMaxBadPackets) {
                    av_packet_unref(packet_.get());
                    error = "decoding failed: " + av::errorText(r);
                    return -1;
                }
                if (r >= 0) badPackets = 0;
            }
            av_packet_unref(packet_.get());
        }
    }

    AVFrame* frame() { return frame_.get(); }
    AVStream* stream() { return stream_; }
    // How the picture in frame() is shown: as the decoded frame's display matrix says (FFmpeg
    // gives a JPEG's EXIF orientation so, and some codecs' own), else its EXIF orientation
    // (a WebP's, which FFmpeg gives only as a tag), else as the stream's display matrix says
    // (a container's, such as a phone's MP4).
    Orientation shownOrientation() const {
        const AVFrame* f = frame_.get();
        if (const AVFrameSideData* matrix = av_frame_get_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX);
            matrix && matrix->size >= int(9 * sizeof(int32_t)))
            return orientationFromDisplayMatrix(reinterpret_cast<const int32_t*>(matrix->data));
        if (const AVDictionaryEntry* exif = av_dict_get(f->metadata, "Orientation", nullptr, 0))
            return orientationFromExif(std::strtol(exif->value, nullptr, 10));
        return orientation_;
    }
    AVFormatContext* input() { return input_.get(); }
    const AVInputFormat* format() const { return format_; }
    int streamIndex() const { return streamIndex_; }
    const std::string& codecName() const { return codecName_; }
    // The stream has alpha that this FFmpeg build cannot decode.
    bool alphaLost() const { return alphaLost_; }
    // Whether the picture in frame() (the first one) was coded as interlaced fields.
    void noteInterlaced() { firstInterlaced_ = frame_->interlaced_frame != 0; }
    bool firstInterlaced() const { return firstInterlaced_; }

    // RGBA at the given size, rows top first; straight alpha.
    bool convert(uint32_t width, uint32_t height, Image& out) {
        const AVFrame* f = frame_.get();
        const auto format = static_cast<AVPixelFormat>(f->format);
        sws_ = sws_getCachedContext(
            sws_, f->width, f->height, format, int(width), int(height), AV_PIX_FMT_RGBA,
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!sws_) return false;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3) {
            const bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(
                sws_, sws_getCoefficients(swsColourspace(f->colorspace, f->height)), fullRange,
                sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        out = Image(width, height);
        uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {int(width) * 4, 0, 0, 0};
        return sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides) == int(height);
    }

    ~Source() { sws_freeContext(sws_); }

private:
    av::InputPtr input_;
    av::CodecPtr codec_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    SwsContext* sws_ = nullptr;  // sws_getCachedContext re-uses or replaces it
    AVStream* stream_ = nullptr;
    const AVInputFormat* format_ = nullptr;
    Orientation orientation_;
    int streamIndex_ = -1;
    bool alphaLost_ = false;
    bool firstInterlaced_ = false;
    bool flushed_ = false;
    std::string readError_;  // why reading stopped before the end, when it did
    std::string codecName_;
};

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() = default;

bool VideoReader::openSource(const std::string& path) {
    source_ = std::make_unique<Source>();
    if (!source_->open(path, error_)) {
        source_.reset();
        return false;
    }
    return true;
}

std::vector<std::string> VideoReader::takeWarnings() {
    std::vector<std::string> taken;
    taken.swap(warnings_);
    return taken;
}

bool VideoReader::open(const std::string& input, double sequenceFps, int64_t startNumber) {
    input_ = input;
    sequenceFps_ = sequenceFps;
    error_.clear();
    warnings_.clear();
    files_.clear();
    orientation_ = {};
    sampleAspect_ = {0, 1};
    startSeconds_ = 0;
    frameCount_ = announced_ = -1;
    packetEnd_ = AV_NOPTS_VALUE;
    sizeNotes_ = 0;
    colourPrimaries_ = colourTransfer_ = 0;
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    const bool exists = fs::exists(status);
    const Rational sequenceRate{static_cast<int>(std::lround(sequenceFps * 1000)), 1000};

    if (exists && fs::is_directory(status)) {
        kind_ = InputKind::Folder;
        const auto paths = listImageFiles(input);
        if (paths.empty()) {
            error_ = "the folder '" + input + "' holds no image files (.png, .jpg, .bmp, .tif ...)";
            return false;
        }
        for (size_t i = 0; i < paths.size(); ++i) files_.push_back({paths[i], int64_t(i)});
    } else if (!exists && input.find('%') != std::string::npos) {
        kind_ = InputKind::Pattern;
        const fs::path folder = fs::path(input).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            error_ = "input not found: the folder '" + folder.string() + "' does not exist";
            return false;
        }
        if (!findSequenceFiles(input, startNumber, files_, error_)) return false;
        int64_t missing = 0;
        const auto gaps = missingNumbers(files_, 3, missing);
        if (missing > 0) {
            std::string list;
            for (int64_t n : gaps) list += (list.empty() ? "" : ", ") + std::to_string(n);
            if (missing > int64_t(gaps.size())) list += " ...";
            warnings_.push_back("'" + input + "' has no frame " + std::to_string(gaps.front()) +
                                " (" + std::to_string(missing) + " number" +
                                (missing == 1 ? "" : "s") + " missing: " + list +
                                "); the render goes on to frame " +
                                std::to_string(files_.back().number) +
                                ", and the video shows the frame before each gap for its length");
        }
    } else if (!exists) {
        error_ = "input not found: '" + input + "'";
        return false;
    } else if (!fs::is_regular_file(status)) {
        error_ = "cannot read '" + input + "': not a regular file";
        return false;
    } else if (isImageExtension(fs::path(input).extension().string())) {
        // A single still follows the rule of a folder of stills: one picture at the sequence
        // rate (--fps).
        kind_ = InputKind::Still;
        files_.push_back({input, 0});
    } else {
        kind_ = InputKind::Video;
        if (!openSource(input)) return false;
    }

    if (kind_ != InputKind::Video) {
        frameCount_ = announced_ = static_cast<int64_t>(files_.size());
        frameRate_ = sequenceRate;
        int num = 0, den = 0;
        av_reduce(&num, &den, sequenceRate.den, sequenceRate.num, INT_MAX);
        timeBase_ = {num, den};
    } else {
        AVStream* st = source_->stream();
        AVRational rate = av_guess_frame_rate(source_->input(), st, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = {sequenceRate.num, sequenceRate.den};
        frameRate_ = {rate.num, rate.den};
        // Frame times counted in frames when they all fall on the rate's grid, else in the
        // stream's own unit (a variable rate).
        const PacketScan scan =
            scanPackets(input, source_->format(), source_->streamIndex(), st->time_base, rate);
        const AVRational unit = scan.onGrid ? av_inv_q(rate) : st->time_base;
        timeBase_ = {unit.num, unit.den};
        // A count the container states, else the pictures that are there, else a guess from
        // the duration. A container's count includes the pictures its edit list leaves out, so
        // a clip with an edit list is counted by its packets.
        int64_t guess = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            guess = std::llround(st->duration * av_q2d(st->time_base) * frameRate_.value());
        } else if (source_->input()->duration > 0) {
            guess = std::llround(double(source_->input()->duration) / AV_TIME_BASE *
                                 frameRate_.value());
        }
        if (st->nb_frames > 0 && scan.discarded == 0) {
            frameCount_ = announced_ = st->nb_frames;
        } else if (scan.count > 0) {
            frameCount_ = announced_ = scan.count;
            packetEnd_ = scan.end;
            // A file cut short (a copy that broke off) says so only by its stated length: the
            // packets stop well before it, even read as an end time from 0 (as Matroska's is).
            const int64_t stated = source_->input()->duration;
            if (stated > 0 && scan.end != AV_NOPTS_VALUE && guess > scan.count) {
                const double frame = 1 / frameRate_.value();
                if (double(scan.end) * av_q2d(st->time_base) <
                    double(stated) / AV_TIME_BASE - 1.5 * frame)
                    announced_ = guess;
            }
        } else {
            frameCount_ = announced_ = guess;
        }
    }

    // The first picture fixes the size and proves the input decodes.
    width_ = height_ = 0;
    nextIndex_ = 0;
    nextFile_ = 0;
    havePending_ = false;
    DecodedFrame first;
    if (!decodeNext(first)) {
        // A sequence's errors name the file they are about already.
        if (error_.empty())
            error_ = "cannot decode '" + input + "': it holds no picture";
        else if (kind_ == InputKind::Video)
            error_ = "cannot decode '" + input + "': " + error_;
        source_.reset();
        return false;
    }
    pending_ = std::move(first);
    havePending_ = true;
    if (kind_ == InputKind::Video) noteVideoLosses();
    return true;
}

// What a video carries that the render does not keep, said once at the start.
void VideoReader::noteVideoLosses() {
    const AVCodecParameters* par = source_->stream()->codecpar;
    if (source_->alphaLost())
        warnings_.push_back("'" + input_ +
                            "' is VP9 with alpha, and this FFmpeg build has no libvpx-vp9 decoder "
                            "to read it: the alpha is lost, the picture is opaque");
    if (isHdr(par)) {
        const char* primaries = av_color_primaries_name(par->color_primaries);
        const char* transfer = av_color_transfer_name(par->color_trc);
        colourPrimaries_ = par->color_primaries;
        colourTransfer_ = par->color_trc;
        warnings_.push_back(
            "'" + input_ + "' is HDR or wide-gamut video (primaries " +
            (primaries ? primaries : "unknown") + ", transfer " +
            (transfer ? transfer : "unknown") +
            "): the effect sees its code values as they are, with no tone mapping, and the video "
            "is written in 8 bits with the same colour tags");
    }
    const bool interlaced =
        (par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE) ||
        source_->firstInterlaced();
    if (interlaced)
        warnings_.push_back("'" + input_ +
                            "' is interlaced: each frame's two fields are rendered as one "
                            "picture, with no deinterlacing, and the video is written progressive");
}

// A sequence's picture of another size than the first (as it is shown, turned upright): scaled
// to fit inside the first one's size, aspect kept, centred on black (transparent black when it
// has alpha).
bool VideoReader::fitPicture(const std::string& path, const Orientation& turn,
                             DecodedFrame& frame) {
    const AVFrame* f = source_->frame();
    const uint32_t shownWidth = uint32_t(turn.transpose ? f->height : f->width);
    const uint32_t shownHeight = uint32_t(turn.transpose ? f->width : f->height);
    const double scale = std::min(double(width_) / shownWidth, double(height_) / shownHeight);
    const auto fw =
        static_cast<uint32_t>(std::clamp<long>(std::lround(shownWidth * scale), 1, width_));
    const auto fh =
        static_cast<uint32_t>(std::clamp<long>(std::lround(shownHeight * scale), 1, height_));
    Image fitted;
    if (!source_->convert(turn.transpose ? fh : fw, turn.transpose ? fw : fh, fitted)) return false;
    if (!turn.identity()) fitted = applyOrientation(fitted, turn);
    frame.image = Image(width_, height_);
    const uint8_t bar = frame.hasAlpha ? 0 : 255;
    for (size_t i = 3; i < frame.image.rgba.size(); i += 4) frame.image.rgba[i] = bar;
    const uint32_t x0 = (width_ - fw) / 2, y0 = (height_ - fh) / 2;
    for (uint32_t y = 0; y < fh; ++y)
        std::copy(fitted.row(y), fitted.row(y) + size_t(fw) * 4, frame.image.row(y0 + y) + x0 * 4);
    // Each picture of another size is named, up to a few; the rest are counted at the end.
    if (++sizeNotes_ == 1) {
        warnings_.push_back("'" + path + "' is " + std::to_string(shownWidth) + "x" +
                            std::to_string(shownHeight) + ", not " + std::to_string(width_) + "x" +
                            std::to_string(height_) +
                            " like the first picture: pictures of another size are fitted "
                            "inside " +
                            std::to_string(width_) + "x" + std::to_string(height_) +
                            " without stretching, on black bars");
    } else if (sizeNotes_ <= kNamedSizes) {
        warnings_.push_back("'" + path + "' is " + std::to_string(shownWidth) + "x" +
                            std::to_string(shownHeight) + ": fitted inside " +
                            std::to_string(width_) + "x" + std::to_string(height_) + " too");
    }
    return true;
}

bool VideoReader::decodeNext(DecodedFrame& frame) {
    std::string path = input_;
    int64_t number = 0;
    if (kind_ != InputKind::Video) {
        // One file, one picture.
        if (nextFile_ >= files_.size()) {
            if (sizeNotes_ > kNamedSizes) {
                warnings_.push_back("and " + std::to_string(sizeNotes_ - kNamedSizes) +
                                    " more pictures of another size, fitted likewise");
                sizeNotes_ = kNamedSizes;  // said once
            }
            return false;
        }
        path = files_[nextFile_].path;
        number = files_[nextFile_].number - files_.front().number;
        ++nextFile_;
        if (!openSource(path)) return false;
        std::string error;
        const int r = source_->decode(error);
        if (r <= 0) {
            error_ = "cannot decode '" + path + "': " + (r < 0 ? error : noPictureCause(path));
            return false;
        }
    } else {
        if (!source_) return false;
        const int r = source_->decode(error_);
        if (r <= 0) return false;
    }

    AVFrame* f = source_->frame();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    frame.hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const bool first = width_ == 0;
    // A video is turned as its first picture says; each picture of a sequence (a folder of
    // phone photos) as it says itself.
    if (first && kind_ == InputKind::Video) orientation_ = source_->shownOrientation();
    const Orientation turn = kind_ == InputKind::Video ? orientation_ : source_->shownOrientation();
    if (first && kind_ == InputKind::Still) orientation_ = turn;
    const auto shownWidth = static_cast<uint32_t>(turn.transpose ? f->height : f->width);
    const auto shownHeight = static_cast<uint32_t>(turn.transpose ? f->width : f->height);
    if (first) {
        width_ = shownWidth;
        height_ = shownHeight;
        codecName_ = source_->codecName();
        if (kind_ == InputKind::Video) source_->noteInterlaced();
        const AVRational sar = av_guess_sample_aspect_ratio(source_->input(), source_->stream(), f);
        sampleAspect_ = orientSampleAspect({sar.num, sar.den}, turn);
    }
    if (kind_ != InputKind::Video && (shownWidth != width_ || shownHeight != height_)) {
        if (!fitPicture(path, turn, frame)) {
            error_ = "cannot convert '" + path + "' to RGBA";
            return false;
        }
    } else {
        if (!source_->convert(uint32_t(f->width), uint32_t(f->height), frame.image)) {
            error_ = "cannot convert a picture of '" + path + "' to RGBA";
            return false;
        }
        if (!turn.identity()) frame.image = applyOrientation(frame.image, turn);
    }
    frame.index = nextIndex_++;

    if (kind_ != InputKind::Video) {
        // A sequence's frame keeps its number's place in time, gaps included.
        frame.pts = number;
        frame.duration = 1;
        // Folders count frames at the rate, patterns by image2's time base (as they always have).
        frame.seconds = kind_ != InputKind::Pattern ? framesToSeconds(number, frameRate_)
                                                    : ticksToSeconds(number, timeBase_);
    } else {
        const int64_t ts = f->best_effort_timestamp;
        if (first) {
            firstTimestamp_ = ts == AV_NOPTS_VALUE ? 0 : ts;
            const AVRational base = source_->stream()->time_base;
            startSeconds_ = ticksToSeconds(firstTimestamp_, {base.num, base.den});
        }
        const AVRational streamBase = source_->stream()->time_base;
        const AVRational unit{timeBase_.num, timeBase_.den};
        frame.duration = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, streamBase, unit) : 0;
        if (ts == AV_NOPTS_VALUE) {
            frame.seconds = framesToSeconds(frame.index, frameRate_);
            frame.pts = std::llround(frame.seconds / timeBase_.value());
        } else {
            frame.seconds = ticksToSeconds(ts - firstTimestamp_, {streamBase.num, streamBase.den});
            frame.pts = av_rescale_q(ts - firstTimestamp_, streamBase, unit);
        }
    }
    // A clip clock never runs back, even where a file's timestamps do.
    if (frame.index > 0) {
        frame.seconds = std::max(frame.seconds, lastSeconds_);
        frame.pts = std::max(frame.pts, lastPts_);
    }
    lastSeconds_ = frame.seconds;
    lastPts_ = frame.pts;
    return true;
}

std::string VideoReader::formatName() const {
    if (kind_ != InputKind::Video || !source_ || !source_->format()) return {};
    // "mov,mp4,m4a,...": the first of the names finds the demuxer again.
    const std::string names = source_->format()->name;
    return names.substr(0, names.find(','));
}

int64_t VideoReader::endPts() const {
    if (kind_ != InputKind::Video) return files_.empty() ? -1 : lastPts_ + 1;
    if (!source_) return -1;
    const AVStream* st = source_->stream();
    const AVRational unit{timeBase_.num, timeBase_.den};
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : firstTimestamp_;
        return av_rescale_q(start + st->duration - firstTimestamp_, st->time_base, unit);
    }
    // Counted by packets: where the last one ends. (A Matroska file's duration runs from 0, not
    // from its first time, so it cannot say where a clip with a start offset ends.)
    if (packetEnd_ != AV_NOPTS_VALUE && packetEnd_ > firstTimestamp_)
        return av_rescale_q(packetEnd_ - firstTimestamp_, st->time_base, unit);
    const AVFormatContext* input = source_->input();
    if (input->duration > 0) {
        const int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
        return av_rescale_q(start + input->duration, AV_TIME_BASE_Q, unit) -
               av_rescale_q(firstTimestamp_, st->time_base, unit);
    }
    return -1;
}

bool VideoReader::next(DecodedFrame& frame) {
    if (havePending_) {
        frame = std::move(pending_);
        havePending_ = false;
        return true;
    }
    return decodeNext(frame);
}

}  // namespace kx
