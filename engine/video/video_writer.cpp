#include "video/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <exception>

#include "error.h"
#include "video/av_support.h"
#include "video/video_module.h"

namespace quovist {

namespace {

// The libraries write through the engine's byte sink; a failure of the sink
// is kept and thrown again once control is back in this code.
struct SinkIo {
    // Only the address is kept, so the sink must outlive the writing.
    ByteSink* sink = nullptr;
    std::uint64_t position = 0;
    // One past the furthest byte written; a write at this position appends, one before it
    // overwrites.
    std::uint64_t end = 0;
    std::exception_ptr failure;
};

// Called from C code, which an exception must not cross, so a failure leaves here as an error code
// and the exception itself stays in `failure`.
int WriteSink(void* opaque, std::uint8_t* buffer, int size)
{
    auto& io = *static_cast<SinkIo*>(opaque);
    // Once a write has failed, later ones are refused: the first reason is the one kept, and no
    // bytes land after a gap.
    if (io.failure)
        return AVERROR(EIO);
    try {
        const std::span<const std::uint8_t> bytes{buffer, static_cast<std::size_t>(size)};
        if (io.position == io.end)
            io.sink->Write(bytes);
        else
            io.sink->WriteAt(io.position, bytes);
        io.position += static_cast<std::uint64_t>(size);
        // Overwriting must not pull the end back: with 100 bytes written, 8 bytes at 40 leave
        // position 48 and end 100, while 8 bytes at 96 move both to 104.
        io.end = std::max(io.end, io.position);
        return size;
    } catch (...) {
        io.failure = std::current_exception();
    }
    return AVERROR(EIO);
}

// Works on the numbers in SinkIo alone; the sink learns of a move only when the next write goes
// through WriteAt.
std::int64_t SeekSink(void* opaque, std::int64_t offset, int whence)
{
    auto& io = *static_cast<SinkIo*>(opaque);
    return SeekIo(io.position, io.end, offset, whence, io.sink->seekable());
}

// Whether every colour of an indexed result is a grey, so that the frames
// can be coded as grey levels.
bool AllGrey(const ResultInfo& frames)
{
    // Pictures without a palette count as coloured even if each pixel is grey, because the choice
    // is made before a frame has been seen.
    if (frames.format != PixelFormat::Indexed8)
        return false;
    // An entry counts whether or not a pixel uses it: a single coloured one makes the whole video
    // colour.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const std::uint8_t* colour = frames.palette.data() + 4 * i;
        if (colour[0] != colour[1] || colour[1] != colour[2])
            return false;
    }
    return true;
}

const char* MuxerName(VideoContainer container)
{
    return container == VideoContainer::Matroska ? "matroska" : container == VideoContainer::Mp4 ? "mp4" : "webm";
}

const char* CodecName(VideoContainer container)
{
    return container == VideoContainer::Matroska ? "ffv1" : container == VideoContainer::Mp4 ? "libx264" : "libvpx-vp9";
}

// Whether the container's muxer takes a stream of `audio`'s codec as it
// stands, at its default strictness: some codecs it knows it still refuses
// when the header is written (FLAC and TrueHD in MP4, as experimental), so
// the header of a file with that stream alone is written into memory first.
bool MuxerTakesAudio(const char* muxer, const AVCodecParameters& audio)
{
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, nullptr, muxer, nullptr) < 0 || !trial)
        throw std::bad_alloc();
    struct Free {
        AVFormatContext* format;
        ~Free()
        {
            if (format->pb) {
                std::uint8_t* bytes = nullptr;
                avio_close_dyn_buf(format->pb, &bytes);
                av_free(bytes);
                format->pb = nullptr;
            }
            avformat_free_context(format);
        }
    } owned{trial};
    if (avformat_query_codec(trial->oformat, audio.codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return false;
    AVStream* stream = avformat_new_stream(trial, nullptr);
    if (!stream || avio_open_dyn_buf(&trial->pb) < 0)
        throw std::bad_alloc();
    if (avcodec_parameters_copy(stream->codecpar, &audio) < 0)
        throw std::bad_alloc();
    stream->codecpar->codec_tag = 0;
    return avformat_write_header(trial, nullptr) >= 0;
}

// An encoder and the frames it takes, filled from a result's rows: the
// writer's own, or a coder's that codes frames apart from the writer.
struct EncoderState {
    std::string name;
    ResultInfo frames;
    const SinkIo* io = nullptr;  // the writer's file, whose failure comes first
    AVCodecContext* encoder = nullptr;
    AVFrame* rgb = nullptr;    // the picture as colours, before any conversion
    AVFrame* coded = nullptr;  // what the encoder takes; rgb itself when no conversion is needed
    SwsContext* scaler = nullptr;

    ~EncoderState()
    {
        sws_freeContext(scaler);
        if (coded != rgb)
            av_frame_free(&coded);
        av_frame_free(&rgb);
        avcodec_free_context(&encoder);
    }

    [[noreturn]] void Fail(const std::string& reason) const { throw Error(name + ": " + reason); }

    // A failure of the libraries, or of the file under them.
    void Check(int code, const std::string& what) const
    {
        if (io && io->failure)
            std::rethrow_exception(io->failure);
        if (code < 0)
            Fail(what + " (" + AvErrorText(code) + ")");
    }

    // The caller owns the frame. The library picks the row alignment, so `linesize` can be larger
    // than the row's pixels need.
    static AVFrame* MakeFrame(AVPixelFormat pixels, int width, int height)
    {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            throw std::bad_alloc();
        frame->format = pixels;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            throw std::bad_alloc();
        }
        return frame;
    }

    // Opens the container's encoder for the frames; `globalHeader` when the
    // container keeps the codec's setup in its header.
    void Open(const VideoSettings& settings, bool globalHeader)
    {
        if (frames.width == 0 || frames.height == 0)
            Fail("a video needs frames of at least one pixel");
        if (!settings.rate.known())
            Fail("a video needs a frame rate");
        const char* codecName = CodecName(settings.container);
        const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
        if (!codec)
            Fail(std::string("this build of the FFmpeg libraries has no ") + codecName + " encoder");

        // H.264 in 4:2:0 needs even sides: an odd one gets its last column
        // or row once more.
        int width = static_cast<int>(frames.width);
        int height = static_cast<int>(frames.height);
        if (settings.container == VideoContainer::Mp4) {
            width += width % 2;
            height += height % 2;
        }
        const bool lossless = settings.container == VideoContainer::Matroska;
        const AVPixelFormat rgbPixels = lossless && AllGrey(frames) ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0;
        const AVPixelFormat codedPixels = lossless ? rgbPixels : AV_PIX_FMT_YUV420P;

        encoder = avcodec_alloc_context3(codec);
        if (!encoder)
            throw std::bad_alloc();
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = codedPixels;
        encoder->time_base = AVRational{settings.rate.denominator, settings.rate.numerator};
        if (settings.timeBase)
            encoder->time_base = AVRational{static_cast<int>(settings.timeBase->numerator),
                                            static_cast<int>(settings.timeBase->denominator)};
        encoder->framerate = AVRational{settings.rate.numerator, settings.rate.denominator};
        encoder->thread_count = static_cast<int>(std::max(settings.threads, 1u));
        if (!lossless) {
            // What the RGB to YUV conversion below writes: BT.601, limited range.
            encoder->color_range = AVCOL_RANGE_MPEG;
            encoder->colorspace = AVCOL_SPC_SMPTE170M;
            encoder->color_primaries = AVCOL_PRI_SMPTE170M;
            encoder->color_trc = AVCOL_TRC_SMPTE170M;
        }
        if (globalHeader)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        switch (settings.container) {
        case VideoContainer::Matroska:
            // Version 3 codes each frame in slices, one thread a slice; four
            // slices (two rows of two) whatever the threads, so the file is
            // the same on any. The libraries' version 3 refuses four slices
            // of a frame one pixel high or wide, and codes frames whose
            // slices are all one pixel high or wide (two pixels high or wide
            // in four slices; one in one) into files that decode to other
            // pictures: frames under three pixels on a side are coded in
            // version 1, which has no slices. Every frame is a key frame,
            // coded on its own.
            if (width >= 3 && height >= 3) {
                av_dict_set(&options, "level", "3", 0);
                av_dict_set(&options, "slices", "4", 0);
                av_dict_set(&options, "slicecrc", "1", 0);
            } else {
                av_dict_set(&options, "level", "1", 0);
            }
            encoder->gop_size = 1;
            break;
        case VideoContainer::Mp4:
            av_dict_set(&options, "crf", std::to_string(kMp4Crf).c_str(), 0);
            av_dict_set(&options, "preset", "fast", 0);
            break;
        case VideoContainer::WebM:
            av_dict_set(&options, "crf", std::to_string(kWebmCrf).c_str(), 0);
            av_dict_set(&options, "b", "0", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            break;
        }
        const int opened = avcodec_open2(encoder, codec, &options);
        av_dict_free(&options);
        Check(opened, std::string("the ") + codecName + " encoder cannot take frames of " + std::to_string(width) +
                          " x " + std::to_string(height));

        rgb = MakeFrame(rgbPixels, width, height);
        if (codedPixels == rgbPixels) {
            coded = rgb;
            return;
        }
        coded = MakeFrame(codedPixels, width, height);
        scaler = sws_getContext(width, height, rgbPixels, width, height, codedPixels,
                                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        if (!scaler)
            Fail("cannot convert its frames to YUV");
    }

    // The result's rows as colours in `rgb`, an odd side repeated to fill it.
    void Fill(const std::uint8_t* rows, std::ptrdiff_t pitch)
    {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a fresh one instead of changing pixels under it.
        if (av_frame_make_writable(rgb) < 0)
            throw std::bad_alloc();
        const bool grey = rgb->format == AV_PIX_FMT_GRAY8;
        const std::size_t bytes = grey ? 1 : 4;
        for (std::uint32_t y = 0; y < frames.height; ++y) {
            const std::uint8_t* from = rows + static_cast<std::ptrdiff_t>(y) * pitch;
            std::uint8_t* to = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
            if (frames.format == PixelFormat::Rgb24) {
                for (std::uint32_t x = 0; x < frames.width; ++x) {
                    // From red first to blue first: the pixel 10, 20, 30 becomes 30, 20, 10, 0.
                    to[4 * x] = from[3 * x + 2];
                    to[4 * x + 1] = from[3 * x + 1];
                    to[4 * x + 2] = from[3 * x];
                    to[4 * x + 3] = 0;
                }
            } else if (grey) {
                // Reads the first of an entry's three equal colour bytes; pixel value 5 looks at
                // palette byte 20.
                for (std::uint32_t x = 0; x < frames.width; ++x)
                    to[x] = frames.palette[4 * std::size_t{from[x]}];
            } else {
                // The palette stores blue, green, red and a reserved byte:
                // what BGR0 holds once the reserved byte is zero.
                for (std::uint32_t x = 0; x < frames.width; ++x) {
                    std::memcpy(to + 4 * x, frames.palette.data() + 4 * std::size_t{from[x]}, 3);
                    to[4 * x + 3] = 0;
                }
            }
            // Runs only for a widened frame: at 767 pixels, column 767 becomes a copy of column
            // 766.
            for (int x = static_cast<int>(frames.width); x < rgb->width; ++x)
                std::memcpy(to + bytes * static_cast<std::size_t>(x), to + bytes * (frames.width - 1), bytes);
        }
        // Done after the columns, so that the copied row already has its extra pixel and the
        // corner is filled too.
        for (int y = static_cast<int>(frames.height); y < rgb->height; ++y)
            std::memcpy(rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0],
                        rgb->data[0] + static_cast<std::ptrdiff_t>(frames.height - 1) * rgb->linesize[0],
                        bytes * static_cast<std::size_t>(rgb->width));
    }

    // Frame `index` as the encoder takes it.
    AVFrame* Picture(const std::uint8_t* rows, std::ptrdiff_t pitch, std::int64_t index)
    {
        Fill(rows, pitch);
        if (coded != rgb) {
            if (av_frame_make_writable(coded) < 0)
                throw std::bad_alloc();
            sws_scale(scaler, rgb->data, rgb->linesize, 0, rgb->height, coded->data, coded->linesize);
        }
        coded->pts = index;
        return coded;
    }
};

struct WriterState {
    EncoderState codec;
    SinkIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVRational audioBase{1, 1};      // of the source's audio stream
    AVPacket* packet = nullptr;
    std::int64_t next = 0;           // frames written
    std::int64_t lastTime = AV_NOPTS_VALUE;
    bool finished = false;

    ~WriterState()
    {
        av_packet_free(&packet);
        avformat_free_context(format);
        FreeIo(avio);
    }

    [[noreturn]] void Fail(const std::string& reason) const { codec.Fail(reason); }
    void Check(int code, const std::string& what) const { codec.Check(code, what); }

    void Open(const VideoSettings& settings)
    {
        codec.io = &io;
        const char* muxer = MuxerName(settings.container);
        if (const int code = avformat_alloc_output_context2(&format, nullptr, muxer, nullptr); code < 0)
            Check(code, std::string("cannot make a ") + muxer + " file");
        // A lossless video is the same bytes for the same frames: no random
        // identity in the file, and no library version.
        if (settings.container == VideoContainer::Matroska)
            format->flags |= AVFMT_FLAG_BITEXACT;
        codec.Open(settings, (format->oformat->flags & AVFMT_GLOBALHEADER) != 0);
        AVCodecContext* encoder = codec.encoder;

        video = avformat_new_stream(format, nullptr);
        if (!video)
            throw std::bad_alloc();
        Check(avcodec_parameters_from_context(video->codecpar, encoder), "cannot describe the video stream");
        video->time_base = encoder->time_base;
        video->avg_frame_rate = encoder->framerate;
        video->r_frame_rate = encoder->framerate;

        if (settings.audio && MuxerTakesAudio(muxer, *settings.audio->codecpar)) {
            audio = avformat_new_stream(format, nullptr);
            if (!audio)
                throw std::bad_alloc();
            Check(avcodec_parameters_copy(audio->codecpar, settings.audio->codecpar), "cannot copy the audio");
            audio->codecpar->codec_tag = 0;
            audio->time_base = settings.audio->time_base;
            audioBase = settings.audio->time_base;
        }

        avio = MakeIo(&io, nullptr, WriteSink, SeekSink);
        avio->seekable = io.sink->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        Check(avformat_write_header(format, nullptr), "cannot write the video's header");

        packet = av_packet_alloc();
        if (!packet)
            throw std::bad_alloc();
    }

    // The time of the next frame: as given, or its number.
    std::int64_t NextTime(std::optional<std::int64_t> time)
    {
        const std::int64_t at = time.value_or(next);
        if (lastTime != AV_NOPTS_VALUE && at <= lastTime)
            throw std::logic_error(codec.name + ": frame " + std::to_string(next) + " at " + std::to_string(at) +
                                   ", not after the one before it");
        lastTime = at;
        return at;
    }

    // A coded frame into the file.
    void Write(AVPacket* coded)
    {
        av_packet_rescale_ts(coded, codec.encoder->time_base, video->time_base);
        coded->stream_index = video->index;
        Check(av_interleaved_write_frame(format, coded), "cannot write frame " + std::to_string(next));
    }

    // Sends `frame` (null: the end) and writes every packet that comes out.
    void Encode(AVFrame* frame)
    {
        Check(avcodec_send_frame(codec.encoder, frame), "cannot encode frame " + std::to_string(next));
        for (;;) {
            const int code = avcodec_receive_packet(codec.encoder, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            Check(code, "cannot encode frame " + std::to_string(next));
            Write(packet);
        }
    }
};

// The writer's work, behind the engine's VideoWriter.
class FfmpegWriter final : public VideoWriter::Backend {
public:
    FfmpegWriter(ByteSink& sink, std::string name, const ResultInfo& frames, const VideoSettings& settings);
    void AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch, std::optional<std::int64_t> time) override;
    void AddCoded(AVPacket* packet, std::optional<std::int64_t> time) override;
    void AddAudio(AVPacket* packet, const SoundStart& start) override;
    bool audioKept() const override;
    void Finish() override;

private:
    using State = WriterState;
    std::unique_ptr<State> state_;
};

FfmpegWriter::FfmpegWriter(ByteSink& sink, std::string name, const ResultInfo& frames, const VideoSettings& settings)
    : state_(std::make_unique<State>())
{
    QuietLibraries();
    state_->codec.name = std::move(name);
    state_->codec.frames = frames;
    state_->io.sink = &sink;
    state_->Open(settings);
}

bool FfmpegWriter::audioKept() const { return state_->audio != nullptr; }

void FfmpegWriter::AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch, std::optional<std::int64_t> time)
{
    State& s = *state_;
    s.Encode(s.codec.Picture(rows, pitch, s.NextTime(time)));
    ++s.next;
}

