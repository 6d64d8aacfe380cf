// Guide marks: their colours, where they go, and the writer that puts the
// strip on top of a picture for writers of every row order.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/gif_writer.h"
#include "formats/formats.h"
#include "run/guides.h"

namespace quovist {
namespace {

// Checks guide marks from the choice of colours to the finished bitmap. Small builders make
// indexed patterns and palettes by hand; the colour, layout and strip tests then compare each
// stage with values worked out beforehand. The later tests wrap an image writer in a GuidedWriter,
// hand it picture rows numbered from 0, and look at what arrives below: strip rows first in the
// picture, picture rows moved down by the strip's height. A recording writer shows the order of
// blocks, and in-memory sinks show the bytes of the file.
PatternImage IndexedPattern(std::uint32_t width, std::vector<std::uint8_t> pixels, const Palette& palette,
                            std::uint32_t colours)
{
    PatternImage pattern;
    pattern.info.width = width;
    pattern.info.height = static_cast<std::uint32_t>(pixels.size() / width);
    pattern.info.format = PixelFormat::Indexed8;
    pattern.info.palette = palette;
    pattern.info.colours = colours;
    pattern.pixels = ByteBuffer::Uninitialized(pixels.size());
    std::memcpy(pattern.pixels.data(), pixels.data(), pixels.size());
    return pattern;
}

// Entries given as red, green, blue.
Palette PaletteOf(std::initializer_list<std::array<std::uint8_t, 3>> colours)
{
    // Value-initialised, so entries past the list stay black and each fourth byte stays 0.
    Palette palette{};
    std::size_t i = 0;
    for (const auto& colour : colours) {
        // Entries are stored blue, green, red, spare: {0, 0, 100} as entry 2 puts 100 in byte 8
        // and leaves bytes 9 to 11 at 0.
        palette[i] = colour[2];
        palette[i + 1] = colour[1];
        palette[i + 2] = colour[0];
        i += 4;
    }
    return palette;
}

TEST(GuidesTest, IndexedColoursAreTheLightestAndDarkestUsed)
{
    // 0 white (unused), 1 mid grey, 2 dark blue, 3 yellow, 4 black (unused).
    const Palette palette = PaletteOf({{255, 255, 255}, {128, 128, 128}, {0, 0, 100}, {255, 255, 0}, {0, 0, 0}});
    // For an indexed pattern the first byte of each colour is a palette index. White and black are
    // in the table but in no pixel; were unused entries counted, the answer would be 0 and 4
    // instead of 3 and 2.
    const GuideColours colours = ChooseGuideColours(IndexedPattern(3, {1, 2, 3, 3, 1, 2}, palette, 5));
    EXPECT_EQ(colours.ground[0], 3);
    EXPECT_EQ(colours.mark[0], 2);

    // One colour used: the lightest and darkest of the palette's entries.
    const GuideColours single = ChooseGuideColours(IndexedPattern(2, {1, 1}, palette, 5));
    EXPECT_EQ(single.ground[0], 0);
    EXPECT_EQ(single.mark[0], 4);
}

TEST(GuidesTest, TrueColourColoursAreTheLightestAndDarkestPixels)
{
    PatternImage pattern;
    pattern.info.width = 3;
    pattern.info.height = 1;
    pattern.info.format = PixelFormat::Rgb24;
    // Three pixels as red, green, blue. By the usual luma weights (0.299, 0.587, 0.114) they come
    // to about 67, 126 and 32, so the second is the ground and the third the mark.
    const std::uint8_t pixels[] = {200, 10, 10, 20, 200, 20, 10, 10, 200};
    pattern.pixels = ByteBuffer::Uninitialized(sizeof pixels);
    std::memcpy(pattern.pixels.data(), pixels, sizeof pixels);
    const GuideColours colours = ChooseGuideColours(pattern);
    EXPECT_EQ(colours.ground, (std::array<std::uint8_t, 3>{20, 200, 20}));
    EXPECT_EQ(colours.mark, (std::array<std::uint8_t, 3>{10, 10, 200}));

    // One colour: white ground, black marks.
    std::memset(pattern.pixels.data(), 90, sizeof pixels);
    const GuideColours flat = ChooseGuideColours(pattern);
    EXPECT_EQ(flat.ground, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(flat.mark, (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(GuidesTest, Layout)
{
    // The expected values fit a height of width / 40 held between 16 and 64, a mark of half the
    // smaller of height and pattern width, and a left centre at half of width less pattern width,
    // all rounded down. For 768 over 128: 768 / 40 = 19, 19 / 2 = 9, top (19 - 9) / 2 = 5, centres
    // 640 / 2 = 320 and 320 + 128 = 448.
    const struct { std::uint32_t width, patternWidth; GuideLayout expected; } cases[] = {
        // width, pattern: height, mark size, mark top, centres
        {10, 4, {16, 2, 7, 3, 7}},
        {768, 128, {19, 9, 5, 320, 448}},
        {1000, 100, {25, 12, 6, 450, 550}},
        {4000, 300, {64, 32, 16, 1850, 2150}},  // the height stops at 64
        {4000, 20, {64, 10, 27, 1990, 2010}},   // marks no wider than half the pattern
        {3, 3, {16, 1, 7, 0, 3}},               // as wide as the pattern
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " over " << c.patternWidth);
        const GuideLayout layout = LayOutGuides(c.width, c.patternWidth);
        EXPECT_EQ(layout.height, c.expected.height);
        EXPECT_EQ(layout.markSize, c.expected.markSize);
        EXPECT_EQ(layout.markTop, c.expected.markTop);
        EXPECT_EQ(layout.leftCentre, c.expected.leftCentre);
        EXPECT_EQ(layout.rightCentre, c.expected.rightCentre);
        // The distance between the marks must be the pattern width exactly, whatever rounding
        // placed the left one.
        EXPECT_EQ(layout.rightCentre - layout.leftCentre, c.patternWidth);
    }
}

// Each strip row as text: '.' ground, '#' mark.
std::vector<std::string> Drawn(const GuideStrip& strip, std::uint32_t bytesPerPixel, std::uint8_t mark)
{
    std::vector<std::string> rows;
    for (std::uint32_t row = 0; row < strip.height; ++row) {
        std::string text;
        // x counts bytes, and only the first byte of each pixel is compared, so ground and mark
        // must differ in that byte.
        for (std::uint64_t x = 0; x < strip.rowBytes; x += bytesPerPixel)
            text += strip.Row(row)[x] == mark ? '#' : '.';
        rows.push_back(text);
    }
    return rows;
}

TEST(GuidesTest, StripHasTwoMarksOnAOneColourGround)
{
    ResultInfo result;
    result.width = 20;
    result.height = 5;
    GuideColours colours;
    colours.ground[0] = 7;
    colours.mark[0] = 3;
    const GuideStrip strip = MakeGuideStrip(result, 8, colours);
    ASSERT_EQ(strip.height, 16u);
    ASSERT_EQ(strip.rowBytes, 20u);
    // 16 rows of 20 bytes with no padding between them; the bitmap test relies on this when it
    // joins the strip and the picture.
    ASSERT_EQ(strip.pixels.size(), 320u);
    // Centres 6 and 14, marks of 4 from column 4 and 12, rows 6 to 9.
    const std::string blank(20, '.');
    const std::string marked = "....####....####....";
    const std::vector<std::string> drawn = Drawn(strip, 1, 3);
    for (std::uint32_t row = 0; row < 16; ++row)
        EXPECT_EQ(drawn[row], row >= 6 && row < 10 ? marked : blank) << "row " << row;
    // Drawn shows anything but the mark as '.', so a stray third value would pass the comparison
    // above; this loop catches it.
    for (const std::uint8_t pixel : strip.pixels)
        ASSERT_TRUE(pixel == 3 || pixel == 7);
}

TEST(GuidesTest, TrueColourStripUsesWholePixels)
{
    ResultInfo result;
    result.width = 20;
    result.format = PixelFormat::Rgb24;
    GuideColours colours;
    colours.ground = {250, 240, 230};
    colours.mark = {1, 2, 3};
    const GuideStrip strip = MakeGuideStrip(result, 8, colours);
    ASSERT_EQ(strip.rowBytes, 60u);
    // Row 7 lies within the marked rows 6 to 9; the columns match the indexed strip because
    // positions are in pixels, not bytes.
    EXPECT_EQ(Drawn(strip, 3, 1)[7], "....####....####....");
    // Compares all three bytes, where Drawn looked only at the first.
    for (std::size_t i = 0; i < strip.pixels.size(); i += 3) {
        const std::array<std::uint8_t, 3> pixel = {strip.pixels[i], strip.pixels[i + 1], strip.pixels[i + 2]};
        ASSERT_TRUE(pixel == colours.ground || pixel == colours.mark) << "pixel " << i / 3;
    }
}

// Keeps the rows it is given and checks they come in its order.
class RecordingWriter final : public ImageWriter {
public:
    RecordingWriter(RowOrder order, std::uint32_t width, std::uint32_t height)
        : order_(order), width_(width), rows_(height)
    {
    }
    RowOrder order() const override { return order_; }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t pitch) override
    {
        // A failed ASSERT returns from this call only: the test is marked as failed but goes on,
        // with the block left out of the record.
        ASSERT_FALSE(finished);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t row = first + i;
            ASSERT_LT(row, rows_.size());
            // An empty row means one not yet written, so the width must not be 0.
            ASSERT_TRUE(rows_[row].empty()) << "row " << row << " written twice";
            rows_[row].assign(rows + i * pitch, rows + i * pitch + width_);
        }
        // Only the first row is noted here; the test compares the whole list with the order it
        // expects.
        blocks.push_back(first);
    }
    void Finish() override { finished = true; }

    RowOrder order_;
    std::uint32_t width_;
    std::vector<std::vector<std::uint8_t>> rows_;
    std::vector<std::uint32_t> blocks;  // first row of each block, in the order they came
    bool finished = false;
};

TEST(GuidesTest, GuidedWriterPutsTheStripAboveThePictureInEveryRowOrder)
{
    constexpr std::uint32_t kWidth = 12, kHeight = 6;
    ResultInfo result;
    result.width = kWidth;
    result.height = kHeight;
    GuideColours colours;
    colours.ground[0] = 200;
    colours.mark[0] = 100;
    const GuideStrip strip = MakeGuideStrip(result, 4, colours);
    const std::uint32_t total = kHeight + strip.height;

    // Values 0 to 71, each used once and all below the strip's 100 and 200, so a misplaced row
    // cannot pass for another.
    std::vector<std::uint8_t> picture(kWidth * kHeight);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i);
    const auto write = [&](ImageWriter& writer, std::uint32_t first, std::uint32_t count) {
        writer.WriteRows(first, count, picture.data() + first * kWidth, kWidth);
    };

    // Picture blocks are numbered within the picture, expected ones within the whole 22 rows: the
    // strip is 16 high, so picture row 4 arrives as row 20. The strip's own block starts at 0, and
    // has to come last when rows go from the bottom up.
    const struct { RowOrder order; std::vector<std::uint32_t> pictureBlocks; std::vector<std::uint32_t> expectedBlocks; } cases[] = {
        {RowOrder::TopDown, {0, 2, 4}, {0, 16, 18, 20}},
        {RowOrder::BottomUp, {4, 2, 0}, {20, 18, 16, 0}},
        {RowOrder::Any, {2, 4, 0}, {0, 18, 20, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.order));
        RecordingWriter target(c.order, kWidth, total);
        GuidedWriter guided(target, strip);
        EXPECT_EQ(guided.order(), c.order);
        for (const std::uint32_t first : c.pictureBlocks)
            write(guided, first, 2);
        guided.Finish();
        EXPECT_TRUE(target.finished);
        EXPECT_EQ(target.blocks, c.expectedBlocks);
        for (std::uint32_t row = 0; row < strip.height; ++row)
            EXPECT_EQ(target.rows_[row], std::vector<std::uint8_t>(strip.Row(row), strip.Row(row) + kWidth)) << row;
        for (std::uint32_t row = 0; row < kHeight; ++row)
            EXPECT_EQ(target.rows_[strip.height + row],
                      std::vector<std::uint8_t>(picture.begin() + row * kWidth, picture.begin() + (row + 1) * kWidth))
                << row;
    }
}

// A sink that takes bytes only in order, like a pipe.
class StreamSink final : public ByteSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override { memory.Write(bytes); }
    bool seekable() const override { return false; }
    // Fails the test if a writer goes back to earlier bytes, which a pipe could not do.
    void WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { FAIL() << "WriteAt on a stream"; }
    MemorySink memory;
};

TEST(GuidesTest, BitmapWithGuidesIsTheStripOverThePicture)
{
    // A width of 9 is not a multiple of 4, so bitmap rows need padding in the file while the rows
    // in memory have none.
    constexpr std::uint32_t kWidth = 9, kHeight = 5;
    ResultInfo result;
    result.width = kWidth;
    result.height = kHeight;
    for (std::size_t i = 0; i < 256; ++i)
        result.palette[4 * i] = static_cast<std::uint8_t>(i);
    GuideColours colours;
    colours.ground[0] = 1;
    colours.mark[0] = 2;
    const GuideStrip strip = MakeGuideStrip(result, 4, colours);
    std::vector<std::uint8_t> picture(kWidth * kHeight);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(100 + i);

    // The same file written plainly from all the rows at once.
    ResultInfo whole = result;
    // The writer is told the full height, 5 + 16 = 21, since the strip's rows are ordinary rows to
    // it.
    whole.height += strip.height;
    std::vector<std::uint8_t> allRows(strip.pixels);
    allRows.insert(allRows.end(), picture.begin(), picture.end());
    MemorySink expected;
    MakeBitmapWriter(expected, whole)->WriteRows(0, whole.height, allRows.data(), kWidth);

    MemorySink seekable;
    StreamSink stream;
    // The casts give both elements one type, without which the braced list could not be deduced.
    for (ByteSink* sink : {static_cast<ByteSink*>(&seekable), static_cast<ByteSink*>(&stream)}) {
        const auto target = MakeBitmapWriter(*sink, whole);
        GuidedWriter guided(*target, strip);
        // The order is asked of the writer rather than assumed for each sink, so rows are fed in
        // whichever way it takes them.
        if (guided.order() == RowOrder::BottomUp) {
            // Testing before decrementing visits rows 4 down to 0 and stops; an unsigned row is
            // never below 0, so a test of row >= 0 would not end.
            for (std::uint32_t row = kHeight; row-- > 0;)
                guided.WriteRows(row, 1, picture.data() + row * kWidth, kWidth);
        } else {
            guided.WriteRows(0, kHeight, picture.data(), kWidth);
        }
        guided.Finish();
    }
    EXPECT_EQ(seekable.bytes(), expected.bytes());
    EXPECT_EQ(stream.memory.bytes(), expected.bytes());
}

}  // namespace
}  // namespace quovist
