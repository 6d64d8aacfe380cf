/*
 * Decodes a video frame by frame into pictures held in memory, with FFmpeg reading through the
 * engine's byte source. Opening picks the video stream, and an audio stream if there is one, and
 * readies the decoder. Each request for a frame then asks the decoder first and feeds it packets
 * until it yields one, passing audio packets met on the way to a callback. Once the decoder is
 * empty, what was read is held against the length the container states, so a shortened file is
 * refused. One state object carries the position, the current packet and frame, and the running
 * counts through all of this.
 */
#include "video/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "video/av_support.h"
#include "video/video_module.h"

namespace quovist {

namespace {

// The libraries read through the engine's byte source, so a video is opened
// and refused as every other input is.
struct SourceIo {
    // Owned here, so it lives as long as the library contexts that read through it.
    std::unique_ptr<ByteSource> source;
    // The next byte to read: ReadSource advances it and SeekSource moves it, as ReadAt itself
    // takes an explicit position.
    std::uint64_t position = 0;
    std::string failure;  // a read error, kept to be thrown outside the libraries
    // Set once a read gets fewer bytes than it asked for. Open uses it to tell a file that ends
    // inside its header from one that is no video.
    bool askedPastTheEnd = false;
};

int ReadSource(void* opaque, std::uint8_t* buffer, int size)
{
    // Exceptions must not pass through the C library's frames, so each is caught here, its text
    // kept in `failure`, and EIO returned. Failed() throws the kept text once control is back in
    // the engine's code.
    auto& io = *static_cast<SourceIo*>(opaque);
    try {
        const std::size_t got = io.source->ReadAt(io.position, {buffer, static_cast<std::size_t>(size)});
        io.position += got;
        io.askedPastTheEnd = io.askedPastTheEnd || got < static_cast<std::size_t>(size);
        // FFmpeg expects AVERROR_EOF at the end and not a count of 0. A short read that got
        // something is a success, and the next call reports the end.
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    } catch (const Error& error) {
        io.failure = error.detailed();
    } catch (const std::exception& error) {
        io.failure = error.what();
    }
    return AVERROR(EIO);
}

std::int64_t SeekSource(void* opaque, std::int64_t offset, int whence)
{
    auto& io = *static_cast<SourceIo*>(opaque);
    return SeekIo(io.position, io.source->size(), offset, whence, true);
}

bool FullRange(const AVFrame& frame, const AVPixFmtDescriptor& format)
{
    // The "yuvj" formats are full range by definition, whatever the frame's range field says, so
    // the name is tested before the field.
    if (std::strncmp(format.name, "yuvj", 4) == 0 || frame.color_range == AVCOL_RANGE_JPEG)
        return true;
    if (frame.color_range == AVCOL_RANGE_MPEG)
        return false;
    // Grey frames that say nothing are full range, luma of YUV is not.
    return format.nb_components <= 2;
}

}  // namespace

// Owns the FFmpeg objects for one open video. The I/O context holds the address of `io`, so the
// object must not move once Open has run; FfmpegReader keeps it on the heap.
struct ReaderState {
    SourceIo io;
    std::string name;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // Stream indices in the container; -1 stands for no stream.
    int video = -1;
    int audio = -1;
    std::function<void(AVPacket*)> takeAudio;
    VideoFrames use = VideoFrames::Depths;
    bool draining = false;
    // Frames handed out so far. Raised only after a frame is complete, so error texts can name the
    // one in progress as this plus one.
    std::uint64_t frames = 0;
    std::int64_t lastEnd = AV_NOPTS_VALUE;  // end of the last frame, in the stream's time base
    std::int64_t lastTime = AV_NOPTS_VALUE; // start of the last frame given
    std::uint32_t width = 0;   // as stored
    std::uint32_t height = 0;
    // How the frames are shown, as an Exif orientation: phones store a
    // video as the sensor saw it, with a display matrix to turn it by.
    std::uint8_t orientation = 1;

    ~ReaderState()
    {
        // Also runs after an Open that failed halfway; FFmpeg's free functions accept the pointers
        // that are still null. The format is closed before its I/O context is freed, because
        // closing does not free a context supplied by the caller and may still refer to it.
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        FreeIo(avio);
    }

    [[noreturn]] void Fail(const std::string& reason) const { throw Error(name + ": " + reason); }

