// The format-independent run: rows reach the writer in the order it takes,
// on any number of threads, with the depths each kind of picture means; a
// true-colour pattern moves whole pixels exactly as indices move.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "progress.h"
#include "rows/stereo_row.h"
#include "run/stereogram_run.h"

namespace quovist {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingProgress;

// A picture held in memory, top row first; it may pretend it can only be
// read from the top, as PNG and JPEG readers can.
class RowsReader final : public ImageReader {
public:
    // The pixels must be packed without padding and cover width times height times the bytes per
    // pixel, since ReadRows copies from them unchecked. The info is assigned in the body because
    // info_ belongs to the base class and cannot stand in this initialiser list.
    RowsReader(ImageInfo info, Bytes pixels, bool randomAccess = true)
        : ImageReader("rows"), pixels_(std::move(pixels)), randomAccess_(randomAccess)
    {
        info_ = std::move(info);
    }
    bool randomAccess() const override { return randomAccess_; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        // A reader that claims no random access expects each read to start where the previous one
        // ended, beginning at row 0. Since next_ is not set back, such a reader serves one pass
        // over the picture, and tests make a new one for each run.
        if (!randomAccess_) {
            EXPECT_EQ(first, next_) << "rows read out of order";
            next_ = first + count;
        }
        const std::size_t rowBytes = std::size_t{info_.width} * BytesPerPixel(info_.format);
        // The row index is made signed before it meets the pitch, so a negative pitch steps
        // backwards through the caller's buffer. The source offset counts rows from the top,
        // whatever block is asked for.
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (first + i) * rowBytes, rowBytes);
    }

private:
    Bytes pixels_;
    bool randomAccess_;
    std::uint32_t next_ = 0;
};

// Keeps the rows it is given, and checks they come as its order says.
class RecordingWriter final : public ImageWriter {
public:
    // A bottom-up writer expects its first block to end at the picture's height, so next_ starts
    // there; in the other cases it starts at 0. Rows begin as empty vectors, which WriteRows takes
    // to mean not yet written.
    RecordingWriter(const ResultInfo& result, RowOrder order)
        : rowBytes_(std::size_t{result.width} * BytesPerPixel(result.format)), order_(order),
          rows_(result.height), next_(order == RowOrder::BottomUp ? result.height : 0)
    {
    }
    RowOrder order() const override { return order_; }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t pitch) override
    {
        // Top down, a block must begin at the row after the last one written. RowOrder::Any
        // matches neither branch, so for it only the check against writing a row twice applies.
        if (order_ == RowOrder::TopDown) {
            EXPECT_EQ(first, next_);
            next_ = first + count;
        }
        // Bottom up, blocks climb the picture while the rows inside a block still run downwards.
        // With 97 rows, a block of 10 must come first as rows 87 to 96, which leaves 87 as the end
        // expected of the next block.
        if (order_ == RowOrder::BottomUp) {
            EXPECT_EQ(first + count, next_);
            next_ = first;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * pitch;
            // Access through at() makes a row beyond the height throw instead of writing outside
            // the vector. The emptiness test relies on rows of at least one byte.
            EXPECT_TRUE(rows_.at(first + i).empty()) << "row " << first + i << " written twice";
            rows_.at(first + i).assign(row, row + rowBytes_);
        }
    }
    void Finish() override { finished = true; }

    // Joins the rows from the top without padding, whatever order they arrived in. A row that was
    // not written is still empty, so it fails the size check here and also shortens the result.
    Bytes Picture() const
    {
        Bytes all;
        for (const Bytes& row : rows_) {
            EXPECT_EQ(row.size(), rowBytes_);
            all.insert(all.end(), row.begin(), row.end());
        }
        return all;
    }
    bool finished = false;

private:
    std::size_t rowBytes_;
    RowOrder order_;
    std::vector<Bytes> rows_;
    std::uint32_t next_;
};

