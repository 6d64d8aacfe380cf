// Between the engine's video reader and writer and the module that does
// their work with FFmpeg's libraries (see module.h): the module's side of
// each, and the entry the engine finds in it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "video/video_reader.h"
#include "video/video_writer.h"

namespace quovist {

// Virtual calls let the engine drive the reader without linking to the module's symbols. A
// function added here also needs its forwarding in video_front.cpp and its override in
// FfmpegReader.
class VideoReader::Backend {
public:
    // The engine deletes the object through this base, so the destructor must be virtual for the
    // module's own state to be freed.
    virtual ~Backend() = default;
    virtual const std::string& name() const = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual FrameRate frameRate() const = 0;
    // Gives frames in showing order and null after the last. A frame comes as stored, while
    // width() and height() above are those after turning.
    virtual std::unique_ptr<ImageReader> Next() = 0;
    virtual std::uint64_t frameCountHint() const = 0;
    virtual std::uint64_t framesRead() const = 0;
    virtual TimeBase timeBase() const = 0;
    // The start of the frame Next gave last, in timeBase() units; none before the first frame or
    // where the file gives no time.
    virtual std::optional<std::int64_t> frameTime() const = 0;
    // Reads the packets through to the end of the file without decoding them, so a reader used for
    // this has no frames left for Next.
    virtual std::optional<std::vector<std::int64_t>> ScanFrameTimes() = 0;
    virtual const AVStream* audioStream() const = 0;
    // `take` becomes the owner of each packet it is given. It is called from within Next, as audio
    // packets are met between those of the video.
    virtual void OnAudio(std::function<void(AVPacket*)> take) = 0;
};

class VideoWriter::Backend {
public:
    virtual ~Backend() = default;
    virtual void AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch, std::optional<std::int64_t> time) = 0;
    virtual void AddCoded(AVPacket* packet, std::optional<std::int64_t> time) = 0;  // takes the packet
    virtual void AddAudio(AVPacket* packet, const SoundStart& start) = 0;
    virtual bool audioKept() const = 0;
    virtual void Finish() = 0;
};

// Code returns a packet that the caller owns; VideoFrameCoder wraps it in a CodedFrame.
class VideoFrameCoder::Backend {
public:
    virtual ~Backend() = default;
    virtual AVPacket* Code(const std::uint8_t* rows, std::ptrdiff_t pitch, std::int64_t index) = 0;
};

// ffmpeg_module.cpp fills this table by position, so a member added or moved here must be added or
// moved there too. Engine and module have to be built with the same layout.
struct VideoModule {
    std::unique_ptr<VideoReader::Backend> (*openReader)(std::unique_ptr<ByteSource> source, unsigned threads,
                                                        VideoFrames frames);
    std::unique_ptr<VideoWriter::Backend> (*openWriter)(ByteSink& sink, std::string name, const ResultInfo& frames,
                                                        const VideoSettings& settings);
    // Needed because the engine's side holds packets, in CodedFrame for one, but leaves calls into
    // libavcodec to the module.
    void (*freePacket)(AVPacket* packet);
    std::unique_ptr<VideoFrameCoder::Backend> (*openCoder)(std::string name, const ResultInfo& frames,
                                                           const VideoSettings& settings);
};

// The module's own makers of the two.
std::unique_ptr<VideoReader::Backend> OpenFfmpegReader(std::unique_ptr<ByteSource> source, unsigned threads,
                                                       VideoFrames frames);
std::unique_ptr<VideoWriter::Backend> OpenFfmpegWriter(ByteSink& sink, std::string name, const ResultInfo& frames,
                                                      const VideoSettings& settings);
std::unique_ptr<VideoFrameCoder::Backend> OpenFfmpegCoder(std::string name, const ResultInfo& frames,
                                                         const VideoSettings& settings);

}  // namespace quovist

// The module's entry: its table of functions.
extern "C" const quovist::VideoModule* quovist_video_module();
