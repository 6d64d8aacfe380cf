// The format-independent run: rows reach the writer in the order it takes,
// on any number of threads, with the depths each kind of picture means; a
// true-colour pattern moves whole pixels exactly as indices move.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "message_of.h"
#include "error.h"
#include "progress.h"
#include "rows/row_simd.h"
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
    RowsReader(ImageInfo info, Bytes pixels, bool randomAccess = true)
        : ImageReader("rows"), pixels_(std::move(pixels)), randomAccess_(randomAccess)
    {
        info_ = std::move(info);
    }
    bool randomAccess() const override { return randomAccess_; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        if (failAt && *failAt >= first && *failAt - first < count)
            throw Error("rows: cut short at row " + std::to_string(*failAt));
        if (!randomAccess_) {
            EXPECT_EQ(first, next_) << "rows read out of order";
            next_ = first + count;
        }
        const std::size_t rowBytes = std::size_t{info_.width} * BytesPerPixel(info_.format);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (first + i) * rowBytes, rowBytes);
    }

    // A row that cannot be read, as in a file cut short.
    std::optional<std::uint32_t> failAt;

private:
    Bytes pixels_;
    bool randomAccess_;
    std::uint32_t next_ = 0;
};

// Keeps the rows it is given, and checks they come as its order says.
class RecordingWriter final : public ImageWriter {
public:
    RecordingWriter(const ResultInfo& result, RowOrder order)
        : rowBytes_(std::size_t{result.width} * BytesPerPixel(result.format)), order_(order),
          rows_(result.height), next_(order == RowOrder::BottomUp ? result.height : 0)
    {
    }
    RowOrder order() const override { return order_; }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t pitch) override
    {
        if (order_ == RowOrder::TopDown) {
            EXPECT_EQ(first, next_);
            next_ = first + count;
        }
        if (order_ == RowOrder::BottomUp) {
            EXPECT_EQ(first + count, next_);
            next_ = first;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * pitch;
            EXPECT_TRUE(rows_.at(first + i).empty()) << "row " << first + i << " written twice";
            rows_.at(first + i).assign(row, row + rowBytes_);
        }
    }
    void Finish() override { finished = true; }

    // A row as written, empty when it was not.
    const Bytes& Row(std::uint32_t row) const { return rows_.at(row); }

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