    // A failure of the libraries, or of reading the file under them.
    [[noreturn]] void Failed(const std::string& what, int code) const
    {
        // A read error in the source reaches the library only as a bare EIO, so its kept text is
        // preferred to the library's code. The name is put in front only where the text lacks it,
        // to avoid naming the file twice.
        if (!io.failure.empty())
            throw Error(io.failure.find(name) == std::string::npos ? name + ": " + io.failure : io.failure);
        Fail(what + " (" + AvErrorText(code) + ")");
    }

    std::string FrameName() const { return "frame " + std::to_string(frames + 1); }

    void Open(unsigned threads)
    {
        // The library keeps &io and passes it back to both callbacks as `opaque`. There is no
        // write callback, as this side only reads.
        avio = MakeIo(&io, ReadSource, nullptr, SeekSource);
        format = avformat_alloc_context();
        if (!format)
            throw std::bad_alloc();
        format->pb = avio;
        // Tells the library that the I/O context is the caller's, so closing the format leaves it
        // for FreeIo.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The bytes come from `pb`; the name only labels the input and can help recognise its
        // format. On failure the library frees the format context and clears the pointer, so the
        // destructor does not free it a second time.
        if (const int code = avformat_open_input(&format, name.c_str(), nullptr, nullptr); code < 0) {
            // Known by its start, then ended before its header did.
            if (io.askedPastTheEnd && io.failure.empty() && (code == AVERROR_EOF || code == AVERROR(EIO)))
                Fail("cut short: the file ends within the video's header");
            Failed("not a picture or a video that can be read", code);
        }
        // Some containers state sizes, rates or lengths only in their packets, so the first ones
        // are read ahead. The library keeps them and av_read_frame still delivers them.
        if (const int code = avformat_find_stream_info(format, nullptr); code < 0)
            Failed("the video's streams cannot be read", code);
        const AVCodec* codec = nullptr;
        video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (video == AVERROR_STREAM_NOT_FOUND)
            Fail("no video stream in it");
        if (video < 0 || !codec)
            Fail(std::string("no decoder for its video (") + avcodec_get_name(format->streams[std::max(video, 0)]->codecpar->codec_id) + ")");
        // Passing `video` as the related stream prefers sound of the same programme. A missing
        // audio stream is no failure: any error code becomes -1, the value the other methods test
        // for.
        audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
        if (audio < 0)
            audio = -1;

        decoder = avcodec_alloc_context3(codec);
        if (!decoder)
            throw std::bad_alloc();
        const AVStream& stream = *format->streams[video];
        if (const int code = avcodec_parameters_to_context(decoder, stream.codecpar); code < 0)
            Failed("its video cannot be decoded", code);
        // A damaged stream is refused rather than shown with its gaps patched.
        decoder->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
        // FFmpeg takes 0 as leave to choose the number itself, so at least 1 is passed to keep the
        // count the caller's.
        decoder->thread_count = static_cast<int>(std::max(threads, 1u));
        // Lets the decoder interpret packet times, and has to be set before the decoder is opened.
        decoder->pkt_timebase = stream.time_base;
        if (const int code = avcodec_open2(decoder, codec, nullptr); code < 0)
            Failed(std::string("its video (") + codec->name + ") cannot be decoded", code);
        // Tested while the sizes are still signed: a negative one would turn into a huge number in
        // the casts below.
        if (stream.codecpar->width <= 0 || stream.codecpar->height <= 0)
            Fail("its video has no size");
        width = static_cast<std::uint32_t>(stream.codecpar->width);
        height = static_cast<std::uint32_t>(stream.codecpar->height);
        if (width > kMaxDimension || height > kMaxDimension)
            Fail("its frames, " + std::to_string(width) + " x " + std::to_string(height) + ", are larger than " +
                 std::to_string(kMaxDimension) + " on a side");
        orientation = Orientation(stream);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame)
            throw std::bad_alloc();
    }

