// Stereogram videos: finished pictures in, one video file out, through
// FFmpeg's libraries.
//
//   .mkv   FFV1, lossless: every frame decodes to exactly the picture given
//          (grey when the colours are all greys, otherwise 8-bit RGB);
//   .mp4   H.264 in yuv420p at constant quality kMp4Crf;
//   .webm  VP9 in yuv420p at constant quality kWebmCrf.
//
// The writer writes into a byte sink, so a video goes to its file through
// the same all-or-nothing output file as a picture does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io/byte_io.h"
#include "formats/image.h"
#include "video/video_reader.h"

struct AVPacket;
struct AVStream;

namespace quovist {

enum class VideoContainer : std::uint8_t { Matroska, Mp4, WebM };

// The container a path asks for by its ending (.mkv, .mp4, .webm, in any
// case), or none.
std::optional<VideoContainer> VideoContainerOf(std::string_view path);

// H.264's constant-quality level: low enough that single-pixel random dots
// stay sharp (measured in the tests against the lossless frames).
inline constexpr int kMp4Crf = 16;
// VP9's, on its own scale (0 to 63).
inline constexpr int kWebmCrf = 24;

struct VideoSettings {
    VideoContainer container = VideoContainer::Matroska;
    FrameRate rate{12, 1};
    unsigned threads = 1;  // encoder threads
    // The unit of the frames' times; none: one frame at `rate`, so that
    // frame i is at i.
    std::optional<TimeBase> timeBase;
    // A stream whose packets AddAudio takes: copied as they are, when the
    // container can hold its codec (audioKept() tells).
    const AVStream* audio = nullptr;
};

// Where the sound goes: the time `videoStart` (in `videoBase`) of the
// sound's source, the first frame of its video, is `at` in the output (in
// the writer's time base). Sound from before that frame is left out.
struct SoundStart {
    std::int64_t videoStart = 0;
    TimeBase videoBase;
    std::int64_t at = 0;
};

// A frame coded on its own by a VideoFrameCoder, for VideoWriter::AddCoded.
class CodedFrame {
public:
    CodedFrame() = default;
    explicit CodedFrame(AVPacket* packet) : packet_(packet) {}
    CodedFrame(CodedFrame&& other) noexcept : packet_(std::exchange(other.packet_, nullptr)) {}
    CodedFrame& operator=(CodedFrame&& other) noexcept
    {
        std::swap(packet_, other.packet_);
        return *this;
    }
    ~CodedFrame();
    explicit operator bool() const { return packet_ != nullptr; }
    AVPacket* Release() { return std::exchange(packet_, nullptr); }

private:
    AVPacket* packet_ = nullptr;
};

// Whether the container's codec codes every frame on its own (FFV1 in .mkv:
// every frame a key frame). Its frames may then be coded on many threads at
// once, a VideoFrameCoder on each, and given to the writer in order: the
// packets are those the writer's own encoder would make, so the file does
// not depend on which thread coded which frame.
bool CodesFramesApart(VideoContainer container);
// About what a coder of frames of `width` x `height` holds: FFmpeg's FFV1
// encoder takes a zeroed buffer for the largest packet a frame could make,
// 148 bytes a pixel, however small the packets are.
std::uint64_t CoderBytes(std::uint32_t width, std::uint32_t height);

class VideoFrameCoder {
public:
    // Codes frames as a VideoWriter of `frames` and `settings` does. Only
    // for a container that CodesFramesApart.
    VideoFrameCoder(std::string name, const ResultInfo& frames, const VideoSettings& settings);
    ~VideoFrameCoder();
    VideoFrameCoder(const VideoFrameCoder&) = delete;
    VideoFrameCoder& operator=(const VideoFrameCoder&) = delete;

    // Frame `index` (from 0) of the video, rows as VideoWriter::AddFrame
    // takes them. Throws Error naming the file when the encoder fails.
    CodedFrame Code(const std::uint8_t* rows, std::ptrdiff_t pitch, std::int64_t index);
    const ResultInfo& frames() const { return frames_; }

    class Backend;  // the module's side (video/video_module.h)

private:
    ResultInfo frames_;
    std::unique_ptr<Backend> backend_;
};

class VideoWriter {
public:
    // Writes the container's header to `sink`, which must be seekable.
    // `name` is the file as messages name it. Throws Error for frames the
    // codec cannot take or a sink that fails.
    VideoWriter(ByteSink& sink, std::string name, const ResultInfo& frames, const VideoSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The next frame: height rows of width * BytesPerPixel(format) bytes,
    // top-down, `pitch` bytes apart, in the format and colours given to the
    // constructor; shown at `time` in the settings' time base, after the
    // frame before (none: its number, from 0).
    void AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch, std::optional<std::int64_t> time = std::nullopt);
    // The next frame, coded by a VideoFrameCoder of the same frames and
    // settings; frames come in order.
    void AddCoded(CodedFrame frame, std::optional<std::int64_t> time = std::nullopt);
    // A packet of the audio stream, placed by `start`; the writer takes it
    // (and frees it).
    void AddAudio(AVPacket* packet, const SoundStart& start = {});
    bool audioKept() const;
    // Drains the encoder and ends the file.
    void Finish();

    class Backend;  // the module's side (video/video_module.h)

private:
    std::unique_ptr<Backend> backend_;
};

}  // namespace quovist