Bytes Random(std::size_t count, std::mt19937& random, int highest = 255)
{
    std::uniform_int_distribution<int> byte(0, highest);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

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

PatternImage Pattern(ImageInfo info, Bytes pixels)
{
    RowsReader reader(std::move(info), std::move(pixels));
    return LoadPattern(reader);
}

// Each output row built on its own by the row builder: what the run must give.
Bytes ExpectedRows(const Bytes& depths, std::uint32_t width, std::uint32_t height, const PatternImage& pattern, int k)
{
    StereoRowBuilder builder(width, pattern.info.width, k);
    const std::size_t outWidth = std::size_t{width} + pattern.info.width;
    Bytes all(outWidth * height);
    for (std::uint32_t row = 0; row < height; ++row)
        builder.Build(pattern.Row(row % pattern.info.height), depths.data() + std::size_t{width} * row,
                      all.data() + outWidth * row);
    return all;
}

Bytes Build(RowsReader& depth, const PatternImage& pattern, StereogramOptions options, RowOrder order,
          RecordingProgress* observer = nullptr)
{
    RecordingWriter writer(DescribeResult(depth.info(), pattern, options), order);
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
    std::memcpy(pixels.data(), samples.data(), pixels.size());
    Bytes rounded(samples.size());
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
        for (const std::uint8_t index : indices)
            colours.insert(colours.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);

        StereogramOptions options;
        options.depthCoefficient = k;
        RowsReader depthA(Indexed(width, height), depths);
        const Bytes overIndices = Build(depthA, Pattern(Indexed(patternWidth, patternHeight), indices), options, RowOrder::Any);
        Bytes mapped;
        for (const std::uint8_t index : overIndices)
            mapped.insert(mapped.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
        // Colours move as words, with and without the vector passes.
        for (const bool vectors : {true, false}) {
            UseWideVectors(vectors);
            RowsReader depthB(Indexed(width, height), depths);
            const Bytes overColours = Build(depthB, Pattern(colourInfo, colours), options, RowOrder::Any);
            UseWideVectors(true);
            ASSERT_EQ(overColours, mapped) << "trial " << trial << ": " << width << " over " << patternWidth << ", k " << k
                                           << (vectors ? "" : ", plainly");
        }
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
    const struct { const char* name; const ImageInfo& info; const Bytes& pixels; bool crossEyed; Bytes depths; } cases[] = {
        {"8-bit bitmap", eightBit, indices, false, {0, 100, 255}},
        {"8-bit bitmap, crossed", eightBit, indices, true, {255, 155, 0}},
        {"other palette", otherPalette, indices, false, {lum(0), lum(100), lum(255)}},
        {"true colour", trueColour, rgb, false, {255, 76, 18}},
        {"true colour, crossed", trueColour, rgb, true, {0, 179, 237}},
    };
    for (const auto& c : cases) {
        Bytes depths(3);
        DepthConverter(c.info, c.crossEyed).Convert(c.pixels.data(), 3, depths.data());
        EXPECT_EQ(depths, c.depths) << c.name;
    }
}

// A picture no pixels wide has rows of no bytes, whose pixels may be null
// (the data of a vector of none): every kind of pixel converts nothing and
// writes nothing, not even a copy of no bytes, which the undefined-behaviour
// checks refuse from null.
TEST(DepthConverter, RowsOfNoPixels)
{
    for (const PixelFormat format :
         {PixelFormat::Indexed8, PixelFormat::Grey16, PixelFormat::Rgb24, PixelFormat::Rgb48}) {
        for (const bool crossEyed : {false, true}) {
            ImageInfo info = Indexed(0, 1, true);
            info.format = format;
            const DepthConverter converter(info, crossEyed);
            Bytes depths(4, 0xEE);
            std::vector<std::uint16_t> fullDepths(4, 0xEEEE);
            converter.Convert(nullptr, 0, depths.data());
            converter.ConvertFull(nullptr, 0, fullDepths.data());
            EXPECT_EQ(depths, Bytes(4, 0xEE)) << static_cast<int>(format) << (crossEyed ? ", crossed" : "");
            EXPECT_EQ(fullDepths, std::vector<std::uint16_t>(4, 0xEEEE)) << static_cast<int>(format);
        }
    }
}

// Every 24-bit colour's depth is its luminance, rounded to the nearest, in
// rows of every length around the vector blocks (with and without vectors).
TEST(DepthConverter, EveryTrueColourGivesItsLuminance)
{
    constexpr std::uint32_t kColours = 1u << 24;
    Bytes rgb(3 * std::size_t{kColours});
    Bytes expected(kColours);
    for (std::uint32_t c = 0; c < kColours; ++c) {
        const std::uint32_t red = c >> 16, green = (c >> 8) & 255, blue = c & 255;
        rgb[3 * c] = static_cast<std::uint8_t>(red);
        rgb[3 * c + 1] = static_cast<std::uint8_t>(green);
        rgb[3 * c + 2] = static_cast<std::uint8_t>(blue);
        // 0.299 red + 0.587 green + 0.114 blue, halves rounded up.
        expected[c] = static_cast<std::uint8_t>((2 * (299 * red + 587 * green + 114 * blue) + 1000) / 2000);
    }
    ImageInfo info;
    info.format = PixelFormat::Rgb24;
    for (const bool vectors : {true, false}) {
        UseWideVectors(vectors);
        for (const bool crossEyed : {false, true}) {
            info.width = 4096;
            info.height = kColours / 4096;
            const DepthConverter converter(info, crossEyed);
            Bytes depths(kColours);
            for (std::uint32_t row = 0; row < info.height; ++row)
                converter.Convert(rgb.data() + 3 * std::size_t{row} * 4096, 4096, depths.data() + std::size_t{row} * 4096);
            for (std::uint32_t c = 0; c < kColours; ++c)
                if (depths[c] != (crossEyed ? 255 - expected[c] : expected[c])) {
                    ADD_FAILURE() << "colour " << std::hex << c << (crossEyed ? ", crossed" : "") << (vectors ? "" : ", plainly")
                                  << ": " << std::dec << int{depths[c]};
                    break;
                }
            // Short rows: the tail beside the vector blocks.
            for (const std::uint32_t width : {1u, 15u, 16u, 17u, 31u, 33u}) {
                Bytes row(width);
                DepthConverter(info, crossEyed).Convert(rgb.data() + 3 * 777777, width, row.data());
                for (std::uint32_t x = 0; x < width; ++x)
                    EXPECT_EQ(row[x], crossEyed ? 255 - expected[777777 + x] : expected[777777 + x]) << width << " at " << x;
            }
        }
    }
    UseWideVectors(true);
}

// ---------------------------------------------------------------------------
// Fine rows: sub-pixel shifts (oversampling) and a depth range.

// The expected picture of depths 0 .. max over an indexed pattern, following
// the description: sub-column centres, depths interpolated between column
// centres, shift floor(depth N S / max) sub-pixels, the scaled row rules,
// pattern pixels as N sub-pixels, every N averaged and rounded.
Bytes ExpectedFine(const std::vector<std::uint32_t>& depths, std::uint32_t width, std::uint32_t height,
                   std::uint32_t max, const PatternImage& pattern, std::uint32_t n, std::uint32_t largest)
{
    const std::uint32_t wb = pattern.info.width;
    const std::int64_t twoN = 2 * std::int64_t{n};
    Bytes all;
    StereoRowBuilder builder = StereoRowBuilder::Scaled(width, wb, n);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t* d = depths.data() + std::size_t{width} * row;
        std::vector<std::uint32_t> shifts(std::size_t{width} * n);
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t k = 0; k < n; ++k) {
                // The centre of sub-column k, in column-centre units of 1 / 2N.
                const std::int64_t u = twoN * x + 2 * k + 1 - n;
                const std::int64_t i0 = u >= 0 ? u / twoN : -1;
                const std::int64_t f = u - i0 * twoN;
                const auto at = [&](std::int64_t i) { return std::int64_t{d[std::clamp<std::int64_t>(i, 0, width - 1)]}; };
                const std::int64_t depthTimes2N = at(i0) * (twoN - f) + at(i0 + 1) * f;
                shifts[std::size_t{x} * n + k] = static_cast<std::uint32_t>(depthTimes2N * n * largest / (std::int64_t{max} * twoN));
            }
        std::vector<std::uint32_t> columns(std::size_t{width + wb} * n);
        builder.BuildPositions(shifts.data(), columns.data());
        const std::uint8_t* pixels = pattern.Row(row % pattern.info.height);
        const bool trueColour = pattern.info.format == PixelFormat::Rgb24;
        for (std::uint32_t j = 0; j < width + wb; ++j)
            for (int c = 0; c < 3; ++c) {
                std::uint32_t sum = 0;
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::size_t column = columns[std::size_t{j} * n + k] / n;
                    // The palette holds blue, green, red.
                    sum += trueColour ? pixels[3 * column + static_cast<std::size_t>(c)]
                                      : pattern.info.palette[4 * std::size_t{pixels[column]} + static_cast<std::size_t>(2 - c)];
                }
                all.push_back(static_cast<std::uint8_t>((sum + n / 2) / n));
            }
    }
    return all;
}