// Draws advance the caller's generator, so with a fixed seed the data depends on the order of the
// calls: a draw put in between changes the later ones. The distribution works on int because the
// standard does not allow it a byte type; the highest value is included.
Bytes Random(std::size_t count, std::mt19937& random, int highest = 255)
{
    std::uniform_int_distribution<int> byte(0, highest);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

// Blue equals the index, so no two of the 256 entries share a colour and a wrong index shows up as
// a wrong colour. Entry 100 is blue 100, green 155 and red 188, as 700 wraps at 256. Tests that
// need another pixel format overwrite the format afterwards.
ImageInfo Indexed(std::uint32_t width, std::uint32_t height, bool indexIsDepth = true)
{
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.format = PixelFormat::Indexed8;
    info.colours = 256;
    info.indexIsDepth = indexIsDepth;
    for (std::uint32_t i = 0; i < 256; ++i) {
        info.palette[4 * i] = static_cast<std::uint8_t>(i);
        info.palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        info.palette[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
    }
    return info;
}

// The reader and its pixels die on return while callers go on reading rows of the result, so the
// returned pattern must not depend on the reader's memory.
PatternImage Pattern(ImageInfo info, Bytes pixels)
{
    RowsReader reader(std::move(info), std::move(pixels));
    return LoadPattern(reader);
}

// Each output row built on its own by the row builder: what the run must give.
Bytes ExpectedRows(const Bytes& depths, std::uint32_t width, std::uint32_t height, const PatternImage& pattern, int k)
{
    StereoRowBuilder builder(width, pattern.info.width, k);
    // An output row is one pattern width longer than the depth row: 300 depths over a pattern 64
    // wide give 364 pixels.
    const std::size_t outWidth = std::size_t{width} + pattern.info.width;
    Bytes all(outWidth * height);
    // The pattern repeats downwards by the remainder of the row number. With a pattern 13 rows
    // high, output row 96 takes pattern row 5.
    for (std::uint32_t row = 0; row < height; ++row)
        builder.Build(pattern.Row(row % pattern.info.height), depths.data() + std::size_t{width} * row,
                      all.data() + outWidth * row);
    return all;
}

Bytes Build(RowsReader& depth, const PatternImage& pattern, StereogramOptions options, RowOrder order,
          RecordingProgress* observer = nullptr)
{
    RecordingWriter writer(DescribeResult(depth.info(), pattern), order);
    RecordingProgress own;
    RunStereogram(depth, pattern, options, writer, observer ? *observer : own);
    EXPECT_TRUE(writer.finished);
    return writer.Picture();
}

// Rows land where they belong whatever order the writer takes, however many
// threads build them, and whether the depth image can be read in any order
// or only from the top (then read whole for a bottom-up writer).
TEST(RunStereogram, EveryOrderAndThreadCountGivesTheSameRows)
{
    std::mt19937 random(7);
    // The sizes cover a single pixel, a pattern taller than the picture, pictures that end
    // part-way through a pattern repeat, one large enough to give several threads work, and a
    // pattern wider than the depth image.
    const struct { std::uint32_t width, height, patternWidth, patternHeight; } sizes[] = {
        {1, 1, 1, 1}, {8, 3, 4, 5}, {300, 97, 64, 13}, {1500, 700, 128, 128}, {700, 400, 900, 3},
    };
    for (const auto& size : sizes) {
        const Bytes depths = Random(std::size_t{size.width} * size.height, random);
        const PatternImage pattern =
            Pattern(Indexed(size.patternWidth, size.patternHeight), Random(std::size_t{size.patternWidth} * size.patternHeight, random));
        const Bytes expected = ExpectedRows(depths, size.width, size.height, pattern, 7);
        for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp, RowOrder::Any}) {
            for (const bool randomAccess : {true, false}) {
                for (const unsigned threads : {1u, 2u, 3u}) {
                    RowsReader depth(Indexed(size.width, size.height), depths, randomAccess);
                    StereogramOptions options;
                    options.depthCoefficient = 7;
                    options.threads = threads;
                    RecordingProgress observer;
                    EXPECT_EQ(Build(depth, pattern, options, order, &observer), expected)
                        << size.width << "x" << size.height << " order " << static_cast<int>(order)
                        << " random access " << randomAccess << " threads " << threads;
                    // Progress is counted in rows: the total is announced once, and the advances
                    // add up to the height however the rows are shared among threads and whichever
                    // order the writer takes.
                    EXPECT_EQ(observer.maximumCalls, 1);
                    EXPECT_EQ(observer.maximum, size.height);
                    EXPECT_EQ(observer.advances, size.height);
                }
            }
        }
    }
}

