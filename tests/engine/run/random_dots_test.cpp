// Random-dot patterns: the generator's published output, the indices made
// from it, the palette, and patterns that depend on their arguments only.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "run/random_dots.h"

namespace quovist {
namespace {

std::vector<std::uint8_t> Pixels(const PatternImage& pattern)
{
    return {pattern.pixels.data(), pattern.pixels.data() + pattern.pixels.size()};
}

// SplitMix64's published first outputs for seed 1234567.
constexpr std::uint64_t kSeed = 1234567;
constexpr std::uint64_t kReference[] = {6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                        4593380528125082431u, 16408922859458223821u};

TEST(RandomDotsTest, GeneratorGivesThePublishedSequence)
{
    SplitMix64 random(kSeed);
    for (const std::uint64_t expected : kReference)
        EXPECT_EQ(random.Next(), expected);
}

TEST(RandomDotsTest, IndicesComeFromTheHighBitsOfEachNumber)
{
    // One number a pixel, left to right, then the next row: the top bit for
    // two colours, the top byte for 256, the high half scaled by 3 for three.
    const struct { std::uint32_t width, height, colours; std::vector<std::uint8_t> pixels; } cases[] = {
        {5, 1, 2, {0, 0, 1, 0, 1}},
        {5, 1, 256, {0x59, 0x2C, 0x88, 0x3F, 0xE3}},
        {5, 1, 3, {1, 0, 1, 0, 2}},
        {2, 2, 256, {0x59, 0x2C, 0x88, 0x3F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.colours << " colours");
        EXPECT_EQ(Pixels(MakeRandomDotPattern(kSeed, c.width, c.height, c.colours)), c.pixels);
    }
}

TEST(RandomDotsTest, PatternDependsOnlyOnItsArguments)
{
    const std::vector<std::uint8_t> first = Pixels(MakeRandomDotPattern(42, 128, 60, 2));
    EXPECT_EQ(Pixels(MakeRandomDotPattern(42, 128, 60, 2)), first);
    EXPECT_NE(Pixels(MakeRandomDotPattern(43, 128, 60, 2)), first);
    EXPECT_NE(Pixels(MakeRandomDotPattern(42, 128, 60, 3)), first);
    // A taller pattern goes on where the shorter one stops.
    const std::vector<std::uint8_t> taller = Pixels(MakeRandomDotPattern(42, 128, 61, 2));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), taller.begin()));
}

TEST(RandomDotsTest, EveryIndexHasAColourAndEveryColourIsUsed)
{
    for (const std::uint32_t colours : {2u, 3u, 16u, 255u, 256u}) {
        SCOPED_TRACE(colours);
        const PatternImage pattern = MakeRandomDotPattern(7, 128, 128, colours);
        EXPECT_EQ(pattern.name, "random dots");
        EXPECT_EQ(pattern.info.width, 128u);
        EXPECT_EQ(pattern.info.height, 128u);
        EXPECT_EQ(pattern.info.format, PixelFormat::Indexed8);
        EXPECT_EQ(pattern.info.colours, colours);
        EXPECT_FALSE(pattern.info.indexIsDepth);
        EXPECT_EQ(pattern.info.palette, RandomDotPalette(colours));
        const std::vector<std::uint8_t> pixels = Pixels(pattern);
        ASSERT_EQ(pixels.size(), 128u * 128u);
        EXPECT_LT(*std::max_element(pixels.begin(), pixels.end()), colours);
        // 16384 draws: every one of up to 256 colours turns up.
        EXPECT_EQ(std::set<std::uint8_t>(pixels.begin(), pixels.end()).size(), colours);
    }
}

TEST(RandomDotsTest, PaletteIsBlackWhiteAndDistinctHues)
{
    const Palette two = RandomDotPalette(2);
    const Palette expectedTwo = [] {
        Palette palette{};
        std::fill_n(palette.begin() + 4, 3, 255);
        return palette;
    }();
    EXPECT_EQ(two, expectedTwo);

    for (const std::uint32_t colours : {3u, 7u, 256u}) {
        SCOPED_TRACE(colours);
        const Palette palette = RandomDotPalette(colours);
        std::set<std::array<std::uint8_t, 4>> entries;
        for (std::uint32_t i = 0; i < colours; ++i)
            entries.insert({palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]});
        EXPECT_EQ(entries.size(), colours) << "two entries with the same colour";
        EXPECT_TRUE(std::all_of(palette.begin() + 4 * colours, palette.end(), [](std::uint8_t b) { return b == 0; }));
        // Black and white first, whatever the count.
        EXPECT_TRUE(std::equal(expectedTwo.begin(), expectedTwo.begin() + 8, palette.begin()));
    }
    // The third colour is pure red.
    const Palette three = RandomDotPalette(3);
    EXPECT_EQ((std::array<std::uint8_t, 4>{three[8], three[9], three[10], three[11]}),
              (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
}

TEST(RandomDotsTest, RefusesArgumentsOutOfRange)
{
    EXPECT_THROW(RandomDotPalette(1), std::invalid_argument);
    EXPECT_THROW(RandomDotPalette(257), std::invalid_argument);
    EXPECT_THROW(MakeRandomDotPattern(1, 0, 4, 2), std::invalid_argument);
    EXPECT_THROW(MakeRandomDotPattern(1, 4, 0, 2), std::invalid_argument);
    EXPECT_THROW(MakeRandomDotPattern(1, 4, 4, 0), std::invalid_argument);
}

TEST(RandomDotsTest, FreshSeedsDiffer)
{
    std::set<std::uint64_t> seeds;
    for (int i = 0; i < 8; ++i)
        seeds.insert(FreshSeed());
    EXPECT_EQ(seeds.size(), 8u);
}

}  // namespace
}  // namespace quovist