// 8- and 16-bit depths, oversampled and over a depth range, with its
// largest shift below and beyond the pattern width, over indices and true
// colour, in every writer order, on one to three threads, with the vector
// paths and without.
TEST(RunStereogram, FineRowsAsDescribed)
{
    std::mt19937 random(17);
    const struct { const char* name; bool sixteen; int oversample, depthRange, k; std::uint32_t width, patternWidth; bool trueColour = false; } cases[] = {
        {"8-bit, 4 times", false, 4, 0, 6, 300, 64},
        {"16-bit, 4 times", true, 4, 0, 6, 300, 64},
        {"16-bit, 3 times, k 9", true, 3, 0, 9, 131, 40},
        {"16-bit, 8 times, 50%", true, 8, 50, 6, 200, 48},
        {"8-bit, twice, 90% of a narrow pattern", false, 2, 90, 6, 97, 5},
        {"8-bit, 4 times, true colour", false, 4, 0, 6, 300, 64, true},
        {"16-bit, twice, true colour", true, 2, 0, 6, 203, 51, true},
        {"16-bit, 8 times, true colour", true, 8, 0, 7, 150, 30, true},
        {"8-bit, 5 times, true colour", false, 5, 0, 6, 150, 30, true},
    };
    for (const auto& c : cases) {
        const std::uint32_t height = 13;
        const std::uint32_t max = c.sixteen ? 65535 : 255;
        std::vector<std::uint32_t> depths(std::size_t{c.width} * height);
        // Smooth slopes with steps and a flat stretch, as depth maps are.
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                depths[std::size_t{y} * c.width + x] = x < c.width / 5 ? 0
                    : static_cast<std::uint32_t>((std::uint64_t{x} * max / c.width + y * 977u + (x % 37 == 0 ? random() % max : 0)) % (max + 1));
        Bytes pixels;
        ImageInfo info = Indexed(c.width, height, true);
        if (c.sixteen) {
            info.format = PixelFormat::Grey16;
            for (const std::uint32_t d : depths) {
                const auto v = static_cast<std::uint16_t>(d);
                pixels.insert(pixels.end(), reinterpret_cast<const std::uint8_t*>(&v), reinterpret_cast<const std::uint8_t*>(&v) + 2);
            }
        } else {
            pixels.assign(depths.begin(), depths.end());
        }
        ImageInfo patternInfo = Indexed(c.patternWidth, 7);
        if (c.trueColour)
            patternInfo.format = PixelFormat::Rgb24;
        const PatternImage pattern =
            Pattern(patternInfo, Random(std::size_t{c.patternWidth} * 7 * (c.trueColour ? 3 : 1), random));
        const std::uint32_t largest = c.depthRange ? c.patternWidth * static_cast<std::uint32_t>(c.depthRange) / 100 : 255u / static_cast<std::uint32_t>(c.k);
        const Bytes expected = ExpectedFine(depths, c.width, height, max, pattern, static_cast<std::uint32_t>(c.oversample), largest);
        StereogramOptions options;
        options.depthCoefficient = c.k;
        options.oversample = c.oversample;
        options.depthRange = c.depthRange;
        const ResultInfo result = DescribeResult(info, pattern, options);
        EXPECT_EQ(result.format, PixelFormat::Rgb24) << c.name;
        EXPECT_FALSE(result.grey) << c.name;
        for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
            for (const bool randomAccess : {true, false}) {
                for (const unsigned threads : {1u, 3u}) {
                    RowsReader depth(info, pixels, randomAccess);
                    options.threads = threads;
                    ASSERT_EQ(Build(depth, pattern, options, order), expected)
                        << c.name << ", order " << static_cast<int>(order) << ", random access " << randomAccess
                        << ", threads " << threads;
                }
            }
        }
        UseWideVectors(false);
        RowsReader depth(info, pixels);
        const Bytes plain = Build(depth, pattern, options, RowOrder::TopDown);
        UseWideVectors(true);
        ASSERT_EQ(plain, expected) << c.name << ", without the vector paths";
    }
}