    // The turn the stream's display matrix asks for, as FFmpeg's own player
    // makes it: a quarter, a half or three quarters clockwise (Exif 6, 3,
    // 8). Any other angle, and a mirrored matrix, are shown as stored.
    static std::uint8_t Orientation(const AVStream& stream)
    {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
        // Newer libraries keep side data with the codec parameters, older ones with the stream.
        // Either way fewer than nine 32-bit values, 36 bytes, count as no matrix.
        const AVPacketSideData* side = av_packet_side_data_get(
            stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
        const std::uint8_t* data = side && side->size >= 9 * sizeof(std::int32_t) ? side->data : nullptr;
#else
        std::size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (size < 9 * sizeof(std::int32_t))
            data = nullptr;
#endif
        if (!data)
            return 1;
        // Copied out because the side data is a plain byte array, which need not be aligned for
        // 32-bit reads.
        std::int32_t matrix[9];
        std::memcpy(matrix, data, sizeof matrix);
        // A mirrored picture: its determinant is below zero.
        if (static_cast<std::int64_t>(matrix[0]) * matrix[4] - static_cast<std::int64_t>(matrix[1]) * matrix[3] < 0)
            return 1;
        // The library gives degrees counterclockwise, from -180 to 180, or NaN for a matrix that
        // has no rotation in it.
        const double angle = av_display_rotation_get(matrix);
        if (std::isnan(angle))
            return 1;
        // Clockwise, from 0 to 360.
        double clockwise = -std::round(angle);
        // Brings the turn into one circle. A library angle of 90 becomes -90, floor(-0.25 +
        // 0.0025) is -1, and adding 360 gives 270, Exif 8; an angle of -90 becomes 90 and stays,
        // Exif 6.
        clockwise -= 360 * std::floor(clockwise / 360 + 0.9 / 360);
        // The angle is whole by now, so a difference below 1 means equal: a turn of 89.7 was
        // rounded to 90 and matches, while 89 is off by exactly 1 and is shown as stored.
        if (std::abs(clockwise - 90) < 1)
            return 6;
        if (std::abs(clockwise - 180) < 1)
            return 3;
        if (std::abs(clockwise - 270) < 1)
            return 8;
        return 1;
    }

    // Feeds the decoder one packet, or tells it the stream has ended.
    void Feed()
    {
        // Some demuxers report the end of the data as another error. With the source at its end
        // and no read failure kept, that counts as the end too, and CheckComplete decides whether
        // the file was cut short.
        const int code = av_read_frame(format, packet);
        if (code == AVERROR_EOF || (code < 0 && avio->eof_reached && io.failure.empty())) {
            draining = true;
            // A null packet starts draining: the decoder gives up the frames it still holds for
            // reordering, then reports AVERROR_EOF to Next.
            avcodec_send_packet(decoder, nullptr);
            return;
        }
        if (code < 0)
            Failed("cannot read " + FrameName(), code);
        if (packet->stream_index == video) {
            if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                // Released before Fail, which throws. The same holds after sending below: the
                // decoder keeps its own reference, so this one is dropped before the result is
                // looked at.
                av_packet_unref(packet);
                Fail("cut short or damaged at " + FrameName());
            }
            const int sent = avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN))
                Failed("cannot decode " + FrameName(), sent);
            return;
        }
        if (packet->stream_index == audio && takeAudio) {
            // `packet` is reused for the next read, so the data moves to a packet of its own,
            // which the callback then owns. Without a callback, audio falls through to the unref
            // below.
            AVPacket* kept = av_packet_alloc();
            if (!kept)
                throw std::bad_alloc();
            av_packet_move_ref(kept, packet);
            takeAudio(kept);
            return;
        }
        av_packet_unref(packet);
    }

    // How long the current frame shows, in the stream's time base: as the
    // file says, else one frame at the stream's rate.
    std::int64_t FrameDuration() const
    {
        // The value counts units of the stream's time base, the same as the frame times it is
        // added to in Next.
        if (frame->pkt_duration > 0)
            return frame->pkt_duration;
        const AVStream& stream = *format->streams[video];
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        // With no rate known the frame counts as having no length, so `lastEnd` is then its start.
        if (rate.num <= 0 || rate.den <= 0)
            return 0;
        // At 25 frames a second and a time base of 1/12800, one frame is 12800 / 25 = 512 units.
        return av_rescale_q(1, av_inv_q(rate), stream.time_base);
    }

    // Fewer frames than the container promised: a file cut short.
    void CheckComplete() const
    {
        // Called once the decoder is empty, so `frames` and `lastEnd` are final.
        const AVStream& stream = *format->streams[video];
        if (frames == 0)
            Fail("no frame could be decoded from it");
        // nb_frames is 0 where the container does not state it; more frames than stated are
        // accepted.
        if (stream.nb_frames > 0 && frames < static_cast<std::uint64_t>(stream.nb_frames))
            Fail("cut short: " + std::to_string(frames) + " of its " + std::to_string(stream.nb_frames) +
                 " frames could be read");
        // Where the count is not stored, the length is: a video that stops
        // half a frame or more early is taken as cut short.
        std::int64_t length = stream.duration;
        AVRational base = stream.time_base;
        // The container's length covers all its streams, and sound may run on after the picture.
        // It therefore stands in for the video's only when there is no audio stream, and it is
        // counted in microseconds.
        if (length == AV_NOPTS_VALUE && audio < 0 && format->duration != AV_NOPTS_VALUE) {
            length = format->duration;
            base = AV_TIME_BASE_Q;
        }
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        // With a length, an end time or a rate missing there is nothing to compare, and the video
        // is accepted.
        if (length == AV_NOPTS_VALUE || length <= 0 || lastEnd == AV_NOPTS_VALUE || rate.num <= 0 || rate.den <= 0)
            return;
        // Times in a stream need not begin at 0, while its duration is a plain length; the start
        // is taken off so that the two can be compared.
        const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
        const double lengthSeconds = static_cast<double>(length) * av_q2d(base);
        const double endSeconds = static_cast<double>(lastEnd - start) * av_q2d(stream.time_base);
        // At 25 frames a second the allowance is 0.02 s. For a length of 10 s, an end at 9.99 s
        // passes, while 9.96 s, one frame missing, gives 9.98 and is refused.
        if (endSeconds + 0.5 / av_q2d(rate) < lengthSeconds) {
            char times[96];
            std::snprintf(times, sizeof times, "it stops at %.2f s of its %.2f s", endSeconds, lengthSeconds);
            Fail(std::string("cut short: ") + times + ", after " + std::to_string(frames) + " frames");
        }
    }

    std::unique_ptr<ImageReader> Picture()
    {
        // The size from Open sets the buffer and what width() and height() report, so a stream
        // that changes size midway is refused and not rescaled.
        if (static_cast<std::uint32_t>(frame->width) != width || static_cast<std::uint32_t>(frame->height) != height)
            Fail(FrameName() + " is " + std::to_string(frame->width) + " x " + std::to_string(frame->height) +
                 ", unlike the first frames (" + std::to_string(width) + " x " + std::to_string(height) + ")");
        // A decoder may return a frame although it found errors in it, so success from
        // avcodec_receive_frame is not enough.
        if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
            Fail(FrameName() + " is damaged");
        const auto* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (!layout)
            Fail(FrameName() + " has an unknown pixel format");

        ImageInfo info;
        info.width = width;
        info.height = height;
        info.storage = "a video frame";
        info.orientation = orientation;  // VideoReader turns it
        // A palette's entries are colours, so paletted frames are converted as RGB ones are, even
        // for depths.
        const bool rgb = (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
        // Grey, with or without alpha: no colour to keep even in a pattern.
        const bool grey = !rgb && layout->nb_components <= 2;
        // Depths are the luma of YUV; a pattern keeps its colours.
        const bool colour = rgb || (use == VideoFrames::Pattern && !grey);
        // Marks frames whose first component can be read straight from memory. Bitstream formats
        // pack samples without regard to bytes, hardware frames are not in ordinary memory, and
        // CopyLuma reads at most two bytes a sample. Others go through the scaler.
        bool plainLuma = !colour && layout->nb_components >= 1 &&
                         !(layout->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) &&
                         layout->comp[0].depth <= 16;
        // A pattern's greys are the 256 of a palette.
        if (use == VideoFrames::Pattern && plainLuma && layout->comp[0].depth > 8)
            plainLuma = false;
        if (colour) {
            info.format = PixelFormat::Rgb24;
        } else {
            // Luma of more than 8 bits keeps its precision as depths.
            info.format = plainLuma && layout->comp[0].depth > 8 ? PixelFormat::Grey16 : PixelFormat::Indexed8;
            // Each palette entry takes four bytes, of which the first three are set to the index:
            // index 100 shows as grey 100, so the 8-bit pixels are themselves the grey levels.
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
                std::fill_n(info.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
            info.colours = kPaletteEntries;
            info.grey = true;
        }
        const std::size_t rowBytes = std::size_t{width} * BytesPerPixel(info.format);
        // Left unfilled to save a pass over it, as CopyLuma or Scale below writes the picture into
        // it.
        ByteBuffer pixels = ByteBuffer::Uninitialized(rowBytes * height);
        // The layout is passed to Scale only for YUV going to colour; RGB input has no YUV matrix
        // to choose, and greys need none.
        if (plainLuma)
            CopyLuma(*layout, pixels.data());
        else
            Scale(colour ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8, pixels.data(), static_cast<int>(rowBytes),
                  colour && !rgb ? layout : nullptr);
        // The picture owns its pixels, so Next can release the decoder's frame and earlier
        // pictures stay valid.
        return std::make_unique<HeldImage>(name, info, std::move(pixels));
    }

    // The luma plane over the full range: 8-bit greys, or 16-bit greys
    // where the plane has more than 8 bits.
    void CopyLuma(const AVPixFmtDescriptor& layout, std::uint8_t* out) const
    {
        const AVComponentDescriptor& luma = layout.comp[0];
        const int bits = luma.depth;
        const bool full = FullRange(*frame, layout);
        // Limited range puts black at 16 and white at 235 for 8 bits, scaled up with the depth.
        // For 10 bits these are 64 and 940, so a sample of 502 becomes (502 - 64) * 65535 / 876 =
        // 32767.5, rounded to 32768.
        const double top = std::ldexp(1.0, bits) - 1.0;
        const double low = full ? 0.0 : std::ldexp(16.0, bits - 8);
        const double high = full ? top : std::ldexp(235.0, bits - 8);
        const long white = bits > 8 ? 65535 : 255;
        // One table entry for every value the plane can hold.
        std::vector<std::uint16_t> levels(static_cast<std::size_t>(top) + 1);
        for (std::size_t v = 0; v < levels.size(); ++v) {
            const double level = (static_cast<double>(v) - low) * static_cast<double>(white) / (high - low);
            // Limited-range planes may hold samples beyond black and white. In 8 bits, 8 works out
            // at about -9 and 250 at about 272; they are held to 0 and 255 because the cast would
            // wrap them.
            levels[v] = static_cast<std::uint16_t>(std::clamp(std::lround(level), 0L, white));
        }
        if (bits == 8 && luma.step == 1 && luma.shift == 0) {
            // 8-bit luma, byte after byte: the common case, and a plain copy
            // when it is full range.
            const bool same = std::all_of(levels.begin(), levels.end(),
                                          [v = 0](std::uint16_t level) mutable { return level == v++; });
            // With 8-bit luma `white` is 255, so every level fits a byte and nothing is lost in
            // narrowing.
            std::array<std::uint8_t, 256> bytes{};
            std::copy(levels.begin(), levels.end(), bytes.begin());
            for (std::uint32_t y = 0; y < height; ++y) {
                // Rows are found by linesize, which may be wider than the picture for padding, or
                // negative for a frame stored bottom up; hence the signed arithmetic and a copy
                // per row.
                const std::uint8_t* row = frame->data[luma.plane] +
                                          static_cast<std::ptrdiff_t>(y) * frame->linesize[luma.plane] + luma.offset;
                std::uint8_t* to = out + std::size_t{y} * width;
                if (same)
                    std::memcpy(to, row, width);
                else
                    for (std::uint32_t x = 0; x < width; ++x)
                        to[x] = bytes[row[x]];
            }
            return;
        }
        const bool bigEndian = (layout.flags & AV_PIX_FMT_FLAG_BE) != 0;
        // Clears bits beside the sample, so that an index cannot go past the table's 2^bits
        // entries.
        const unsigned mask = (1u << bits) - 1;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = frame->data[luma.plane] +
                                      static_cast<std::ptrdiff_t>(y) * frame->linesize[luma.plane] + luma.offset;
            for (std::uint32_t x = 0; x < width; ++x) {
                // `step` is the distance in bytes between neighbouring samples, more than the
                // sample's own size where other components lie between them.
                const std::uint8_t* at = row + std::size_t{x} * static_cast<std::size_t>(luma.step);
                const unsigned raw =
                    bits > 8 ? (bigEndian ? (unsigned{at[0]} << 8 | at[1]) : (unsigned{at[1]} << 8 | at[0])) : at[0];
                // P010 keeps 10 bits at the top of two bytes, with a shift of 6: a raw 0x8000
                // becomes 512, which in limited range is level 33516.
                const std::uint16_t level = levels[(raw >> luma.shift) & mask];
                const std::size_t place = std::size_t{y} * width + x;
                // Grey16 is written in the machine's own byte order, two bytes a pixel, and copied
                // as bytes because `out` is a byte pointer.
                if (bits > 8)
                    std::memcpy(out + 2 * place, &level, 2);
                else
                    out[place] = static_cast<std::uint8_t>(level);
            }
        }
    }

    // The frame converted into `to`; `yuv`, the layout of a YUV frame going
    // to RGB, so that its matrix and range are the ones the frame says.
    void Scale(AVPixelFormat to, std::uint8_t* out, int pitch, const AVPixFmtDescriptor* yuv = nullptr)
    {
        // Returns the old context if the parameters are unchanged, else frees it and makes a new
        // one. The result must therefore replace `scaler` even when null, or the destructor would
        // free the old one again. The size stays the same; only the pixel format changes.
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, to, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                      nullptr, nullptr, nullptr);
        if (!scaler)
            Fail(FrameName() + ": its pixels (" + av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) +
                 ") cannot be converted");
        if (yuv) {
            // Unspecified is BT.601, as for SD video and JPEG.
            const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED || frame->colorspace == AVCOL_SPC_RGB
                                  ? SWS_CS_DEFAULT
                                  : static_cast<int>(frame->colorspace);
            // Set for each frame, since the context may be new and the frame's matrix or range may
            // differ. The output is full range, brightness 0, and contrast and saturation 1 << 16,
            // which is 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(scaler, sws_getCoefficients(space), FullRange(*frame, *yuv) ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        // Both target formats are packed, so only the first plane is used.
        std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        int pitches[4] = {pitch, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches);
    }
};

