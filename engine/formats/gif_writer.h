// Animated GIF files: frames of indices over one palette, shown in a loop.
//
// A palette stereogram maps straight onto a GIF frame: the result's 256
// colours become the file's global colour table and its indices the frame's
// pixels, unchanged.
//
// The LZW coder starts afresh at every frame, so a frame's part of the file
// depends on nothing but the frame: EncodeGifFrame makes it on any thread,
// and AnimatedGifWriter puts the parts in in order. The file is the same
// whichever thread encoded which frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "byte_buffer.h"
#include "io/byte_io.h"
#include "formats/image.h"

namespace quovist {

inline constexpr unsigned kDefaultFramesPerSecond = 12;
inline constexpr unsigned kMaxFramesPerSecond = 100;
inline constexpr std::uint32_t kMaxGifDimension = 65535;
inline constexpr const char* kGifNeedsPalette = "an animated GIF needs a palette pattern, not a true-colour one";

// Frames a second: a whole number, or a video's fraction (30000/1001).
struct GifRate {
    // A whole number of frames a second reads as one.
    GifRate(unsigned framesPerSecond) : numerator(framesPerSecond) {}  // NOLINT(google-explicit-constructor)
    GifRate(unsigned numerator_, unsigned denominator_) : numerator(numerator_), denominator(denominator_) {}
    unsigned numerator;
    unsigned denominator = 1;
};

// The delay between frames, in the hundredths of a second a GIF counts in:
// 100 / rate rounded to the nearest, at least 1 (and at most 65535). So a
// GIF plays a rate that hundredths cannot hold a little off: 24 frames a
// second as 25, 30 (or 29.97) as 33.3, 60 as 50, and anything over 200 / 3
// as 100.
std::uint16_t GifFrameDelay(GifRate rate);

// Throws Error for frames a GIF cannot hold: true colour (kGifNeedsPalette)
// or a side over 65535.
void CheckGifFrames(const ResultInfo& frames);

// One frame's part of the file: its graphic control block (the delay), its
// image descriptor and its LZW-coded indices. `rows` holds frames.height
// rows of frames.width indices, top-down, `pitch` bytes apart. Throws as
// CheckGifFrames does.
std::vector<std::uint8_t> EncodeGifFrame(const ResultInfo& frames, GifRate rate, const std::uint8_t* rows,
                                         std::ptrdiff_t pitch);

// Writes a GIF89a of frames `frames.width` x `frames.height`, looping for
// ever (the NETSCAPE2.0 extension), each frame shown for
// GifFrameDelay(rate).
class AnimatedGifWriter {
public:
    // Writes the screen, the colour table and the loop at once. Throws as
    // CheckGifFrames does, before writing anything.
    AnimatedGifWriter(ByteSink& sink, const ResultInfo& frames, GifRate rate);
    ~AnimatedGifWriter();
    AnimatedGifWriter(const AnimatedGifWriter&) = delete;
    AnimatedGifWriter& operator=(const AnimatedGifWriter&) = delete;

    // One frame: height rows of width indices, top-down, `pitch` bytes apart.
    // Throws Error when the sink fails.
    void AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch);
    // A frame made by EncodeGifFrame for frames of this writer's size and
    // rate. Throws Error when the sink fails.
    void AddEncodedFrame(std::span<const std::uint8_t> frame);
    // Ends the file. Throws Error when the sink fails.
    void Finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A writer that keeps a picture's rows in memory, top-down without padding:
// the frames of an animation, built apart and written in order.
class CollectingWriter final : public ImageWriter {
public:
    explicit CollectingWriter(const ResultInfo& result);
    RowOrder order() const override { return RowOrder::Any; }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override;
    void Finish() override {}

    const ResultInfo& result() const { return result_; }
    std::uint64_t rowBytes() const { return std::uint64_t{result_.width} * BytesPerPixel(result_.format); }
    const std::uint8_t* pixels() const { return pixels_.data(); }
    const std::uint8_t* Row(std::uint32_t row) const { return pixels_.data() + row * rowBytes(); }

private:
    ResultInfo result_;
    ByteBuffer pixels_;
};

}  // namespace quovist