// A depth range alone keeps whole pixels and the pattern's indices: the
// shift of d is floor(d S / max), S a share of the pattern width, here
// wider than one byte holds.
TEST(RunStereogram, DepthRangeAloneKeepsIndices)
{
    std::mt19937 random(19);
    const std::uint32_t width = 1200, height = 3, wb = 400;
    Bytes depths(std::size_t{width} * height);
    for (std::size_t i = 0; i < depths.size(); ++i)
        depths[i] = static_cast<std::uint8_t>(i % width < 500 ? 0 : i % width < 900 ? 255 : 128);
    const PatternImage pattern = Pattern(Indexed(wb, 2), Random(wb * 2, random));
    StereogramOptions options;
    options.depthRange = 80;  // 320 pixels
    RowsReader depth(Indexed(width, height), depths);
    EXPECT_EQ(DescribeResult(depth.info(), pattern, options).format, PixelFormat::Indexed8);
    const Bytes built = Build(depth, pattern, options, RowOrder::TopDown);
    StereoRowBuilder builder = StereoRowBuilder::Scaled(width, wb, 1);
    Bytes expected;
    for (std::uint32_t row = 0; row < height; ++row) {
        std::vector<std::uint32_t> shifts(width);
        for (std::uint32_t x = 0; x < width; ++x)
            shifts[x] = depths[std::size_t{row} * width + x] * 320u / 255u;
        std::vector<std::uint32_t> columns(width + wb);
        builder.BuildPositions(shifts.data(), columns.data());
        for (const std::uint32_t column : columns)
            expected.push_back(pattern.Row(row % 2)[column]);
    }
    EXPECT_EQ(built, expected);
}