// The reader's work, behind the engine's VideoReader.
class FfmpegReader final : public VideoReader::Backend {
public:
    FfmpegReader(std::unique_ptr<ByteSource> source, unsigned threads, VideoFrames frames);
    const std::string& name() const override;
    std::uint32_t width() const override;
    std::uint32_t height() const override;
    FrameRate frameRate() const override;
    std::unique_ptr<ImageReader> Next() override;
    std::uint64_t frameCountHint() const override;
    std::uint64_t framesRead() const override;
    TimeBase timeBase() const override;
    std::optional<std::int64_t> frameTime() const override;
    std::optional<std::vector<std::int64_t>> ScanFrameTimes() override;
    const AVStream* audioStream() const override;
    void OnAudio(std::function<void(AVPacket*)> take) override;

private:
    using State = ReaderState;
    // On the heap so that the address of `io`, which the library holds, stays the same for the
    // reader's life.
    std::unique_ptr<State> state_;
};

FfmpegReader::FfmpegReader(std::unique_ptr<ByteSource> source, unsigned threads, VideoFrames frames)
    : state_(std::make_unique<State>())
{
    // Comes before Open, so that the libraries' messages about a file that cannot be opened are
    // held back as well.
    QuietLibraries();
    state_->use = frames;
    // Must be read before the next line, which moves the source away.
    state_->name = source->name();
    state_->io.source = std::move(source);
    state_->Open(threads);
}

