// Row synthesis: the worked rows, the tile count, a comparison of the
// builder (which does not make the copies one by one) with a plain
// transcription of the copy rules on many random rows, rows built as
// background columns, builders on several threads, and oversampled rows
// against their description written out plainly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "formats/image.h"
#include "depth_coefficient.h"
#include "rows/chained_row.h"
#include "rows/fine_row.h"
#include "rows/row_simd.h"
#include "rows/stereo_row.h"

namespace quovist {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tile count by its meaning: the smallest even count of background
// widths that spans twice the source width.
std::uint32_t SmallestEvenSpan(std::uint32_t sourceWidth, std::uint32_t backgroundWidth)
{
    std::uint32_t tiles = 0;
    while (std::uint64_t{tiles} * backgroundWidth < 2 * std::uint64_t{sourceWidth})
        tiles += 2;
    return tiles;
}

// Every copy made, in the order given, with the continued tiling where the
// output window runs past the buffer.
Bytes ReferenceRow(const Bytes& background, const Bytes& depth, int k)
{
    const std::int64_t wb = static_cast<std::int64_t>(background.size());
    const std::int64_t ws = static_cast<std::int64_t>(depth.size());
    const std::int64_t g = SmallestEvenSpan(static_cast<std::uint32_t>(ws), static_cast<std::uint32_t>(wb));
    const std::int64_t length = g * wb;
    const std::int64_t c = length / 4;
    const std::int64_t m = g / 2;
    Bytes r(static_cast<std::size_t>(length));
    for (std::int64_t j = 0; j < g; ++j)
        for (std::int64_t x = 0; x < wb; ++x)
            r[static_cast<std::size_t>(j * wb + x)] = background[static_cast<std::size_t>(x)];
    for (std::int64_t x = ws / 2; x < ws; ++x) {
        const std::int64_t s = depth[static_cast<std::size_t>(x)] / k, h = s / 2, a = s - h;
        for (std::int64_t t = 0; t < m; ++t) {
            const std::int64_t src = c + (t + 1) * wb + x + a;
            if (src < length)
                r[static_cast<std::size_t>(src - s)] = r[static_cast<std::size_t>(src)];
        }
    }
    for (std::int64_t x = ws / 2 - 1; x >= 0; --x) {
        const std::int64_t s = depth[static_cast<std::size_t>(x)] / k, h = s / 2, a = s - h;
        for (std::int64_t n = m; n >= 0; --n) {
            const std::int64_t src = c + x - n * wb - a;
            if (src >= 0)
                r[static_cast<std::size_t>(src + s)] = r[static_cast<std::size_t>(src)];
        }
    }
    Bytes out(static_cast<std::size_t>(ws + wb));
    for (std::int64_t j = 0; j < ws + wb; ++j) {
        const std::int64_t p = c + j;
        out[static_cast<std::size_t>(j)] = p < length ? r[static_cast<std::size_t>(p)]
                                                      : background[static_cast<std::size_t>(p % wb)];
    }
    return out;
}

Bytes Build(const Bytes& background, const Bytes& depth, int k)
{
    StereoRowBuilder builder(static_cast<std::uint32_t>(depth.size()),
                             static_cast<std::uint32_t>(background.size()), k);
    Bytes out(depth.size() + background.size(), 0xCD);
    builder.Build(background, depth, out);
    return out;
}

Bytes Sequence(std::uint8_t first, std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(TileCount, IsTheSmallestEvenSpanOfTwiceTheSourceWidth)
{
    const struct { std::uint32_t source, background, tiles; } cases[] = {
        {0, 7, 0},       // nothing to span
        {8, 4, 4},       // q = 4, exact
        {10, 6, 4},      // q = 3, odd
        {300, 100, 6},   // q = 6, exact
        {250, 96, 6},    // q = 5, odd
        {250, 100, 6},   // q = 5, odd
        {260, 100, 6},   // q = 5, odd
        {310, 100, 8},   // q = 6 but 600 < 620
        {1, 4, 2},       // q = 0 and 0 < 2
        {200, 100, 4},
        {65535, 1, 131070},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TileCount(c.source, c.background), c.tiles) << c.source << " / " << c.background;
        EXPECT_EQ(TileCount(c.source, c.background), SmallestEvenSpan(c.source, c.background));
    }
}

TEST(BuildStereoRow, WorkedRows)
{
    const Bytes b4 = {1, 2, 3, 4};
    const struct {
        const char* name;
        Bytes background, depth;
        int k;
        Bytes expected;
    } cases[] = {
        {"flat", b4, Bytes(8, 0), 6, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
        {"all shifted by 2", b4, Bytes(8, 12), 6, {3, 2, 3, 2, 3, 2, 3, 2, 3, 4, 3, 4}},
        {"right half raised", b4, {0, 0, 0, 0, 12, 12, 12, 12}, 6, {1, 2, 3, 4, 1, 2, 3, 2, 3, 4, 3, 4}},
        {"left half raised", b4, {12, 12, 12, 12, 0, 0, 0, 0}, 6, {3, 2, 3, 2, 3, 2, 3, 4, 1, 2, 3, 4}},
        {"two columns of 10", Sequence(1, 6), {0, 0, 0, 60, 60, 0, 0, 0, 0, 0}, 6,
         {1, 2, 3, 4, 5, 6, 1, 2, 5, 6, 5, 6, 1, 2, 3, 4}},
        {"deepest with k 16", Sequence(10, 10), Concat({Bytes(5, 0), Bytes(5, 255), Bytes(10, 0)}), 16,
         {10, 11, 12, 13, 14, 10, 11, 17, 18, 19, 10, 11, 17, 18, 19,
          10, 11, 17, 18, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Build(c.background, c.depth, c.k), c.expected) << c.name;
        EXPECT_EQ(ReferenceRow(c.background, c.depth, c.k), c.expected) << c.name << " (reference)";
    }
}

TEST(BuildStereoRow, DepthsBelowTheCoefficientKeepTheTiledBackground)
{
    const Bytes background = Sequence(40, 7);
    for (const int k : {6, 11, 16}) {
        const Bytes depth(23, static_cast<std::uint8_t>(k - 1));
        const Bytes out = Build(background, depth, k);
        const std::size_t centre = TileCount(23, 7) * 7 / 4;
        for (std::size_t j = 0; j < out.size(); ++j)
            ASSERT_EQ(out[j], background[(centre + j) % 7]) << "k " << k << " column " << j;
    }
}

TEST(BuildStereoRow, WindowPastTheBufferContinuesTheTiling)
{
    // Sources no wider than the background but wider than half of it, and a
    // source of width 0, read past the working buffer.
    const Bytes background = Sequence(1, 10);
    const struct { std::size_t width; } cases[] = {{0}, {6}, {10}};
    for (const auto& c : cases) {
        const Bytes depth(c.width, 0);
        const Bytes out = Build(background, depth, 6);
        const std::size_t centre = TileCount(static_cast<std::uint32_t>(c.width), 10) * 10 / 4;
        for (std::size_t j = 0; j < out.size(); ++j)
            ASSERT_EQ(out[j], background[(centre + j) % 10]) << "width " << c.width << " column " << j;
    }
}

enum class Pattern { Zero, Uniform, Sparse, Runs, Deepest, Ramp, Walk };

Bytes MakeDepth(Pattern pattern, std::size_t width, std::mt19937& random)
{
    Bytes depth(width);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    int run = 0, value = 0;
    for (std::size_t x = 0; x < width; ++x) {
        switch (pattern) {
        case Pattern::Zero: depth[x] = 0; break;
        case Pattern::Uniform: depth[x] = static_cast<std::uint8_t>(byte(random)); break;
        case Pattern::Sparse: depth[x] = percent(random) < 10 ? static_cast<std::uint8_t>(byte(random)) : 0; break;
        case Pattern::Runs:
            if (run-- <= 0) {
                run = percent(random) % 40;
                value = percent(random) < 40 ? 0 : byte(random);
            }
            depth[x] = static_cast<std::uint8_t>(value);
            break;
        case Pattern::Deepest: depth[x] = 255; break;
        case Pattern::Ramp: depth[x] = static_cast<std::uint8_t>(x * 255 / (width ? width : 1)); break;
        case Pattern::Walk:
            // Up and down a few at a time, as smooth depth maps go: blocks of
            // columns whose shifts take a few neighbouring values, in either
            // direction, and now and then a jump.
            value = percent(random) < 2 ? byte(random) : std::clamp(value + percent(random) % 7 - 3, 0, 255);
            depth[x] = static_cast<std::uint8_t>(value);
            break;
        }
    }
    return depth;
}

// The builder leaves out copies whose bytes cannot reach the output; this
// compares it with every copy made, over backgrounds narrower and wider than
// the largest shift (42, or 255 for K 1), and sources narrower and wider than
// the background.
// With the processor's widest vectors, with AVX2 and SSE2 only (as where
// there is no AVX-512), and without vectors.
enum class Vectors { Plain, Avx2, Widest };

class SameAsMakingEveryCopy : public ::testing::TestWithParam<Vectors> {
protected:
    void SetUp() override
    {
        UseWideVectors(GetParam() != Vectors::Plain);
        if (GetParam() == Vectors::Widest && !WideVectorsUsed())
            GTEST_SKIP() << "this processor has no vectors beyond SSE2";
        if (GetParam() == Vectors::Avx2 && !LeaveOutAvx512())
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { UseWideVectors(true); }
};

TEST_P(SameAsMakingEveryCopy, OnRandomRows)
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    // 64 + 42 and 64 + 43: the narrowest backgrounds that take the vectors
    // with K 6 and the widest that do not.
    const std::uint32_t backgroundWidths[] = {1,  2,  3,  4,  5,   7,   16,  21,  41,  42,   43,
                                              44, 50, 64, 100, 105, 106, 128, 200, 300, 1000};
    const Pattern patterns[] = {Pattern::Zero, Pattern::Uniform, Pattern::Sparse, Pattern::Runs,
                                Pattern::Deepest, Pattern::Ramp, Pattern::Walk};
    for (const std::uint32_t wb : backgroundWidths) {
        const std::uint32_t sourceWidths[] = {0, 1, 2, 3, wb / 2, (wb + 1) / 2 + 1, wb - 1, wb, wb + 1,
                                              2 * wb, 5 * wb + 3, 9 * wb, 300, 777};
        for (const std::uint32_t ws : sourceWidths) {
            // K 1 gives shifts up to 255, beyond what the options allow.
            for (const int k : {1, 6, 9, 16}) {
                for (const Pattern pattern : patterns) {
                    Bytes background(wb);
                    for (auto& b : background)
                        b = static_cast<std::uint8_t>(byte(random));
                    const Bytes depth = MakeDepth(pattern, ws, random);
                    ASSERT_EQ(Build(background, depth, k), ReferenceRow(background, depth, k))
                        << "Wb " << wb << " Ws " << ws << " k " << k << " pattern "
                        << static_cast<int>(pattern);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BuildStereoRow, SameAsMakingEveryCopy,
                         ::testing::Values(Vectors::Plain, Vectors::Avx2, Vectors::Widest),
                         [](const ::testing::TestParamInfo<Vectors>& test) {
                             return test.param == Vectors::Plain ? "Plain" : test.param == Vectors::Avx2 ? "Avx2" : "WideVectors";
                         });

// 16-bit samples to bytes: every sample as Reduce16 rounds it, inverted or
// not, in place or not, from either alignment, with the vectors and without.
TEST(ReduceSamples, EverySampleAsReduce16RoundsIt)
{
    const std::size_t count = 65536 + 13;  // every sample, and a tail past the vectors
    for (const bool vectors : {true, false}) {
        UseWideVectors(vectors);
        for (const bool invert : {false, true}) {
            for (const std::size_t offset : {0u, 1u}) {
                for (const bool inPlace : {false, true}) {
                    std::vector<std::uint8_t> samples(offset + 2 * count);
                    for (std::size_t i = 0; i < count; ++i) {
                        const auto sample = static_cast<std::uint16_t>(i * 40503u);
                        std::memcpy(samples.data() + offset + 2 * i, &sample, 2);
                    }
                    const std::vector<std::uint8_t> original = samples;
                    std::vector<std::uint8_t> separate(count);
                    std::uint8_t* out = inPlace ? samples.data() + offset : separate.data();
                    ReduceSamples(samples.data() + offset, count, invert, out);
                    for (std::size_t i = 0; i < count; ++i) {
                        std::uint16_t sample;
                        std::memcpy(&sample, original.data() + offset + 2 * i, 2);
                        const std::uint8_t rounded = Reduce16(sample);
                        ASSERT_EQ(out[i], invert ? 255 - rounded : rounded)
                            << "sample " << sample << " vectors " << vectors << " invert " << invert << " offset "
                            << offset << " in place " << inPlace;
                    }
                }
            }
        }
    }
    UseWideVectors(true);
}

// Colours narrowed to their three low bytes at every length about the
// vector steps, from every alignment, with each set of vectors; nothing is
// written past the row.
TEST(NarrowColours, ThreeLowBytesOfEachAndNothingPastTheRow)
{
    std::vector<std::uint32_t> colours(200);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<std::uint32_t>(i * 2654435761u);
    for (const Vectors vectors : {Vectors::Plain, Vectors::Avx2, Vectors::Widest}) {
        UseWideVectors(vectors != Vectors::Plain);
        if (vectors == Vectors::Avx2 && !LeaveOutAvx512())
            continue;
        for (std::size_t first = 0; first < 3; ++first) {
            for (std::size_t count = 0; count + first <= colours.size(); ++count) {
                std::vector<std::uint8_t> out(3 * count + 8, 0xEE);
                NarrowColours(colours.data() + first, count, out.data());
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t colour = colours[first + i];
                    const std::uint8_t expected[3] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                                      static_cast<std::uint8_t>(colour >> 16)};
                    ASSERT_TRUE(std::equal(expected, expected + 3, out.begin() + 3 * static_cast<std::ptrdiff_t>(i)))
                        << "colour " << i << " of " << count << " from " << first << ", vectors " << static_cast<int>(vectors);
                }
                ASSERT_TRUE(std::all_of(out.begin() + 3 * static_cast<std::ptrdiff_t>(count), out.end(),
                                        [](std::uint8_t b) { return b == 0xEE; }))
                    << "written past " << count << " colours, vectors " << static_cast<int>(vectors);
            }
        }
    }
    UseWideVectors(true);
}

// Every byte over every divisor a depth coefficient may be, and past them,
// rounded down, in rows of every length up to past the widest vector steps,
// with each set of vectors; nothing is written past the row.
TEST(DivideBytes, EveryByteOverEveryDivisor)
{
    std::vector<std::uint8_t> bytes(256 + 13);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 151);  // every byte, in a shuffled order
    for (const Vectors vectors : {Vectors::Widest, Vectors::Avx2, Vectors::Plain}) {
        UseWideVectors(vectors != Vectors::Plain);
        if (vectors == Vectors::Avx2 && !LeaveOutAvx512())
            continue;
        for (std::uint32_t divisor = 1; divisor <= 300; ++divisor) {
            for (const std::size_t length : {bytes.size(), std::size_t{0}, std::size_t{15}, std::size_t{16},
                                             std::size_t{31}, std::size_t{33}, std::size_t{47}, std::size_t{63}}) {
                std::vector<std::uint32_t> out(length + 1, 12345);
                DivideBytes(bytes.data() + bytes.size() - length, length, divisor, out.data());
                for (std::size_t i = 0; i < length; ++i)
                    ASSERT_EQ(out[i], bytes[bytes.size() - length + i] / divisor)
                        << "place " << i << " of " << length << " over " << divisor << ", vectors "
                        << static_cast<int>(vectors);
                ASSERT_EQ(out[length], 12345u) << "past a row of " << length;
            }
        }
    }
    UseWideVectors(true);
}

// A background row of one colour is taken as it is, however deep the row.
TEST(BuildStereoRow, OneColourBackgroundsAsEveryCopyMakesThem)
{
    std::mt19937 random(77);
    for (const std::uint32_t wb : {1u, 2u, 5u, 42u, 43u}) {
        for (const std::uint32_t ws : {1u, 77u, 300u}) {
            for (const Pattern pattern : {Pattern::Uniform, Pattern::Deepest, Pattern::Runs}) {
                const Bytes background(wb, 200);
                const Bytes depth = MakeDepth(pattern, ws, random);
                ASSERT_EQ(Build(background, depth, 6), ReferenceRow(background, depth, 6))
                    << "Wb " << wb << " Ws " << ws << " pattern " << static_cast<int>(pattern);
            }
        }
    }
}

TEST(BuildStereoRow, RowsDoNotInfluenceEachOther)
{
    std::mt19937 random(99);
    const Bytes background = Sequence(3, 128);
    StereoRowBuilder builder(640, 128, 6);
    for (int row = 0; row < 20; ++row) {
        const Bytes depth = MakeDepth(row % 2 ? Pattern::Runs : Pattern::Uniform, 640, random);
        Bytes out(768);
        builder.Build(background, depth, out);
        ASSERT_EQ(out, ReferenceRow(background, depth, 6)) << "row " << row;
    }
}

// Built over background columns and then given each column's colour, a row
// is the row built over the colours: over backgrounds wider than 256 columns
// (columns beyond one byte), narrower than the shifts, of one colour and
// varied, and sources whose window runs past the buffer.
TEST(BuildStereoRow, ColumnsGiveTheSameRowAsColours)
{
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::uint32_t backgroundWidths[] = {1, 2, 3, 20, 42, 43, 128, 255, 256, 257, 300, 700, 1500};
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t wb = backgroundWidths[static_cast<std::size_t>(round) % std::size(backgroundWidths)];
        const std::uint32_t sourceWidths[] = {1, wb / 2 + 1, wb, 2 * wb + 5, 3000};
        const std::uint32_t ws = sourceWidths[random() % std::size(sourceWidths)];
        const int k = 6 + static_cast<int>(random() % 11);
        Bytes background(wb, static_cast<std::uint8_t>(byte(random)));
        if (round % 4 != 0)
            for (auto& b : background)
                b = static_cast<std::uint8_t>(byte(random));
        const Bytes depth = MakeDepth(static_cast<Pattern>(random() % 6), ws, random);

        StereoRowBuilder builder(ws, wb, k);
        Bytes colours(ws + wb);
        builder.Build(background, depth, colours);
        std::vector<std::uint16_t> columns(ws + wb, 0xFFFF);
        builder.BuildPositions(depth.data(), columns.data());
        for (std::size_t j = 0; j < columns.size(); ++j) {
            ASSERT_LT(columns[j], wb) << "Wb " << wb << " Ws " << ws << " column " << j;
            ASSERT_EQ(background[columns[j]], colours[j]) << "Wb " << wb << " Ws " << ws << " k " << k << " column " << j;
        }
    }
}

// Each thread builds with its own copy of one builder; the rows come out as
// one builder makes them alone.
TEST(BuildStereoRow, CopiesBuildOnSeveralThreadsAtOnce)
{
    std::mt19937 random(31);
    const Bytes background = Sequence(5, 64);
    constexpr std::uint32_t kWidth = 900;
    std::vector<Bytes> depths;
    for (int row = 0; row < 40; ++row)
        depths.push_back(MakeDepth(static_cast<Pattern>(row % 6), kWidth, random));
    const StereoRowBuilder original(kWidth, 64, 6);
    StereoRowBuilder alone = original;
    std::vector<Bytes> expected;
    for (const Bytes& depth : depths) {
        Bytes out(kWidth + 64);
        alone.Build(background, depth, out);
        expected.push_back(out);
    }

    std::vector<int> mismatches(3, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            StereoRowBuilder own = original;
            for (int pass = 0; pass < 20; ++pass) {
                for (std::size_t row = 0; row < depths.size(); ++row) {
                    Bytes out(kWidth + 64);
                    own.Build(background, depths[(row + t) % depths.size()], out);
                    mismatches[t] += out != expected[(row + t) % depths.size()];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(3, 0));
}

}  // namespace
}  // namespace quovist

namespace quovist {
namespace {

// The row's largest depth decides its method: every length around the
// vector widths, with the largest byte at every place and at the ends.
TEST(LargestByte, FindsTheLargestAtAnyPlaceAndLength)
{
    EXPECT_EQ(LargestByte(nullptr, 0), 0);
    for (std::size_t length = 1; length <= 200; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 37) % 100);
        for (std::size_t at = 0; at < length; ++at) {
            const std::uint8_t kept = bytes[at];
            bytes[at] = 200;
            ASSERT_EQ(LargestByte(bytes.data(), length), 200) << "length " << length << ", at " << at;
            bytes[at] = kept;
        }
        bytes[length - 1] = 255;
        EXPECT_EQ(LargestByte(bytes.data(), length), 255) << "length " << length;
    }
}

}  // namespace
}  // namespace quovist

// Rows built at several times the resolution, with shifts given column by
// column: the same copy rules, on a buffer of the plain row's tile count
// whose window starts the scale times as far in.
namespace quovist {
namespace {

using Columns = std::vector<std::uint32_t>;

// Every copy made, in the order given, over background columns 0 .. wb - 1;
// the window past the buffer continues the tiling.
Columns ReferenceColumns(std::int64_t wb, const Columns& shifts, std::int64_t tiles, std::int64_t centre)
{
    const std::int64_t ws = static_cast<std::int64_t>(shifts.size());
    const std::int64_t length = tiles * wb;
    const std::int64_t m = tiles / 2;
    Columns r(static_cast<std::size_t>(length));
    for (std::int64_t p = 0; p < length; ++p)
        r[static_cast<std::size_t>(p)] = static_cast<std::uint32_t>(p % wb);
    for (std::int64_t x = ws / 2; x < ws; ++x) {
        const std::int64_t s = shifts[static_cast<std::size_t>(x)], a = s - s / 2;
        for (std::int64_t t = 0; t < m; ++t) {
            const std::int64_t src = centre + (t + 1) * wb + x + a;
            if (src < length)
                r[static_cast<std::size_t>(src - s)] = r[static_cast<std::size_t>(src)];
        }
    }
    for (std::int64_t x = ws / 2 - 1; x >= 0; --x) {
        const std::int64_t s = shifts[static_cast<std::size_t>(x)], a = s - s / 2;
        for (std::int64_t n = m; n >= 0; --n) {
            const std::int64_t src = centre + x - n * wb - a;
            if (src >= 0)
                r[static_cast<std::size_t>(src + s)] = r[static_cast<std::size_t>(src)];
        }
    }
    Columns out(static_cast<std::size_t>(ws + wb));
    for (std::int64_t j = 0; j < ws + wb; ++j) {
        const std::int64_t p = centre + j;
        out[static_cast<std::size_t>(j)] = p < length ? r[static_cast<std::size_t>(p)] : static_cast<std::uint32_t>(p % wb);
    }
    return out;
}

Columns ScaledRow(std::uint32_t ws, std::uint32_t wb, std::uint32_t scale, const Columns& shifts)
{
    StereoRowBuilder builder = StereoRowBuilder::Scaled(ws, wb, scale);
    EXPECT_EQ(builder.outputWidth(), (ws + wb) * scale);
    Columns out(std::size_t{ws + wb} * scale, 0xFFFFFFFF);
    builder.BuildPositions(shifts.data(), out.data());
    return out;
}

// Shifts below, around and beyond the scaled background width (so both the
// linear and the general method), past 255, in runs, ramps and at random;
// with each set of vectors, as the byte rows above.
class ScaledSameAsMakingEveryCopy : public SameAsMakingEveryCopy {};

TEST_P(ScaledSameAsMakingEveryCopy, OnRandomRows)
{
    std::mt19937 random(4321);
    for (int round = 0; round < 1500; ++round) {
        const std::uint32_t wb = std::uniform_int_distribution<std::uint32_t>(1, round % 3 == 0 ? 8 : 200)(random);
        const std::uint32_t scale = std::uniform_int_distribution<std::uint32_t>(1, 8)(random);
        const std::uint32_t sourceWidths[] = {0, 1, wb / 2 + 1, wb, 3 * wb + 1, 250};
        const std::uint32_t ws = sourceWidths[random() % std::size(sourceWidths)];
        const std::uint32_t largest = std::uniform_int_distribution<std::uint32_t>(0, 2 * wb * scale + 300)(random);
        Columns shifts(std::size_t{ws} * scale);
        std::uint32_t value = 0;
        for (std::size_t x = 0; x < shifts.size(); ++x) {
            switch (round % 4) {
            case 0: value = std::uniform_int_distribution<std::uint32_t>(0, largest)(random); break;
            case 1: if (random() % 30 == 0) value = random() % 2 ? 0 : largest; break;
            case 2: value = static_cast<std::uint32_t>(x * largest / shifts.size()); break;
            default: value = largest; break;
            }
            shifts[x] = value;
        }
        const Columns expected = ReferenceColumns(std::int64_t{wb} * scale, shifts, TileCount(ws, wb),
                                                  static_cast<std::int64_t>(CentreOffset(ws, wb) * scale));
        ASSERT_EQ(ScaledRow(ws, wb, scale, shifts), expected)
            << "round " << round << ": Wb " << wb << " Ws " << ws << " scale " << scale << " largest " << largest;
    }
}

INSTANTIATE_TEST_SUITE_P(ScaledRowBuilder, ScaledSameAsMakingEveryCopy,
                         ::testing::Values(Vectors::Plain, Vectors::Avx2, Vectors::Widest),
                         [](const ::testing::TestParamInfo<Vectors>& test) {
                             return test.param == Vectors::Plain ? "Plain" : test.param == Vectors::Avx2 ? "Avx2" : "WideVectors";
                         });

// At scale 1, shifts of depth / k give the row of those depths.
TEST(ScaledRowBuilder, AtScaleOneTheDepthRows)
{
    std::mt19937 random(88);
    for (const std::uint32_t wb : {3u, 42u, 43u, 128u, 300u}) {
        for (const std::uint32_t ws : {1u, 100u, 1000u}) {
            for (const Pattern pattern : {Pattern::Uniform, Pattern::Runs, Pattern::Deepest, Pattern::Ramp}) {
                const Bytes depth = MakeDepth(pattern, ws, random);
                Columns shifts(ws);
                for (std::size_t x = 0; x < ws; ++x)
                    shifts[x] = depth[x] / 6u;
                StereoRowBuilder plain(ws, wb, 6);
                std::vector<std::uint16_t> columns(ws + wb);
                plain.BuildPositions(depth.data(), columns.data());
                EXPECT_EQ(ScaledRow(ws, wb, 1, shifts), Columns(columns.begin(), columns.end()))
                    << "Wb " << wb << " Ws " << ws << " pattern " << static_cast<int>(pattern);
            }
        }
    }
}

// Without shifts every sub-pixel of an output pixel comes from the pattern
// pixel the plain row puts there, also where a quarter of the buffer is no
// whole number of pixels (100 over 7: 30 tiles of 7, 52.5; a window at a
// quarter of the scaled buffer would mix neighbours); a copy of a builder
// builds as it does.
TEST(ScaledRowBuilder, FlatRowsLineSubPixelsUpWithPixels)
{
    for (const auto& [ws, wb] : {std::pair{5u, 3u}, {100u, 7u}, {3u, 5u}, {640u, 128u}}) {
        StereoRowBuilder plain(ws, wb, 6);
        std::vector<std::uint16_t> columns(ws + wb);
        plain.BuildPositions(Bytes(ws, 0).data(), columns.data());
        for (const std::uint32_t scale : {2u, 3u, 4u, 8u}) {
            const Columns sub = ScaledRow(ws, wb, scale, Columns(std::size_t{ws} * scale, 0));
            for (std::size_t j = 0; j < sub.size(); ++j)
                ASSERT_EQ(sub[j] / scale, columns[j / scale]) << "Ws " << ws << " Wb " << wb << " scale " << scale << " place " << j;
            const StereoRowBuilder original = StereoRowBuilder::Scaled(ws, wb, scale);
            StereoRowBuilder copy(original);
            Columns shifts(std::size_t{ws} * scale, wb);  // deep enough for the general method
            Columns fromCopy(sub.size());
            copy.BuildPositions(shifts.data(), fromCopy.data());
            EXPECT_EQ(fromCopy, ScaledRow(ws, wb, scale, shifts));
        }
    }
}

// Oversampled rows by their description, written out plainly: the depth at
// each sub-column's centre interpolated between column centres, its shift
// floor(v S / 2 max) with v twice N times that depth, every copy made over
// the N-times background, and every N sub-pixels' colour bytes averaged.
struct FineCase {
    std::uint32_t ws, wb, n, max, largestShift;
    bool palette;
};

Bytes ReferenceFineRow(const FineCase& c, const std::vector<std::uint16_t>& depths, const Bytes& patternRow,
                       const Bytes& palette)
{
    const std::int64_t twoN = 2 * std::int64_t{c.n};
    Columns shifts(std::size_t{c.ws} * c.n);
    for (std::uint32_t x = 0; x < c.ws; ++x)
        for (std::uint32_t k = 0; k < c.n; ++k) {
            const std::int64_t u = twoN * x + 2 * k + 1 - c.n;  // in 1 / 2N of a pixel from column 0's centre
            const std::int64_t i0 = u >= 0 ? u / twoN : -1;
            const std::int64_t f = u - i0 * twoN;
            const auto at = [&](std::int64_t i) {
                return std::int64_t{depths[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, c.ws - 1))]};
            };
            const std::int64_t v = at(i0) * (twoN - f) + at(i0 + 1) * f;
            shifts[std::size_t{x} * c.n + k] = static_cast<std::uint32_t>(v * c.largestShift / (2 * std::int64_t{c.max}));
        }
    const std::int64_t wb = std::int64_t{c.wb} * c.n;
    const Columns columns = ReferenceColumns(wb, shifts, TileCount(c.ws, c.wb),
                                             static_cast<std::int64_t>(CentreOffset(c.ws, c.wb) * c.n));
    const auto channel = [&](std::uint32_t column, int i) -> std::uint32_t {
        // The palette holds blue, green, red; colour bytes lie as they are.
        return c.palette ? palette[4 * std::size_t{patternRow[column]} + static_cast<std::size_t>(2 - i)]
                         : patternRow[3 * std::size_t{column} + static_cast<std::size_t>(i)];
    };
    Bytes out;
    for (std::size_t j = 0; j < std::size_t{c.ws + c.wb}; ++j) {
        if (c.n == 1 && c.palette) {
            out.push_back(patternRow[columns[j]]);
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            std::uint32_t sum = 0;
            for (std::uint32_t k = 0; k < c.n; ++k)
                sum += channel(columns[j * c.n + k] / c.n, i);
            out.push_back(static_cast<std::uint8_t>((sum + c.n / 2) / c.n));
        }
    }
    return out;
}

// Random rows of every kind a depth map holds (flat runs, slopes up and
// down, steps, noise) at both precisions, every N, shifts of a depth
// coefficient and of a share of the pattern (below and beyond the background
// width, and too large for the vector shifts), over indices and true colour,
// with the vector paths and without: the maker's rows are the description's.
TEST(FineRowMaker, SameAsTheDescription)
{
    std::mt19937 random(2027);
    for (const Vectors set : {Vectors::Widest, Vectors::Avx2, Vectors::Plain}) {
        const bool vectors = set != Vectors::Plain;
        UseWideVectors(vectors);
        if (set == Vectors::Avx2 && !LeaveOutAvx512())
            continue;
        // After the random rounds, shifts about the bounds of the vector
        // paths' conversions: N x 2 max x S around 2^31 (AVX2) and 2^32.
        const std::uint32_t bounds[] = {2047, 2048, 3000, 4095, 4096, 5000, 8191, 8192};
        for (int round = 0; round < 400 + 2 * static_cast<int>(std::size(bounds)); ++round) {
            FineCase c{};
            const std::uint32_t widths[] = {1, 2, 3, 17, 40, 100, 333, 1000};
            c.ws = widths[random() % std::size(widths)];
            c.wb = round % 40 == 0 ? 3000 : std::uniform_int_distribution<std::uint32_t>(1, round % 3 == 0 ? 12 : 160)(random);
            c.n = 1 + static_cast<std::uint32_t>(round % 8);
            c.max = random() % 2 ? 255 : 65535;
            c.largestShift = random() % 2 ? 255 / std::uniform_int_distribution<std::uint32_t>(1, 20)(random)
                                          : c.wb * std::uniform_int_distribution<std::uint32_t>(1, 90)(random) / 100;
            if (round >= 400) {
                c.ws = 1000;
                c.wb = 9000;
                c.n = round % 2 == 0 ? 8 : 4;
                c.max = 65535;
                c.largestShift = bounds[(round - 400) / 2];
            }
            c.palette = random() % 2 == 0;
            const std::uint32_t height = 3;
            Bytes palette(1024);
            for (auto& b : palette)
                b = static_cast<std::uint8_t>(random());
            Bytes pattern(std::size_t{c.wb} * height * (c.palette ? 1 : 3));
            for (auto& b : pattern)
                b = static_cast<std::uint8_t>(random());
            const FinePattern fine{pattern.data(), std::uint64_t{c.wb} * (c.palette ? 1 : 3), c.wb, height,
                                   c.palette ? palette.data() : nullptr};
            FineRowMaker maker(fine, c.ws, c.largestShift, c.max, c.n);
            for (std::uint32_t row = 0; row < 2 * height; ++row) {
                std::vector<std::uint16_t> depths(c.ws);
                std::uint32_t d = static_cast<std::uint32_t>(random() % (c.max + 1));
                for (std::uint32_t x = 0; x < c.ws; ++x) {
                    switch ((x / 23 + row + static_cast<std::uint32_t>(round)) % 5) {
                    case 0: break;                                                   // flat
                    case 1: d = std::min(c.max, d + 1 + c.max / 300); break;          // up
                    case 2: d = d > c.max / 300 ? d - 1 - c.max / 300 : 0; break;     // down
                    case 3: if (random() % 8 == 0) d = static_cast<std::uint32_t>(random() % (c.max + 1)); break;  // steps
                    default: d = static_cast<std::uint32_t>(random() % (c.max + 1)); break;                        // noise
                    }
                    depths[x] = static_cast<std::uint16_t>(d);
                }
                const std::uint64_t rowBytes = fine.rowBytes;
                const Bytes patternRow(pattern.begin() + static_cast<std::ptrdiff_t>(rowBytes * (row % height)),
                                       pattern.begin() + static_cast<std::ptrdiff_t>(rowBytes * (row % height + 1)));
                const Bytes expected = ReferenceFineRow(c, depths, patternRow, palette);
                Bytes out(expected.size() + 16, 0xEE);
                maker.Make(row, depths.data(), out.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                    << "round " << round << " row " << row << ": Ws " << c.ws << " Wb " << c.wb << " N " << c.n
                    << " max " << c.max << " S " << c.largestShift << (c.palette ? " palette" : " colours")
                    << (set == Vectors::Plain ? ", plain paths" : set == Vectors::Avx2 ? ", AVX2 alone" : "");
                ASSERT_EQ(out[expected.size()], 0xEE) << "written past the row, round " << round;
            }
        }
    }
    UseWideVectors(true);
}

}  // namespace
}  // namespace quovist