// A 16-bit grey depth image builds the picture of its depths rounded to 8
// bits, in every order, on any number of threads: the rows the reader gives
// are twice as long as the depths they become.
TEST(RunStereogram, SixteenBitDepthsBuildAsTheirRoundedEightBits)
{
    std::mt19937 random(13);
    const std::uint32_t width = 301, height = 97;
    std::vector<std::uint16_t> samples(std::size_t{width} * height);
    for (auto& sample : samples)
        sample = static_cast<std::uint16_t>(random());
    Bytes pixels(2 * samples.size());
    // Copying the samples as memory leaves them in the machine's own byte order, which is thus the
    // order the run is given for 16-bit grey.
    std::memcpy(pixels.data(), samples.data(), pixels.size());
    Bytes rounded(samples.size());
    // Adding 32767, half the divisor rounded down, rounds to the nearest level. Sample 128 gives
    // 65407 / 65535 = 0, while 129 gives 65662 / 65535 = 1. The largest product, 65535 times 255,
    // fits easily in 32 bits.
    for (std::size_t i = 0; i < samples.size(); ++i)
        rounded[i] = static_cast<std::uint8_t>((samples[i] * 255u + 32767u) / 65535u);
    ImageInfo info = Indexed(width, height, false);
    info.format = PixelFormat::Grey16;
    const PatternImage pattern = Pattern(Indexed(64, 5), Random(64 * 5, random));
    const Bytes expected = ExpectedRows(rounded, width, height, pattern, 6);
    for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
        for (const bool randomAccess : {true, false}) {
            for (const unsigned threads : {1u, 2u}) {
                RowsReader depth(info, pixels, randomAccess);
                StereogramOptions options;
                options.depthCoefficient = 6;
                options.threads = threads;
                EXPECT_EQ(Build(depth, pattern, options, order), expected)
                    << "order " << static_cast<int>(order) << " random access " << randomAccess << " threads " << threads;
            }
        }
    }
}

// For any palette P and index picture I, the stereogram over the true-colour
// pattern P[I] is P applied to the stereogram over I.
TEST(RunStereogram, TrueColourMovesPixelsAsIndicesMove)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 40; ++trial) {
        const std::uint32_t width = std::uniform_int_distribution<std::uint32_t>(1, 900)(random);
        const std::uint32_t height = std::uniform_int_distribution<std::uint32_t>(1, 6)(random);
        // Every fourth trial keeps the pattern to at most 40 pixels, so that narrow patterns,
        // which repeat often and may be narrower than the largest shift, come up regularly.
        const std::uint32_t patternWidth = std::uniform_int_distribution<std::uint32_t>(1, trial % 4 == 0 ? 40 : 400)(random);
        const std::uint32_t patternHeight = std::uniform_int_distribution<std::uint32_t>(1, 4)(random);
        const int k = std::uniform_int_distribution<int>(kMinDepthCoefficient, kMaxDepthCoefficient)(random);
        const Bytes depths = Random(std::size_t{width} * height, random);
        const Bytes indices = Random(std::size_t{patternWidth} * patternHeight, random);
        const Bytes palette = Random(3 * 256, random);

        ImageInfo colourInfo;
        colourInfo.width = patternWidth;
        colourInfo.height = patternHeight;
        colourInfo.format = PixelFormat::Rgb24;
        Bytes colours;
        // The palette here is a flat run of three bytes a colour, so index 2 stands for bytes 6 to
        // 8. The same three bytes are used for the pattern and for the mapped result below, so
        // their channel order doesn't matter.
        for (const std::uint8_t index : indices)
            colours.insert(colours.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);

        StereogramOptions options;
        options.depthCoefficient = k;
        RowsReader depthA(Indexed(width, height), depths);
        const Bytes overIndices = Build(depthA, Pattern(Indexed(patternWidth, patternHeight), indices), options, RowOrder::Any);
        RowsReader depthB(Indexed(width, height), depths);
        const Bytes overColours = Build(depthB, Pattern(colourInfo, colours), options, RowOrder::Any);

        Bytes mapped;
        // The run over indices yields one byte a pixel; replacing each by its three palette bytes
        // gives the picture to compare. The palette stored by Indexed plays no part in this.
        for (const std::uint8_t index : overIndices)
            mapped.insert(mapped.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
        ASSERT_EQ(overColours, mapped) << "trial " << trial << ": " << width << " over " << patternWidth << ", k " << k;
    }
}