// Over a flat depth map, oversampling gives the plain picture's dots in
// their colours, and the first column of each pixel's sub-pixels never
// mixes with its neighbour's.
TEST(RunStereogram, OversampledFlatDepthsGiveThePlainDots)
{
    std::mt19937 random(23);
    for (const std::uint32_t wb : {7u, 128u}) {
        const std::uint32_t width = 100, height = 4;
        const PatternImage pattern = Pattern(Indexed(wb, 3), Random(std::size_t{wb} * 3, random));
        const Bytes flat(std::size_t{width} * height, 0);
        RowsReader plainDepth(Indexed(width, height), flat);
        const Bytes plain = Build(plainDepth, pattern, {}, RowOrder::TopDown);
        for (const int n : {2, 5, 8}) {
            StereogramOptions options;
            options.oversample = n;
            RowsReader depth(Indexed(width, height), flat);
            const Bytes fine = Build(depth, pattern, options, RowOrder::TopDown);
            ASSERT_EQ(fine.size(), plain.size() * 3);
            for (std::size_t i = 0; i < plain.size(); ++i) {
                const std::uint8_t* entry = pattern.info.palette.data() + 4 * std::size_t{plain[i]};
                ASSERT_EQ(fine[3 * i], entry[2]) << "Wb " << wb << " n " << n << " pixel " << i;
                ASSERT_EQ(fine[3 * i + 1], entry[1]);
                ASSERT_EQ(fine[3 * i + 2], entry[0]);
            }
        }
    }
}