// Rows whose shifts reach past the pattern, built by following the strings
// of copies (chained_row.h), against every copy made: patterns of 1, 2, 3 and
// 7 columns, every depth coefficient, rows where every shift is past the
// pattern and rows that mix them with shorter ones and with 0, colours and
// columns (true-colour rows), scaled rows, and the widest rows beside the
// copy-by-copy path.
namespace quovist {
namespace {

enum class Reach { EveryPast, Mixed, Alternating, Ramp };

// Depths over a pattern `wb` wide whose shifts at coefficient k are all past
// it (where 255 / k allows), or mixed.
Bytes NarrowDepths(Reach reach, std::size_t width, std::uint32_t wb, int k, std::mt19937& random)
{
    const int past = std::min(255, static_cast<int>(wb + 1) * k);  // the smallest depth past the pattern
    Bytes depth(width);
    int level = 0;
    for (std::size_t x = 0; x < width; ++x) {
        switch (reach) {
        case Reach::EveryPast: depth[x] = static_cast<std::uint8_t>(past + static_cast<int>(random() % static_cast<unsigned>(256 - past))); break;
        case Reach::Mixed:
            if (random() % 12 == 0)
                level = static_cast<int>(random() % 4 == 0 ? 0 : random() % 256);
            depth[x] = static_cast<std::uint8_t>(level);
            break;
        case Reach::Alternating: depth[x] = static_cast<std::uint8_t>(x % 2 ? 255 : random() % 256); break;
        case Reach::Ramp: depth[x] = static_cast<std::uint8_t>(x * 256 / width); break;
        }
    }
    return depth;
}

// Distinct colours, so that no copy moves a colour onto its own.
Bytes DistinctColours(std::uint32_t wb)
{
    Bytes background(wb);
    for (std::uint32_t i = 0; i < wb; ++i)
        background[i] = static_cast<std::uint8_t>(17 + 29 * i);
    return background;
}

// The builder's choice of method for as long as it lives, then its default.
class ChainedRowsSetTo {
public:
    explicit ChainedRowsSetTo(ChainedRowUse use) { UseChainedRows(use); }
    ~ChainedRowsSetTo() { UseChainedRows(ChainedRowUse::WhereFaster); }
    ChainedRowsSetTo(const ChainedRowsSetTo&) = delete;
    ChainedRowsSetTo& operator=(const ChainedRowsSetTo&) = delete;
};

// Built by strings even where making every copy would be faster, so that
// narrow rows of every size go through them.
TEST(ChainedRows, SameAsEveryCopyOverNarrowPatterns)
{
    const ChainedRowsSetTo always(ChainedRowUse::Always);
    std::mt19937 random(2027);
    const std::uint32_t sourceWidths[] = {0, 1, 2, 3, 5, 8, 13, 40, 101, 640, 2047};
    std::vector<int> coefficients = {1};
    for (int k = kMinDepthCoefficient; k <= kMaxDepthCoefficient; ++k)
        coefficients.push_back(k);
    for (const std::uint32_t wb : {1u, 2u, 3u, 7u}) {
        const Bytes background = DistinctColours(wb);
        for (const std::uint32_t ws : sourceWidths) {
            for (const int k : coefficients) {
                for (const Reach reach : {Reach::EveryPast, Reach::Mixed, Reach::Alternating, Reach::Ramp}) {
                    const Bytes depth = NarrowDepths(reach, ws, wb, k, random);
                    const Bytes expected = ReferenceRow(background, depth, k);
                    ASSERT_EQ(Build(background, depth, k), expected)
                        << "Wb " << wb << " Ws " << ws << " k " << k << " reach " << static_cast<int>(reach);
                    // As columns, for true-colour patterns.
                    StereoRowBuilder builder(ws, wb, k);
                    std::vector<std::uint16_t> columns(ws + wb, 0xFFFF);
                    builder.BuildPositions(depth.data(), columns.data());
                    for (std::size_t j = 0; j < columns.size(); ++j)
                        ASSERT_EQ(background[columns[j]], expected[j])
                            << "columns: Wb " << wb << " Ws " << ws << " k " << k << " place " << j;
                }
            }
        }
    }
}

// The method itself, not only the builder that picks it: it takes every row
// given here, scaled ones included (whose window does not start at a quarter
// of the buffer), with shifts past 255 and up to three patterns wide.
TEST(ChainedRows, TakesEveryNarrowRowAndGivesTheColumnsOfEveryCopy)
{
    std::mt19937 random(4242);
    ChainedRows chains;
    for (int round = 0; round < 600; ++round) {
        const std::uint32_t wb = std::array<std::uint32_t, 4>{1, 2, 3, 7}[static_cast<std::size_t>(round) % 4];
        const std::uint32_t scale = std::array<std::uint32_t, 4>{1, 1, 3, 8}[random() % 4];
        const std::uint32_t ws = static_cast<std::uint32_t>(random() % (round % 5 == 0 ? 3000 : 200)) / scale;
        const std::uint32_t scaledWb = wb * scale;
        const std::uint32_t largest = scaledWb + 1 + static_cast<std::uint32_t>(random() % (2 * scaledWb + 300));
        Columns shifts(std::size_t{ws} * scale);
        std::uint32_t value = largest;
        for (std::size_t x = 0; x < shifts.size(); ++x) {
            if (round % 2 == 0)
                value = scaledWb + 1 + static_cast<std::uint32_t>(random() % (largest - scaledWb));  // all past
            else if (random() % 9 == 0)
                value = static_cast<std::uint32_t>(random() % (largest + 1));  // mixed, in runs
            shifts[x] = value;
        }
        const std::uint32_t maxShift = shifts.empty() ? 0 : *std::max_element(shifts.begin(), shifts.end());
        const RowGeometry geometry{std::int64_t{ws} * scale, scaledWb, TileCount(ws, wb),
                                   static_cast<std::int64_t>(CentreOffset(ws, wb) * scale)};
        if (geometry.tiles < 2)
            continue;  // nothing to copy
        ASSERT_TRUE(ChainedRows::Fits(geometry, maxShift)) << "round " << round;
        std::vector<std::uint8_t> labels(std::size_t{ws + wb} * scale, 0xEE);
        ASSERT_TRUE(chains.Build(geometry, shifts.data(), maxShift, labels.data())) << "round " << round;
        const Columns expected = ReferenceColumns(scaledWb, shifts, geometry.tiles, geometry.centre);
        const std::int64_t window = std::min<std::int64_t>(geometry.tiles * scaledWb - geometry.centre,
                                                           static_cast<std::int64_t>(labels.size()));
        for (std::int64_t j = 0; j < window; ++j)
            ASSERT_EQ(labels[static_cast<std::size_t>(j)], expected[static_cast<std::size_t>(j)])
                << "round " << round << ": Wb " << wb << " scale " << scale << " Ws " << ws << " largest "
                << largest << " place " << j;
    }
}

// The widest rows, where every copy made costs too much for a reference:
// beside the builder's copy-by-copy path, colours and columns, with the
// builder's own choice (strings, at these widths).
TEST(ChainedRows, WidestRowsAsTheCopyByCopyPath)
{
    std::mt19937 random(65535);
    constexpr std::uint32_t kWidth = 65535;
    for (const std::uint32_t wb : {2u, 3u, 7u}) {
        const Bytes background = DistinctColours(wb);
        for (const int k : {6, 8, 16}) {
            for (const Reach reach : {Reach::EveryPast, Reach::Mixed}) {
                const Bytes depth = reach == Reach::EveryPast && k == 8 ? Bytes(kWidth, 255)
                                                                        : NarrowDepths(reach, kWidth, wb, k, random);
                StereoRowBuilder builder(kWidth, wb, k);
                Bytes chained(kWidth + wb), everyCopy(kWidth + wb);
                std::vector<std::uint16_t> chainedColumns(kWidth + wb), everyCopyColumns(kWidth + wb);
                builder.Build(background, depth, chained);
                builder.BuildPositions(depth.data(), chainedColumns.data());
                {
                    const ChainedRowsSetTo never(ChainedRowUse::Never);
                    builder.Build(background, depth, everyCopy);
                    builder.BuildPositions(depth.data(), everyCopyColumns.data());
                }
                ASSERT_EQ(chained, everyCopy) << "Wb " << wb << " k " << k << " reach " << static_cast<int>(reach);
                ASSERT_EQ(chainedColumns, everyCopyColumns) << "Wb " << wb << " k " << k;
                // Not the tiling: the rows do move colours.
                EXPECT_NE(chained, Build(background, Bytes(kWidth, 0), k)) << "Wb " << wb << " k " << k;
            }
        }
    }
}

// Where every copy moves a colour onto the same colour the row is the
// tiling, however deep; one copy onto another colour and it is not.
TEST(ChainedRows, CopiesOntoTheSameColourLeaveTheTiling)
{
    const Bytes background = {3, 8, 3, 8};
    Bytes depth(300, 6 * 10);  // shift 10: even, from each colour onto itself
    const Bytes tiling = Build(background, Bytes(300, 0), 6);
    EXPECT_EQ(Build(background, depth, 6), tiling);
    EXPECT_EQ(ReferenceRow(background, depth, 6), tiling);
    for (const std::size_t odd : {std::size_t{10}, std::size_t{200}}) {
        Bytes changed = depth;
        changed[odd] = 6 * 11;
        const Bytes expected = ReferenceRow(background, changed, 6);
        EXPECT_NE(expected, tiling) << "column " << odd;
        EXPECT_EQ(Build(background, changed, 6), expected) << "column " << odd;
    }
}

}  // namespace
}  // namespace quovist
