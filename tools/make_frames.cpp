// Draws the depth frames of the README's animation: a ball circling above a
// low plinth, eight frames of 240 x 150, named frame00.bmp to frame07.bmp.
//
// Usage: make_frames OUTPUT_FOLDER

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "front/picture.h"

namespace {

constexpr std::uint32_t kWidth = 240;
constexpr std::uint32_t kHeight = 150;
constexpr int kFrames = 8;

quovist::Picture DrawFrame(int frame)
{
    // Each entry takes four bytes: the first three get the same level, so a pixel's index is its
    // own grey, and the fourth stays zero from the braces.
    quovist::Palette grey{};
    for (std::size_t i = 0; i < 256; ++i)
        grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<std::uint8_t>(i);
    // Frames step by 45 degrees and stop one step short of the full turn, so frame 7 leads back to
    // frame 0 without a repeated picture.
    const double angle = 2 * std::numbers::pi * frame / kFrames;
    const double ballX = 120 + 60 * std::cos(angle);
    const double ballY = 75 + 25 * std::sin(angle);
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            double depth = std::abs(x - 120.0) < 100 && std::abs(y - 75.0) < 60 ? 50 : 0;
            // Distance in ball radii, 0 at the centre and 1 at the rim. Depth falls from 210 at
            // the centre towards 110 at the rim, still above the plinth's 50, so the ball can
            // overwrite it without a comparison.
            const double r = std::hypot(x - ballX, y - ballY) / 32;
            if (r < 1)
                depth = 110 + 100 * std::sqrt(1 - r * r);
            pixels[std::size_t{y} * kWidth + x] = static_cast<std::uint8_t>(depth);
        }
    }
    return quovist::Picture::FromRows(kWidth, kHeight, grey, pixels);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        for (int frame = 0; frame < kFrames; ++frame) {
            char name[16];
            // The 11 characters and the terminator fit in the 16 bytes.
            std::snprintf(name, sizeof name, "frame%02d.bmp", frame);
            quovist::SavePicture(std::string(argv[1]) + "/" + name, DrawFrame(frame));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
