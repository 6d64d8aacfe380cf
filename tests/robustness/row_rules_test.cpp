// The row builder against the literal row rules (tests/support/reference_rows.h): every small
// pair of widths, where the halves, the tiles and the open window end meet in
// all their combinations (source widths 0 to 12, 0 and 1 leaving a half
// empty; backgrounds 1 to 12, narrower and wider than the shifts); the rows
// on either side of each condition that sends a row to the linear method or
// to the copy-by-copy one; and many random rows of every kind.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_rows.h"
#include "rows/stereo_row.h"

namespace quovist {
namespace {

std::vector<std::uint8_t> Values(std::uint32_t length, unsigned pattern, std::mt19937& random)
{
    std::vector<std::uint8_t> values(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        switch (pattern) {
        case 0: values[i] = 255; break;                                   // deepest everywhere
        case 1: values[i] = static_cast<std::uint8_t>(i % 2 ? 255 : 0); break;  // alternate
        case 2: values[i] = static_cast<std::uint8_t>(i * 23); break;     // ramp
        default: values[i] = static_cast<std::uint8_t>(random()); break;
        }
    }
    return values;
}

TEST(RowRules, EverySmallPairOfWidths)
{
    std::mt19937 random(7);
    for (std::uint32_t sourceWidth = 0; sourceWidth <= 12; ++sourceWidth) {
        for (std::uint32_t backgroundWidth = 1; backgroundWidth <= 12; ++backgroundWidth) {
            for (const int k : {6, 11, 16}) {
                StereoRowBuilder builder(sourceWidth, backgroundWidth, k);
                for (unsigned pattern = 0; pattern < 6; ++pattern) {
                    const auto depth = Values(sourceWidth, pattern, random);
                    std::vector<std::uint8_t> background(backgroundWidth);
                    for (std::uint32_t i = 0; i < backgroundWidth; ++i)
                        background[i] = static_cast<std::uint8_t>(i + 1);
                    std::vector<std::uint8_t> out(sourceWidth + backgroundWidth);
                    builder.Build(background, depth, out);
                    EXPECT_EQ(out, reference::StereoRow(background, depth, k))
                        << "source " << sourceWidth << ", background " << backgroundWidth << ", k " << k
                        << ", depth pattern " << pattern;
                }
            }
        }
    }
}

// Wider rows, random depths: the pruned copies of wide backgrounds and the
// full copies of narrow ones.
TEST(RowRules, RandomWiderRows)
{
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        const auto sourceWidth = static_cast<std::uint32_t>(random() % 400);
        const auto backgroundWidth = static_cast<std::uint32_t>(1 + random() % (round % 2 ? 150 : 20));
        const int k = 6 + static_cast<int>(random() % 11);
        const auto depth = Values(sourceWidth, 3, random);
        std::vector<std::uint8_t> background(backgroundWidth);
        for (auto& value : background)
            value = static_cast<std::uint8_t>(random());
        StereoRowBuilder builder(sourceWidth, backgroundWidth, k);
        std::vector<std::uint8_t> out(sourceWidth + backgroundWidth);
        builder.Build(background, depth, out);
        EXPECT_EQ(out, reference::StereoRow(background, depth, k))
            << "source " << sourceWidth << ", background " << backgroundWidth << ", k " << k;
    }
}

using Bytes = std::vector<std::uint8_t>;

Bytes BuildRow(const Bytes& background, const Bytes& depth, int k)
{
    StereoRowBuilder builder(static_cast<std::uint32_t>(depth.size()),
                             static_cast<std::uint32_t>(background.size()), k);
    Bytes out(depth.size() + background.size(), 0xCD);
    builder.Build(background, depth, out);
    return out;
}

// Backgrounds of one colour, of two colours, and of any colours.
Bytes Background(std::uint32_t width, unsigned colours, std::mt19937& random)
{
    Bytes background(width);
    for (auto& b : background)
        b = static_cast<std::uint8_t>(colours == 1 ? 77 : 40 + random() % colours);
    return background;
}

// Depth rows whose largest shift is `shift`: all at that shift, or random
// below it with one column at it (in the left half, the right half, or the
// middle).
Bytes DepthWithLargestShift(std::uint32_t width, std::uint32_t shift, int k, bool flat, std::mt19937& random)
{
    const auto deepest = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, shift * static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(k) - 1));
    Bytes depth(width, deepest);
    if (flat || width == 0)
        return depth;
    for (auto& d : depth)
        d = static_cast<std::uint8_t>(random() % (deepest + 1u));
    depth[random() % width] = deepest;
    return depth;
}

// Around every width and shift where the linear method's conditions change:
// largest shifts just below, at and above the background width; sources
// narrower than the background, at most half of it, between half of it and
// all of it (where the window runs past the buffer) and just wider; every
// source width up to a few background widths, across which the window's
// distance from the buffer's ends grows past the reach of the shifts.
TEST(RowRules, AroundTheLimitsOfTheLinearMethod)
{
    std::mt19937 random(5);
    for (const std::uint32_t wb : {1u, 2u, 3u, 7u, 8u, 20u, 21u, 22u, 35u, 36u, 41u, 42u, 43u, 44u, 64u, 100u, 101u}) {
        std::vector<std::uint32_t> shifts = {1, wb / 2, wb > 1 ? wb - 1 : 1, wb, wb + 1, 35, 42};
        std::sort(shifts.begin(), shifts.end());
        shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
        for (std::uint32_t ws = 1; ws <= 3 * wb + 8; ws += (ws < wb + 4 ? 1 : 1 + ws / 40)) {
            for (const std::uint32_t shift : shifts) {
                if (shift == 0 || shift > 42)
                    continue;
                for (const int k : {6, 16}) {
                    if (shift * static_cast<std::uint32_t>(k) > 255)
                        continue;
                    for (const bool flat : {true, false}) {
                        const Bytes background = Background(wb, flat ? 2 : 256, random);
                        const Bytes depth = DepthWithLargestShift(ws, shift, k, flat, random);
                        ASSERT_EQ(BuildRow(background, depth, k), reference::StereoRow(background, depth, k))
                            << "Wb " << wb << " Ws " << ws << " largest shift " << shift << " k " << k
                            << (flat ? " flat" : " varied");
                    }
                }
            }
        }
    }
}