void FfmpegWriter::AddCoded(AVPacket* packet, std::optional<std::int64_t> time)
{
    State& s = *state_;
    struct Free {
        AVPacket* packet;
        ~Free() { av_packet_free(&packet); }
    } owned{packet};
    if (packet->pts != s.next)
        throw std::logic_error(s.codec.name + ": frame " + std::to_string(packet->pts) + " came in place of frame " +
                               std::to_string(s.next));
    // Every frame is a key frame: it shows when it is decoded.
    packet->pts = packet->dts = s.NextTime(time);
    s.Write(packet);
    ++s.next;
}

void FfmpegWriter::AddAudio(AVPacket* packet, const SoundStart& start)
{
    State& s = *state_;
    if (!s.audio || s.finished) {
        av_packet_free(&packet);
        return;
    }
    // The sound keeps its distance from its video's first frame, in the
    // source however the two streams started, and so stays with the picture.
    const AVRational videoBase{static_cast<int>(start.videoBase.numerator),
                               static_cast<int>(start.videoBase.denominator)};
    const std::int64_t origin = av_rescale_q(start.videoStart, videoBase, s.audioBase);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= origin;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= origin;
    if ((packet->dts != AV_NOPTS_VALUE && packet->dts < 0) || (packet->pts != AV_NOPTS_VALUE && packet->pts < 0)) {
        av_packet_free(&packet);
        return;
    }
    av_packet_rescale_ts(packet, s.audioBase, s.audio->time_base);
    if (start.at != 0) {
        const std::int64_t delay = av_rescale_q(start.at, s.codec.encoder->time_base, s.audio->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += delay;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += delay;
    }
    packet->stream_index = s.audio->index;
    packet->pos = -1;
    const int code = av_interleaved_write_frame(s.format, packet);
    av_packet_free(&packet);
    s.Check(code, "cannot write the sound");
}

void FfmpegWriter::Finish()
{
    State& s = *state_;
    // Frames the encoder held back come out now; they have to be in the file before the trailer.
    s.Encode(nullptr);
    s.Check(av_write_trailer(s.format), "cannot end the video");
    // The last bytes may still lie in the I/O buffer, so a sink that fails on them shows only
    // after this flush.
    avio_flush(s.avio);
    s.Check(s.avio->error, "cannot write the video");
    s.finished = true;
}

// Frames coded apart from the writer, on whatever thread calls: an encoder
// opened as the writer opens its own, so that its packets are the ones the
// writer's encoder would give.
class FfmpegCoder final : public VideoFrameCoder::Backend {
public:
    FfmpegCoder(std::string name, const ResultInfo& frames, const VideoSettings& settings)
    {
        QuietLibraries();
        codec_.name = std::move(name);
        codec_.frames = frames;
        const AVOutputFormat* muxer = av_guess_format(MuxerName(settings.container), nullptr, nullptr);
        codec_.Open(settings, muxer && (muxer->flags & AVFMT_GLOBALHEADER) != 0);
        if (codec_.encoder->gop_size != 1)
            throw std::logic_error(codec_.name + ": its codec does not code frames on their own");
    }

    AVPacket* Code(const std::uint8_t* rows, std::ptrdiff_t pitch, std::int64_t index) override
    {
        const std::string frame = "frame " + std::to_string(index);
        codec_.Check(avcodec_send_frame(codec_.encoder, codec_.Picture(rows, pitch, index)), "cannot encode " + frame);
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            throw std::bad_alloc();
        // A key frame comes out at once (FFV1 holds nothing back but its
        // statistics of a first pass, which are not asked for).
        const int code = avcodec_receive_packet(codec_.encoder, packet);
        if (code < 0)
            av_packet_free(&packet);
        codec_.Check(code, "cannot encode " + frame);
        return packet;
    }

private:
    EncoderState codec_;
};

}  // namespace

std::unique_ptr<VideoWriter::Backend> OpenFfmpegWriter(ByteSink& sink, std::string name, const ResultInfo& frames,
                                                      const VideoSettings& settings)
{
    return std::make_unique<FfmpegWriter>(sink, std::move(name), frames, settings);
}

std::unique_ptr<VideoFrameCoder::Backend> OpenFfmpegCoder(std::string name, const ResultInfo& frames,
                                                         const VideoSettings& settings)
{
    return std::make_unique<FfmpegCoder>(std::move(name), frames, settings);
}

}  // namespace quovist