// Inverting reads max - d: for 8-bit depths the crossed-eyes picture, for
// 16-bit ones the picture of the inverted image, at both precisions; with
// crossed eyes the two cancel.
TEST(RunStereogram, InvertReadsMaxLessTheDepth)
{
    std::mt19937 random(29);
    const std::uint32_t width = 211, height = 9;
    const PatternImage pattern = Pattern(Indexed(50, 4), Random(200, random));
    const Bytes eight = Random(std::size_t{width} * height, random);
    std::vector<std::uint16_t> sixteen(std::size_t{width} * height), inverted(sixteen.size());
    for (std::size_t i = 0; i < sixteen.size(); ++i) {
        sixteen[i] = static_cast<std::uint16_t>(random());
        inverted[i] = static_cast<std::uint16_t>(65535 - sixteen[i]);
    }
    const auto bytesOf = [](const std::vector<std::uint16_t>& v) {
        Bytes b(2 * v.size());
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    ImageInfo grey16 = Indexed(width, height, false);
    grey16.format = PixelFormat::Grey16;
    const auto build = [&](const ImageInfo& info, const Bytes& pixels, bool invert, bool crossEyed, int oversample) {
        RowsReader depth(info, pixels);
        StereogramOptions options;
        options.invert = invert;
        options.crossEyed = crossEyed;
        options.oversample = oversample;
        return Build(depth, pattern, options, RowOrder::Any);
    };
    for (const int n : {1, 3}) {
        SCOPED_TRACE("oversample " + std::to_string(n));
        const ImageInfo eightBit = Indexed(width, height, true);
        EXPECT_EQ(build(eightBit, eight, true, false, n), build(eightBit, eight, false, true, n));
        EXPECT_EQ(build(eightBit, eight, true, true, n), build(eightBit, eight, false, false, n));
        EXPECT_NE(build(eightBit, eight, true, false, n), build(eightBit, eight, false, false, n));
        EXPECT_EQ(build(grey16, bytesOf(sixteen), true, false, n), build(grey16, bytesOf(inverted), false, false, n));
        EXPECT_EQ(build(grey16, bytesOf(sixteen), true, true, n), build(grey16, bytesOf(sixteen), false, false, n));
    }
}

TEST(RunStereogram, RefusesOptionsOutOfRange)
{
    const PatternImage pattern = Pattern(Indexed(4, 1), {1, 2, 3, 4});
    const struct { int oversample, depthRange; bool valid; } cases[] = {
        {1, 0, true}, {8, 90, true}, {1, 1, true}, {0, 0, false}, {9, 0, false}, {1, -1, false}, {1, 91, false},
    };
    for (const auto& c : cases) {
        StereogramOptions options;
        options.oversample = c.oversample;
        options.depthRange = c.depthRange;
        EXPECT_EQ(CheckOptions(options).empty(), c.valid) << c.oversample << " " << c.depthRange;
        RowsReader depth(Indexed(8, 2), Bytes(16, 9));
        if (c.valid)
            EXPECT_NO_THROW(Build(depth, pattern, options, RowOrder::Any));
        else
            EXPECT_THROW(Build(depth, pattern, options, RowOrder::Any), std::invalid_argument);
    }
}

// Between the run and a recording writer: slow, or failing as a full disk
// does once `rowsBeforeFailure` rows are in; and checking that every call
// comes from the thread that called the run.
class TroubledWriter final : public ImageWriter {
public:
    TroubledWriter(ImageWriter& inner, std::chrono::microseconds pause, std::optional<std::uint32_t> rowsBeforeFailure)
        : inner_(inner), pause_(pause), rowsBeforeFailure_(rowsBeforeFailure)
    {
    }
    RowOrder order() const override { return inner_.order(); }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t pitch) override
    {
        EXPECT_EQ(std::this_thread::get_id(), caller_) << "rows written from another thread";
        std::this_thread::sleep_for(pause_);
        if (rowsBeforeFailure_ && written + count > *rowsBeforeFailure_)
            throw Error(messages::kStreamWriteError, "out.bmp: cannot write file: No space left on device");
        inner_.WriteRows(first, count, rows, pitch);
        written += count;
    }
    void Finish() override { inner_.Finish(); }

    std::uint32_t written = 0;

private:
    ImageWriter& inner_;
    std::chrono::microseconds pause_;
    std::optional<std::uint32_t> rowsBeforeFailure_;
    std::thread::id caller_ = std::this_thread::get_id();
};

// Counts the rows from the thread that called the run, and stops the run by
// throwing at the row `stopAt`, as a window being closed may.
class StoppingProgress final : public RunProgress {
public:
    explicit StoppingProgress(std::optional<std::uint64_t> stopAt = std::nullopt) : stopAt_(stopAt) {}
    void SetProgressMaximum(std::uint32_t rows) override
    {
        EXPECT_EQ(std::this_thread::get_id(), caller_);
        maximum = rows;
    }
    void AdvanceProgress() override
    {
        EXPECT_EQ(std::this_thread::get_id(), caller_) << "progress from another thread";
        ++advances;
        if (stopAt_ && advances == *stopAt_)
            throw Error("Stopped");
    }
    std::uint32_t maximum = 0;
    std::uint64_t advances = 0;

private:
    std::optional<std::uint64_t> stopAt_;
    std::thread::id caller_ = std::this_thread::get_id();
};