const std::string& FfmpegReader::name() const { return state_->name; }
// Exif orientations from 5 up swap the sides: a 1920 x 1080 video stored with orientation 6
// reports 1080 x 1920.
std::uint32_t FfmpegReader::width() const { return state_->orientation >= 5 ? state_->height : state_->width; }
std::uint32_t FfmpegReader::height() const { return state_->orientation >= 5 ? state_->width : state_->height; }
std::uint64_t FfmpegReader::framesRead() const { return state_->frames; }

FrameRate FfmpegReader::frameRate() const
{
    // The average rate comes first and the library's guess at a base rate second; an empty
    // FrameRate says that neither is usable.
    const AVStream& stream = *state_->format->streams[state_->video];
    AVRational rate = stream.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return {};
    return {rate.num, rate.den};
}

std::uint64_t FfmpegReader::frameCountHint() const
{
    const AVStream& stream = *state_->format->streams[state_->video];
    // The container's own count is used where there is one; otherwise the result is an estimate,
    // or 0 when the length or the rate is unknown.
    if (stream.nb_frames > 0)
        return static_cast<std::uint64_t>(stream.nb_frames);
    const FrameRate rate = frameRate();
    double seconds = 0;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    else if (state_->format->duration != AV_NOPTS_VALUE && state_->format->duration > 0)
        seconds = static_cast<double>(state_->format->duration) / AV_TIME_BASE;
    if (!rate.known() || seconds <= 0)
        return 0;
    // Ten seconds at 30000/1001 frames a second come to 299.7, which is rounded to 300.
    return static_cast<std::uint64_t>(std::llround(seconds * rate.numerator / rate.denominator));
}

