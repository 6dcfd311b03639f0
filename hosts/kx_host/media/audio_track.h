// The clip's sound in the rendered video: the input's audio stream copied packet for packet
// when the output container can hold its codec, otherwise decoded and encoded (AAC in .mp4 and
// .mov, the container's usual codec elsewhere). Its times are shifted as the video's are (the
// first picture at 0), so the two stay in sync, and it ends where the video ends. The stream's
// language tag goes along.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
struct AVFormatContext;
}

namespace kx {

class AudioTrack {
public:
    AudioTrack();
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Opens the input's main audio stream with the demuxer named `format` (the one the video
    // was read with). videoStartSeconds is the time of the first picture in the input: the
    // audio's zero. True with present() false when the input has no audio; false with a
    // one-line error when it has audio that cannot be read.
    bool open(const std::string& input, const std::string& format, double videoStartSeconds,
              std::string& error);
    bool present() const;

    // Adds the audio stream to an output before its header is written.
    bool addStream(AVFormatContext* output, std::string& error);
    // Writes the audio that starts before `seconds` of output time.
    bool writeUntil(double seconds, std::string& error);
    // Writes the rest of the audio up to endSeconds (the video's end) and drains the encoder.
    bool finish(double endSeconds, std::string& error);

    // "aac 48000 Hz stereo, copied" / "pcm_s16le 44100 Hz mono, encoded as aac".
    std::string summary() const;
    // One line for the user when the input has several audio streams: which one is kept (its
    // index and language) and that the others are not. Empty otherwise.
    std::string note() const;

private:
    struct State;
    bool copyUntil(int64_t until, std::string& error);
    bool readPacket();
    bool decodeMore(std::string& error);
    bool encodeSamples(int count, std::string& error);
    bool drainEncoder(bool flushing, std::string& error);
    bool encodeUntil(int64_t sample, bool last, std::string& error);

    std::unique_ptr<State> state_;
};

}  // namespace kx