// What holds of every run that ended early: the rows that reached the writer
// are the right ones, each once (the recording writer checks), and the
// picture was not finished.
void ExpectRightRowsSoFar(const RecordingWriter& writer, const Bytes& expected, std::uint32_t height,
                          std::size_t rowBytes, const std::string& where)
{
    EXPECT_FALSE(writer.finished) << where;
    for (std::uint32_t row = 0; row < height; ++row) {
        if (!writer.Row(row).empty()) {
            EXPECT_EQ(writer.Row(row), Bytes(expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * row),
                                             expected.begin() + static_cast<std::ptrdiff_t>(rowBytes * (row + 1))))
                << where << ", row " << row;
        }
    }
}

// A slow writer still gets every row once, in its order, on any number of
// threads, and the progress counts each; a writer that fails (a full disk)
// ends the run with its error, wherever it fails, and nothing is written
// after it.
TEST(RunStereogram, SlowOrFailingWriterOnAnyNumberOfThreads)
{
    std::mt19937 random(11);
    constexpr std::uint32_t kWidth = 300, kHeight = 97;
    const Bytes depths = Random(std::size_t{kWidth} * kHeight, random);
    const PatternImage pattern = Pattern(Indexed(64, 13), Random(64 * 13, random));
    const Bytes expected = ExpectedRows(depths, kWidth, kHeight, pattern, 7);
    const std::size_t rowBytes = kWidth + 64;
    const std::optional<std::uint32_t> failures[] = {std::nullopt, 0u, 40u, kHeight - 1};
    for (const unsigned threads : {1u, 2u, 3u, 4u}) {
        for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
            for (const auto failure : failures) {
                for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
                    RowsReader depth(Indexed(kWidth, kHeight), depths);
                    StereogramOptions options;
                    options.depthCoefficient = 7;
                    options.threads = threads;
                    RecordingWriter recording(DescribeResult(depth.info(), pattern, options), order);
                    TroubledWriter writer(recording, pause, failure);
                    StoppingProgress progress;
                    const std::string message =
                        testing::MessageOf([&] { RunStereogram(depth, pattern, options, writer, progress); });
                    const std::string where = std::to_string(threads) + " threads, order " +
                                              std::to_string(static_cast<int>(order)) + ", failing after " +
                                              (failure ? std::to_string(*failure) : "none") + ", pause " +
                                              std::to_string(pause.count());
                    EXPECT_EQ(progress.maximum, kHeight) << where;
                    EXPECT_EQ(progress.advances, writer.written) << where << ": progress counts the rows written";
                    if (!failure) {
                        EXPECT_EQ(message, "(no error)") << where;
                        EXPECT_EQ(recording.Picture(), expected) << where;
                        EXPECT_EQ(writer.written, kHeight) << where;
                        EXPECT_TRUE(recording.finished) << where;
                        continue;
                    }
                    EXPECT_EQ(message, messages::kStreamWriteError) << where;
                    EXPECT_LE(writer.written, *failure) << where;
                    ExpectRightRowsSoFar(recording, expected, kHeight, rowBytes, where);
                }
            }
        }
    }
}