// What a pixel of the depth image means: an 8-bit bitmap's index, the
// luminance of another palette's colour, the luminance of a true colour;
// crossed eyes invert every depth.
TEST(DepthConverter, DepthOfEachKindOfPixel)
{
    ImageInfo eightBit = Indexed(3, 1, true);
    ImageInfo otherPalette = Indexed(3, 1, false);
    ImageInfo trueColour;
    trueColour.width = 3;
    trueColour.height = 1;
    trueColour.format = PixelFormat::Rgb24;
    const Bytes indices = {0, 100, 255};
    const Bytes rgb = {255, 255, 255, 255, 0, 0, 10, 20, 30};
    // Palette entry i is blue i, green 255 - i, red 7i mod 256.
    const auto lum = [](int i) { return Luminance(static_cast<std::uint32_t>((i * 7) % 256), static_cast<std::uint32_t>(255 - i), static_cast<std::uint32_t>(i)); };
    // The crossed cases are 255 less the plain depth: 100 becomes 155, 76 becomes 179 and 18
    // becomes 237. The members info and pixels are references, so the locals above must outlive
    // the table.
    const struct { const char* name; const ImageInfo& info; const Bytes& pixels; bool crossEyed; Bytes depths; } cases[] = {
        {"8-bit bitmap", eightBit, indices, false, {0, 100, 255}},
        {"8-bit bitmap, crossed", eightBit, indices, true, {255, 155, 0}},
        {"other palette", otherPalette, indices, false, {lum(0), lum(100), lum(255)}},
        {"true colour", trueColour, rgb, false, {255, 76, 18}},
        {"true colour, crossed", trueColour, rgb, true, {0, 179, 237}},
    };
    for (const auto& c : cases) {
        Bytes depths(3);
        // The count is in pixels, not bytes: 3 covers three bytes of indices but nine bytes of
        // true colour, and three depths come out in both cases.
        DepthConverter(c.info, c.crossEyed).Convert(c.pixels.data(), 3, depths.data());
        EXPECT_EQ(depths, c.depths) << c.name;
    }
}

TEST(LoadPattern, RefusesWhatCannotBeAPattern)
{
    ImageInfo zeroWide = Indexed(0, 4);
    RowsReader empty(zeroWide, {});
    try {
        LoadPattern(empty);
        FAIL() << "a pattern of width 0 was taken";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Division by zero");
    }

    ImageInfo shortTable = Indexed(4, 1);
    shortTable.colours = 16;
    RowsReader outside(shortTable, {0, 15, 16, 3});
    try {
        LoadPattern(outside);
        FAIL() << "an index without a colour was taken";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "rows: the pixel value 16 lies outside the colour table of 16 colours");
    }
    RowsReader inside(shortTable, {0, 15, 15, 3});
    EXPECT_EQ(LoadPattern(inside).info.width, 4u);
}

}  // namespace
}  // namespace quovist