// Left-half shifts that are whole multiples of the background width copy a
// tile run onto itself further on; mixed with other shifts and on both
// sides of the middle.
TEST(RowRules, ShiftsThatAreMultiplesOfTheBackgroundWidth)
{
    std::mt19937 random(9);
    for (const std::uint32_t wb : {1u, 2u, 3u, 5u, 7u, 14u, 21u}) {
        for (const std::uint32_t ws : {1u, 2u, 9u, 40u, 97u, 400u}) {
            for (const int k : {6, 7, 16}) {
                std::vector<std::uint8_t> multiples;
                for (std::uint32_t shift = wb; shift * static_cast<std::uint32_t>(k) <= 255; shift += wb)
                    multiples.push_back(static_cast<std::uint8_t>(shift * static_cast<std::uint32_t>(k)));
                if (multiples.empty())
                    continue;
                for (int pattern = 0; pattern < 3; ++pattern) {
                    Bytes depth(ws);
                    for (auto& d : depth) {
                        const std::uint8_t multiple = multiples[random() % multiples.size()];
                        d = pattern == 0 ? multiples.back()
                            : pattern == 1 ? multiple
                                           : static_cast<std::uint8_t>(random() % 2 ? multiple : random() % 256);
                    }
                    const Bytes background = Background(wb, 256, random);
                    ASSERT_EQ(BuildRow(background, depth, k), reference::StereoRow(background, depth, k))
                        << "Wb " << wb << " Ws " << ws << " k " << k << " pattern " << pattern;
                }
            }
        }
    }
}

// Every depth as the whole row's depth, over backgrounds narrower than,
// as wide as and wider than the shifts it gives.
TEST(RowRules, EveryDepthOverAWholeRow)
{
    std::mt19937 random(13);
    for (int depth = 0; depth < 256; ++depth) {
        for (const std::uint32_t wb : {2u, 17u, 43u, 128u}) {
            const int k = 6 + depth % 11;
            const std::uint32_t ws = 150 + static_cast<std::uint32_t>(depth) * 3;
            const Bytes background = Background(wb, 256, random);
            const Bytes row(ws, static_cast<std::uint8_t>(depth));
            ASSERT_EQ(BuildRow(background, row, k), reference::StereoRow(background, row, k))
                << "depth " << depth << " Wb " << wb << " k " << k;
        }
    }
}

// Random rows of every kind: backgrounds of 1 to 300 columns and some much
// wider, sources up to 9000 columns and some wider, every coefficient, one-
// colour, two-colour and varied backgrounds, and depth rows that are noise,
// runs, sparse, ramps or flat. The reference's byte copies grow with the
// square of the source width over the background width: a row that would
// cost it too much is made narrower, or its background wider.
TEST(RowRules, RandomRowsOfEveryKind)
{
    std::mt19937 random(17);
    constexpr std::uint64_t kMostCopies = 300'000;
    for (int row = 0; row < 700; ++row) {
        const unsigned kind = static_cast<unsigned>(row) % 8;
        std::uint32_t wb = static_cast<std::uint32_t>(kind == 0 ? 301 + random() % 1200
                                                                : 1 + random() % (kind < 4 ? 40 : 300));
        std::uint32_t ws = static_cast<std::uint32_t>(kind == 1 ? 9001 + random() % 4000
                                                                : 1 + random() % (kind < 5 ? 600 : 9000));
        while (reference::StereoRowCost(ws, wb) > kMostCopies) {
            if (kind == 1 || wb > 40)
                wb *= 2;
            else
                ws /= 2;
        }
        const int k = 6 + static_cast<int>(random() % 11);
        const unsigned colours = std::array<unsigned, 3>{1, 2, 256}[random() % 3];
        const Bytes background = Background(wb, colours, random);
        const auto shape = static_cast<unsigned>(random() % 5);
        Bytes depth(ws, static_cast<std::uint8_t>(random()));
        std::uint8_t level = 0;
        for (std::uint32_t x = 0; x < ws && shape < 4; ++x) {
            switch (shape) {
            case 0: depth[x] = static_cast<std::uint8_t>(random()); break;
            case 1:
                if (random() % 25 == 0)
                    level = static_cast<std::uint8_t>(random());
                depth[x] = level;
                break;
            case 2: depth[x] = static_cast<std::uint8_t>(random() % 12 == 0 ? random() : 0); break;
            default: depth[x] = static_cast<std::uint8_t>(x * 256 / ws); break;
            }
        }
        ASSERT_EQ(BuildRow(background, depth, k), reference::StereoRow(background, depth, k))
            << "Wb " << wb << " Ws " << ws << " k " << k << " colours " << colours << " shape " << shape;
    }
}

}  // namespace
}  // namespace quovist
