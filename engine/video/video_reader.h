// Videos as depth images and patterns: any container and codec FFmpeg's
// libraries decode (animated GIF included), read frame by frame, each frame
// a picture as the image readers give one.
//
// Read as depths, a frame coded in red, green and blue comes as Rgb24, so
// its depths are its luminance as for any colour picture; a frame coded as
// luma (YUV or grey) comes as its luma over the full range, as a grey
// picture: Indexed8 over the 256 greys, or Grey16 where the codec gives more
// than 8 bits. Read as a pattern, every frame with colours (YUV, RGB, a
// palette) comes as Rgb24, and only a grey one as Indexed8 over the greys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_io.h"
#include "formats/image.h"

struct AVPacket;
struct AVStream;

namespace quovist {

// Frames a second as a fraction; zero when the video does not tell.
struct FrameRate {
    int numerator = 0;
    int denominator = 1;
    bool known() const { return numerator > 0 && denominator > 0; }
};

// The unit a stream counts its times in: numerator / denominator seconds.
struct TimeBase {
    std::int64_t numerator = 1;
    std::int64_t denominator = 1;
    bool operator==(const TimeBase&) const = default;
};

// What the frames are read for.
enum class VideoFrames : std::uint8_t { Depths, Pattern };

class VideoReader {
public:
    // Opens the video in `source` and its first video stream; `threads`
    // decoder threads. Throws Error("<name>: <reason>") for a file the
    // libraries cannot read or one without a video stream.
    explicit VideoReader(std::unique_ptr<ByteSource> source, unsigned threads = 1,
                         VideoFrames frames = VideoFrames::Depths);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const std::string& name() const;
    // The frames' size as they are shown: a video whose display matrix
    // turns it a quarter (a phone's, held upright) has its sides swapped,
    // and so have its frames.
    std::uint32_t width() const;
    std::uint32_t height() const;
    FrameRate frameRate() const;

    // The next frame, or null after the last. Throws Error naming the file
    // and the frame for a stream that cannot be decoded, a video cut short,
    // or a frame of another size than the first.
    std::unique_ptr<ImageReader> Next();
    // How many frames the container says there are (from its count or its
    // length), or 0 when it does not tell.
    std::uint64_t frameCountHint() const;
    // Frames given so far.
    std::uint64_t framesRead() const;

    // The unit of the video stream's times.
    TimeBase timeBase() const;
    // When the frame Next gave last shows, in timeBase units, or none when
    // the file does not tell.
    std::optional<std::int64_t> frameTime() const;
    // The times of every frame still to be read, in the order they show,
    // from the packets alone (nothing is decoded), or none when one of them
    // has no time. Reads the file to its end: for a reader of its own.
    std::optional<std::vector<std::int64_t>> ScanFrameTimes();

    // The first audio stream, or null; its packets go to `take` as they are
    // met while frames are read (the packet is the taker's to keep).
    const AVStream* audioStream() const;
    void OnAudio(std::function<void(AVPacket*)> take);

    class Backend;  // the module's side (video/video_module.h)

private:
    std::unique_ptr<Backend> backend_;
};

// Frees a sound packet that OnAudio's taker does not pass on to a writer.
void FreePacket(AVPacket* packet);

// A picture held in memory, top row first without padding: a decoded frame.
class HeldImage final : public ImageReader {
public:
    HeldImage(std::string name, const ImageInfo& info, ByteBuffer pixels);
    bool randomAccess() const override { return true; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override;
    std::uint8_t* pixels() { return pixels_.data(); }

private:
    ByteBuffer pixels_;
};

}  // namespace quovist