TimeBase FfmpegReader::timeBase() const
{
    const AVRational base = state_->format->streams[state_->video]->time_base;
    return {base.num, base.den};
}

std::optional<std::int64_t> FfmpegReader::frameTime() const
{
    if (state_->lastTime == AV_NOPTS_VALUE)
        return std::nullopt;
    return state_->lastTime;
}

std::optional<std::vector<std::int64_t>> FfmpegReader::ScanFrameTimes()
{
    // Uses the same demuxer and packet as Next and does not seek back, so it leaves the reader at
    // the end of the file and the other streams discarded.
    State& s = *state_;
    // Only the video's packets are wanted: the demuxer skips the others.
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (static_cast<int>(i) != s.video)
            s.format->streams[i]->discard = AVDISCARD_ALL;
    std::vector<std::int64_t> times;
    // A single shown frame without a time makes the whole list unusable, since its place among the
    // others is not known.
    bool known = true;
    for (;;) {
        const int code = av_read_frame(s.format, s.packet);
        if (code == AVERROR_EOF || (code < 0 && s.avio->eof_reached && s.io.failure.empty()))
            break;
        if (code < 0)
            s.Failed("cannot read its frames' times", code);
        // Frames the file holds only to decode others by (before an edit
        // list's start) are never shown.
        if (s.packet->stream_index == s.video && !(s.packet->flags & AV_PKT_FLAG_DISCARD)) {
            // Without B-frames a packet shows when it is decoded.
            const std::int64_t time = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
            if (time == AV_NOPTS_VALUE)
                known = false;
            else
                times.push_back(time);
        }
        av_packet_unref(s.packet);
    }
    if (!known)
        return std::nullopt;
    // Packets come in decoding order, which differs from showing order where B-frames are used:
    // times read as 0, 3, 1, 2 become 0, 1, 2, 3.
    std::sort(times.begin(), times.end());
    return times;
}

