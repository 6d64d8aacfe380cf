// The row builder against the literal row rules (reference.h) for every
// small pair of widths, where the halves, the tiles and the open window end
// meet in all their combinations: source widths 0 to 12 (0 and 1 leave a
// half empty), backgrounds 1 to 12 (narrower and wider than the shifts).

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference.h"
#include "stereo_row.h"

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

}  // namespace
}  // namespace quovist