// A depth image found bad midway (a file cut short) ends the run with the
// reader's error on any number of threads; the rows before it are written
// as they should be, none at or after it, and no row is read past it. Rows
// that go out from the bottom come before it from the bottom; from a depth
// image read only from the top, none is written, as every depth is read
// before the first row is built.
TEST(RunStereogram, ADepthRowThatCannotBeReadEndsTheRun)
{
    std::mt19937 random(12);
    constexpr std::uint32_t kWidth = 200, kHeight = 120;
    const Bytes depths = Random(std::size_t{kWidth} * kHeight, random);
    const PatternImage pattern = Pattern(Indexed(50, 9), Random(50 * 9, random));
    const Bytes expected = ExpectedRows(depths, kWidth, kHeight, pattern, 7);
    for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
        for (const unsigned threads : {1u, 2u, 4u}) {
            for (const std::uint32_t bad : {0u, 61u, kHeight - 1}) {
                for (const bool randomAccess : {true, false}) {
                    RowsReader depth(Indexed(kWidth, kHeight), depths, randomAccess);
                    depth.failAt = bad;
                    StereogramOptions options;
                    options.depthCoefficient = 7;
                    options.threads = threads;
                    RecordingWriter recording(DescribeResult(depth.info(), pattern, options), order);
                    StoppingProgress progress;
                    const std::string where = std::string(order == RowOrder::TopDown ? "top-down" : "bottom-up") +
                                              ", " + std::to_string(threads) + " threads, bad row " +
                                              std::to_string(bad) + ", random access " + std::to_string(randomAccess);
                    EXPECT_EQ(testing::MessageOf([&] { RunStereogram(depth, pattern, options, recording, progress); }),
                              "rows: cut short at row " + std::to_string(bad))
                        << where;
                    ExpectRightRowsSoFar(recording, expected, kHeight, kWidth + 50, where);
                    const bool held = order == RowOrder::BottomUp && !randomAccess;
                    std::uint32_t written = 0;
                    for (std::uint32_t row = 0; row < kHeight; ++row) {
                        if (recording.Row(row).empty())
                            continue;
                        if (held)
                            ADD_FAILURE() << where << ": row " << row << " written before every depth was read";
                        else if (order == RowOrder::TopDown)
                            EXPECT_LT(row, bad) << where << ": a row at or after the bad one written";
                        else
                            EXPECT_GT(row, bad) << where << ": a row at or above the bad one written";
                        ++written;
                    }
                    EXPECT_EQ(progress.advances, written) << where;
                }
            }
        }
    }
}

// Whoever follows the run may stop it by throwing from the progress, as the
// window's gauge may: the run ends there, on any number of threads, with
// that error, and the picture is not finished.
TEST(RunStereogram, ProgressThatThrowsStopsTheRun)
{
    std::mt19937 random(13);
    constexpr std::uint32_t kWidth = 300, kHeight = 97;
    const Bytes depths = Random(std::size_t{kWidth} * kHeight, random);
    const PatternImage pattern = Pattern(Indexed(64, 13), Random(64 * 13, random));
    const Bytes expected = ExpectedRows(depths, kWidth, kHeight, pattern, 7);
    for (const unsigned threads : {1u, 2u, 3u, 4u}) {
        for (const std::uint64_t stopAt : {1u, 50u, 97u}) {
            RowsReader depth(Indexed(kWidth, kHeight), depths);
            StereogramOptions options;
            options.depthCoefficient = 7;
            options.threads = threads;
            RecordingWriter recording(DescribeResult(depth.info(), pattern, options), RowOrder::BottomUp);
            StoppingProgress progress(stopAt);
            const std::string where = std::to_string(threads) + " threads, stopped at " + std::to_string(stopAt);
            EXPECT_EQ(testing::MessageOf([&] { RunStereogram(depth, pattern, options, recording, progress); }), "Stopped")
                << where;
            EXPECT_EQ(progress.advances, stopAt) << where;
            ExpectRightRowsSoFar(recording, expected, kHeight, kWidth + 64, where);
        }
    }
}

TEST(LoadPattern, RefusesWhatCannotBeAPattern)
{
    ImageInfo zeroWide = Indexed(0, 4);
    RowsReader empty(zeroWide, {});
    EXPECT_EQ(testing::MessageOf([&] { LoadPattern(empty); }), "Division by zero") << "a pattern of width 0";

    ImageInfo shortTable = Indexed(4, 1);
    shortTable.colours = 16;
    RowsReader outside(shortTable, {0, 15, 16, 3});
    EXPECT_EQ(testing::MessageOf([&] { LoadPattern(outside); }),
              "rows: the pixel value 16 lies outside the colour table of 16 colours")
        << "an index without a colour";
    RowsReader inside(shortTable, {0, 15, 15, 3});
    EXPECT_EQ(LoadPattern(inside).info.width, 4u);
}

}  // namespace
}  // namespace quovist
