// Animated GIFs: what giflib reads back from the file the writer makes, and
// the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "message_of.h"
#include "error.h"
#include "formats/gif_writer.h"
#include "gif_decode.h"

namespace quovist {
namespace {

using testing::DecodeGif;
using testing::DecodedGif;

// Checks the animated GIF writer through its effects: files written to a MemorySink are decoded
// and compared with the pixels given, two ways of writing are compared byte for byte, and refusals
// are compared by message. Frames supplies the size and palette that the GIF tests hand to
// AnimatedGifWriter, which is constructed, given frames and then finished, in that order. FullSink
// stands in where writing has to fail part of the way. The last test concerns CollectingWriter,
// which keeps rows in memory instead.
ResultInfo Frames(std::uint32_t width, std::uint32_t height)
{
    ResultInfo result;
    result.width = width;
    result.height = height;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The three ramps differ so that swapped channels show up when the palette is read back:
        // entry 10 is blue 10, green 245, red 5. The fourth byte of each entry is not set here.
        result.palette[4 * i] = static_cast<std::uint8_t>(i);            // blue
        result.palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);  // green
        result.palette[4 * i + 2] = static_cast<std::uint8_t>(i / 2);    // red
    }
    return result;
}

TEST(GifWriterTest, FrameDelayIsHundredthsRounded)
{
    // The delay is 100 / fps rounded to nearest: 7 gives 14.29, so 14, and 40 gives exactly 2.5,
    // which goes up to 3.
    const struct { unsigned fps; std::uint16_t delay; } cases[] = {
        {1, 100}, {3, 33}, {7, 14}, {12, 8}, {25, 4}, {30, 3}, {40, 3}, {100, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GifFrameDelay(c.fps), c.delay) << c.fps << " frames a second";

    // A video's rates, fractions among them; past 100 a second the delay
    // stays at the one hundredth a GIF can show.
    const struct { unsigned numerator, denominator; std::uint16_t delay; } rates[] = {
        {30000, 1001, 3}, {24000, 1001, 4}, {25, 2, 8}, {50, 1, 2}, {60, 1, 2}, {120, 1, 1}, {1000, 1, 1},
        {1, 1000, 65535}, {2, 3, 150},
    };
    // The delay is 100 * denominator / numerator: 2/3 of a frame a second gives 150. Both ends are
    // clamped: 1000 a second would round to 0 but gives 1, and 1/1000 would need 100000 but stops
    // at 65535, the largest 16-bit value.
    for (const auto& r : rates)
        EXPECT_EQ(GifFrameDelay({r.numerator, r.denominator}), r.delay) << r.numerator << "/" << r.denominator;
}

TEST(GifWriterTest, ThreeFramesDecodeWithTheirPaletteDelayAndLoop)
{
    constexpr std::uint32_t kWidth = 5, kHeight = 3;
    const ResultInfo frames = Frames(kWidth, kHeight);
    // Frames given with a pitch wider than their rows.
    constexpr std::uint32_t kPitch = 8;
    std::vector<std::vector<std::uint8_t>> pixels;
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        // Each row ends in 3 padding bytes of 0xEE (238). The pixels set below reach at most 2 *
        // 80 + 2 * 5 + 4 = 174, so a writer that ignored the pitch would put a value into the
        // frame that no pixel has.
        std::vector<std::uint8_t> rows(kPitch * kHeight, 0xEE);
        for (std::uint32_t row = 0; row < kHeight; ++row)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                rows[row * kPitch + x] = static_cast<std::uint8_t>(frame * 80 + row * kWidth + x);
        pixels.push_back(rows);
    }
    MemorySink sink;
    AnimatedGifWriter writer(sink, frames, 25);
    for (const auto& rows : pixels)
        writer.AddFrame(rows.data(), std::ptrdiff_t{kPitch});
    writer.Finish();

    // An assertion that stops the test, because the next line reads six bytes from the start.
    ASSERT_GE(sink.bytes().size(), 6u);
    EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().begin() + 6), "GIF89a");
    const DecodedGif gif = DecodeGif(sink.bytes());
    EXPECT_EQ(gif.width, 5);
    EXPECT_EQ(gif.height, 3);
    ASSERT_EQ(gif.colours.size(), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        // Decoded colours come as red, green, blue, the reverse of the order in which Frames
        // stores them.
        EXPECT_EQ(gif.colours[i], (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i / 2),
                                                                static_cast<std::uint8_t>(255 - i),
                                                                static_cast<std::uint8_t>(i)}));
    }
    ASSERT_EQ(gif.frames.size(), 3u);
    for (std::size_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Decoded rows follow each other without padding, so they step by kWidth while the source
        // steps by kPitch.
        for (std::uint32_t row = 0; row < kHeight; ++row)
            EXPECT_TRUE(std::equal(gif.frames[frame].begin() + row * kWidth, gif.frames[frame].begin() + (row + 1) * kWidth,
                                   pixels[frame].begin() + row * kPitch));
    }
    // 25 frames a second is 100 / 25 = 4 hundredths for each frame.
    EXPECT_EQ(gif.delays, (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(gif.loops, 0) << "the NETSCAPE2.0 loop for ever";
}

TEST(GifWriterTest, RefusesWhatAGifCannotHoldBeforeWriting)
{
    // Only the format differs from a picture that would be accepted, so the refusal can have no
    // other cause.
    ResultInfo trueColour = Frames(4, 4);
    trueColour.format = PixelFormat::Rgb24;
    const struct { const char* name; ResultInfo frames; std::string message; } cases[] = {
        {"true colour", trueColour, "an animated GIF needs a palette pattern"},
        {"too wide", Frames(65536, 2), "too large for a GIF"},
        {"too tall", Frames(2, 65536), "too large for a GIF"},
    };
    // A GIF stores its width and height in 16 bits, so 65536 is the first size that does not fit.
    // Constructing the writer must already refuse, and the sink must stay empty so that no partial
    // file is left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySink sink;
        const std::string message = testing::MessageOf([&] { AnimatedGifWriter writer(sink, c.frames, 12); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(sink.bytes().empty());
    }
}

// Fails once it holds `capacity` bytes, as a full disc does.
class FullSink final : public ByteSink {
public:
    explicit FullSink(std::size_t capacity) : capacity_(capacity) {}
    void Write(std::span<const std::uint8_t> bytes) override
    {
        // A write that does not fit is refused whole and not counted, so a shorter one may still
        // succeed later: with 10 bytes left, 20 fail but 5 pass.
        if (written_ + bytes.size() > capacity_)
            throw Error("out.gif: No space left on device");
        written_ += bytes.size();
    }
    // Reports that it cannot seek. WriteAt counts nothing, so only Write meets the limit.
    bool seekable() const override { return false; }
    void WriteAt(std::uint64_t, std::span<const std::uint8_t>) override {}

private:
    std::size_t capacity_;
    std::size_t written_ = 0;
};

TEST(GifWriterTest, SinkFailureReachesTheCallerWithItsMessage)
{
    const ResultInfo frames = Frames(64, 64);
    std::vector<std::uint8_t> pixels(64 * 64);
    // Neighbouring pixels always differ, so no runs shrink the frames, and the 2000-byte case
    // fills up before they are all written.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    // Full during the header, during the frames, and at the trailer.
    for (const std::size_t capacity : {std::size_t{20}, std::size_t{2000}, std::size_t{0}}) {
        SCOPED_TRACE(capacity);
        const std::string message = testing::MessageOf([&] {
            std::size_t room = capacity;
            // Zero is a marker, not a capacity: the whole file is first written to memory and
            // measured, then the sink gets one byte less, so that only the end of the file fails
            // to fit.
            if (room == 0) {
                MemorySink measure;
                AnimatedGifWriter whole(measure, frames, 12);
                whole.AddFrame(pixels.data(), 64);
                whole.AddFrame(pixels.data(), 64);
                whole.Finish();
                room = measure.bytes().size() - 1;
            }
            // Sink and writer are made inside the lambda because the constructor, AddFrame or
            // Finish may be the call that throws. The sink comes first so that it outlives the
            // writer.
            FullSink sink(room);
            AnimatedGifWriter writer(sink, frames, 12);
            writer.AddFrame(pixels.data(), 64);
            writer.AddFrame(pixels.data(), 64);
            writer.Finish();
        });
        EXPECT_EQ(message, "out.gif: No space left on device");
    }
}

// Frames coded apart, on any thread, give the very file that coding them one
// after another in one giflib file gives: flat frames (long codes), noise
// (the code table fills and is cleared many times), a frame one pixel wide,
// given with a pitch wider than its rows.
TEST(GifWriterTest, FramesCodedApartMakeTheSameFileAsFramesCodedInTurn)
{
    const struct { const char* name; std::uint32_t width, height, pitch; } cases[] = {
        {"small", 5, 3, 8},
        {"noise past the code table", 300, 200, 300},
        {"one pixel wide", 1, 40, 3},
        {"one row", 700, 1, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultInfo frames = Frames(c.width, c.height);
        std::vector<std::vector<std::uint8_t>> pixels;
        std::uint32_t seed = 7;
        for (int frame = 0; frame < 4; ++frame) {
            std::vector<std::uint8_t> rows(std::size_t{c.pitch} * c.height);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // A linear congruential generator that wraps at 32 bits and restarts from 7 for
                // each case, so the pixels are the same on every run. The bytes are taken from bit
                // 16 up because the lowest bits repeat quickly; bit 0 merely alternates.
                seed = seed * 1103515245 + 12345;
                // Frame 0 flat, frame 1 two colours, frames 2 and 3 every index.
                rows[i] = frame == 0 ? 9 : frame == 1 ? static_cast<std::uint8_t>((seed >> 16) & 1)
                                                      : static_cast<std::uint8_t>(seed >> 16);
            }
            pixels.push_back(rows);
        }
        MemorySink inTurn;
        AnimatedGifWriter whole(inTurn, frames, 12);
        for (const auto& rows : pixels)
            whole.AddFrame(rows.data(), c.pitch);
        whole.Finish();

        // Coded in reverse order, put in in frame order.
        std::vector<std::vector<std::uint8_t>> coded(pixels.size());
        // The index is tested before it is decremented, so the body sees 3, 2, 1, 0 and the
        // unsigned value never wraps inside it. Going backwards shows that coding a frame does not
        // rely on the frames before it.
        for (std::size_t i = pixels.size(); i-- > 0;)
            coded[i] = EncodeGifFrame(frames, 12, pixels[i].data(), c.pitch);
        MemorySink apart;
        AnimatedGifWriter writer(apart, frames, 12);
        for (const auto& frame : coded)
            writer.AddEncodedFrame(frame);
        writer.Finish();
        EXPECT_EQ(apart.bytes(), inTurn.bytes());

        // Equal files could both be wrong, so the pixels are decoded and compared as well.
        const DecodedGif gif = DecodeGif(apart.bytes());
        ASSERT_EQ(gif.frames.size(), pixels.size());
        for (std::size_t frame = 0; frame < pixels.size(); ++frame)
            for (std::uint32_t row = 0; row < c.height; ++row)
                EXPECT_TRUE(std::equal(gif.frames[frame].begin() + row * c.width,
                                       gif.frames[frame].begin() + (row + 1) * c.width,
                                       pixels[frame].begin() + row * c.pitch))
                    << "frame " << frame << ", row " << row;
    }
}

TEST(GifWriterTest, CodingAFrameRefusesWhatAGifCannotHold)
{
    ResultInfo trueColour = Frames(4, 4);
    trueColour.format = PixelFormat::Rgb24;
    // 48 bytes are exactly 4 x 4 pixels of 3 bytes at pitch 12, so the first refusal is about the
    // format and not the buffer.
    const std::uint8_t pixels[16 * 3] = {};
    EXPECT_NE(testing::MessageOf([&] { EncodeGifFrame(trueColour, 12, pixels, 12); }).find(kGifNeedsPalette),
              std::string::npos);
    // The buffer is far shorter than a row of 65536 pixels, so the size has to be refused before
    // any pixel is read.
    EXPECT_NE(testing::MessageOf([&] { EncodeGifFrame(Frames(65536, 1), 12, pixels, 0); }).find("too large for a GIF"),
              std::string::npos);
}

TEST(GifWriterTest, SinkFailureOfACodedFrameReachesTheCaller)
{
    const ResultInfo frames = Frames(64, 64);
    std::vector<std::uint8_t> pixels(64 * 64);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    const std::vector<std::uint8_t> frame = EncodeGifFrame(frames, 12, pixels.data(), 64);
    FullSink sink(2000);
    // Constructed outside MessageOf, so whatever the constructor writes must fit into the 2000
    // bytes.
    AnimatedGifWriter writer(sink, frames, 12);
    EXPECT_EQ(testing::MessageOf([&] {
                  writer.AddEncodedFrame(frame);
                  writer.AddEncodedFrame(frame);
              }),
              "out.gif: No space left on device");
    // Finishing after a failed frame must report the failure again, even though the sink might
    // have room for a short write; otherwise a broken file would pass as complete.
    EXPECT_EQ(testing::MessageOf([&] { writer.Finish(); }), "out.gif: No space left on device");
}

TEST(GifWriterTest, CollectingWriterKeepsRowsInPlaceWhateverTheOrder)
{
    ResultInfo result;
    result.width = 2;
    result.height = 3;
    result.format = PixelFormat::Rgb24;
    CollectingWriter writer(result);
    EXPECT_EQ(writer.order(), RowOrder::Any);
    const std::uint8_t bottom[] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t top[] = {7, 8, 9, 10, 11, 12, 0, 0, 13, 14, 15, 16, 17, 18};  // pitch 8
    // The last row arrives first. The two rows after it have pitch 8, so the two zeros between
    // them are padding and must not appear among the 3 * 2 * 3 = 18 bytes collected.
    writer.WriteRows(2, 1, bottom, 6);
    writer.WriteRows(0, 2, top, 8);
    writer.Finish();
    EXPECT_EQ(std::vector<std::uint8_t>(writer.pixels(), writer.pixels() + 18),
              (std::vector<std::uint8_t>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quovist