const AVStream* FfmpegReader::audioStream() const
{
    return state_->audio < 0 ? nullptr : state_->format->streams[state_->audio];
}

// Has to be set before the first Next to receive the sound from its start; audio packets met
// without a callback are dropped.
void FfmpegReader::OnAudio(std::function<void(AVPacket*)> take) { state_->takeAudio = std::move(take); }

std::unique_ptr<ImageReader> FfmpegReader::Next()
{
    // The decoder is asked before it is fed, because one packet may complete several frames and
    // several packets may be needed for one.
    State& s = *state_;
    for (;;) {
        const int code = avcodec_receive_frame(s.decoder, s.frame);
        if (code == 0) {
            // Built before the count is raised, so a failure inside names this frame. The times
            // below are read before the unref, which resets the frame's fields.
            std::unique_ptr<ImageReader> picture = s.Picture();
            s.lastTime = s.frame->best_effort_timestamp;
            // A frame without a time leaves `lastEnd` at the last known end, while frameTime()
            // reports none for it.
            if (s.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                s.lastEnd = s.frame->best_effort_timestamp + s.FrameDuration();
            av_frame_unref(s.frame);
            ++s.frames;
            return picture;
        }
        // Reported only after Feed has sent the null packet and every held frame is out, so the
        // completeness check sees the full count. It throws for a shortened file, and null is
        // returned only for a whole one.
        if (code == AVERROR_EOF) {
            s.CheckComplete();
            return nullptr;
        }
        if (code != AVERROR(EAGAIN))
            s.Failed("cannot decode " + s.FrameName(), code);
        // A draining decoder gets no more packets, so its asking for one cannot be met; without
        // this test the loop would go on feeding at the end of the file.
        if (s.draining)
            s.Fail("cut short at " + s.FrameName());
        s.Feed();
    }
}

std::unique_ptr<VideoReader::Backend> OpenFfmpegReader(std::unique_ptr<ByteSource> source, unsigned threads,
                                                       VideoFrames frames)
{
    return std::make_unique<FfmpegReader>(std::move(source), threads, frames);
}

}  // namespace quovist
