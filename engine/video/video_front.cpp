// The engine's side of videos: what needs no FFmpeg is here; the rest is
// passed to the video module, loaded the first time a video is opened.
#include "video/video_module.h"

#include <cstring>

#include "formats/orientation.h"
#include "module.h"

namespace quovist {

namespace {

// Every use of the module's table goes through here, so its name and entry symbol are written
// once. The symbol must match the extern "C" function that ffmpeg_module.cpp defines, or the
// lookup has nothing to find.
const VideoModule& Module() { return ModuleTable<VideoModule>("video", "quovist_video_module"); }

}  // namespace

// The base takes only the name, so the facts are assigned in the body. `pixels` must hold the
// whole picture, row after row, in the format `info` states.
HeldImage::HeldImage(std::string name, const ImageInfo& info, ByteBuffer pixels)
    : ImageReader(std::move(name)), pixels_(std::move(pixels))
{
    info_ = info;
}

void HeldImage::ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch)
{
    // Held rows have no padding: a Grey16 picture 3 wide, at 2 bytes a pixel, has a row every 6
    // bytes.
    const std::size_t rowBytes = std::size_t{info_.width} * BytesPerPixel(info_.format);
    // `first + count` must stay within the height. The pitch is multiplied as a signed number, so
    // a negative one fills `out` from the bottom up, and `first` is widened before adding so the
    // sum cannot wrap at 32 bits.
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (std::size_t{first} + i) * rowBytes,
                    rowBytes);
}

// The module's opener does all of the opening, so a file it refuses throws out of this constructor
// and no reader exists.
VideoReader::VideoReader(std::unique_ptr<ByteSource> source, unsigned threads, VideoFrames frames)
    : backend_(Module().openReader(std::move(source), threads, frames))
{
}

// Defined here because Backend is a complete type only with video_module.h, and deleting the
// backend needs the complete type.
VideoReader::~VideoReader() = default;

const std::string& VideoReader::name() const { return backend_->name(); }
std::uint32_t VideoReader::width() const { return backend_->width(); }
std::uint32_t VideoReader::height() const { return backend_->height(); }
FrameRate VideoReader::frameRate() const { return backend_->frameRate(); }
// A frame comes as stored, its orientation in its facts, and is shown as a
// picture with an Exif orientation is.
std::unique_ptr<ImageReader> VideoReader::Next()
{
    // Null is the end of the video and has to be kept from Oriented, which is given a frame to
    // turn. The backend's width() and height() are already those of the turned picture.
    std::unique_ptr<ImageReader> frame = backend_->Next();
    return frame ? Oriented(std::move(frame)) : nullptr;
}
std::uint64_t VideoReader::frameCountHint() const { return backend_->frameCountHint(); }
std::uint64_t VideoReader::framesRead() const { return backend_->framesRead(); }
TimeBase VideoReader::timeBase() const { return backend_->timeBase(); }
std::optional<std::int64_t> VideoReader::frameTime() const { return backend_->frameTime(); }
std::optional<std::vector<std::int64_t>> VideoReader::ScanFrameTimes() { return backend_->ScanFrameTimes(); }
const AVStream* VideoReader::audioStream() const { return backend_->audioStream(); }
void VideoReader::OnAudio(std::function<void(AVPacket*)> take) { backend_->OnAudio(std::move(take)); }

// Packets are allocated by libavcodec inside the module, so they are released there too, through
// its table.
void FreePacket(AVPacket* packet) { Module().freePacket(packet); }

std::optional<VideoContainer> VideoContainerOf(std::string_view path)
{
    // Only the path's ending decides; the file is not opened. An ending other than these three
    // gives nullopt, which leaves the answer to the caller.
    if (HasExtension(path, ".mkv"))
        return VideoContainer::Matroska;
    if (HasExtension(path, ".mp4"))
        return VideoContainer::Mp4;
    if (HasExtension(path, ".webm"))
        return VideoContainer::WebM;
    return std::nullopt;
}

bool CodesFramesApart(VideoContainer container) { return container == VideoContainer::Matroska; }

std::uint64_t CoderBytes(std::uint32_t width, std::uint32_t height)
{
    // One 1920 x 1080 frame counts as 2,073,600 * 157 = 325,555,200 bytes. Widening the width
    // first keeps the product in 64 bits.
    return std::uint64_t{width} * height * 157;  // 148 a pixel, and a sixteenth more as the library rounds it up
}

CodedFrame::~CodedFrame()
{
    // A packet given away by Release is no longer this object's to free.
    if (packet_)
        FreePacket(packet_);
}

VideoFrameCoder::VideoFrameCoder(std::string name, const ResultInfo& frames, const VideoSettings& settings)
    : frames_(frames), backend_(Module().openCoder(std::move(name), frames, settings))
{
}

VideoFrameCoder::~VideoFrameCoder() = default;

CodedFrame VideoFrameCoder::Code(const std::uint8_t* rows, std::ptrdiff_t pitch, std::int64_t index)
{
    // The backend returns a packet the caller owns; wrapping it at once means it is freed even if
    // the frame is dropped before it is written.
    return CodedFrame(backend_->Code(rows, pitch, index));
}

VideoWriter::VideoWriter(ByteSink& sink, std::string name, const ResultInfo& frames, const VideoSettings& settings)
    : backend_(Module().openWriter(sink, std::move(name), frames, settings))
{
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch, std::optional<std::int64_t> time)
{
    backend_->AddFrame(rows, pitch, time);
}
void VideoWriter::AddCoded(CodedFrame frame, std::optional<std::int64_t> time)
{
    // Release gives up ownership and the backend takes the packet, so it has one owner at each
    // step and is not freed here.
    backend_->AddCoded(frame.Release(), time);
}
void VideoWriter::AddAudio(AVPacket* packet, const SoundStart& start) { backend_->AddAudio(packet, start); }
bool VideoWriter::audioKept() const { return backend_->audioKept(); }
void VideoWriter::Finish() { backend_->Finish(); }

}  // namespace quovist
