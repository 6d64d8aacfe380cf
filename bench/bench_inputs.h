// The pictures the benchmarks build from: a depth image holding a ring, a
// ball and a stepped base (about two thirds of its pixels have depth), a
// smooth one whose depth changes everywhere, as a depth map estimated from a
// photograph does, and a random 128 x 128 pattern.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quovist::bench {

inline constexpr std::uint32_t kPatternSize = 128;

inline std::vector<std::uint8_t> DepthPixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    const double unit = std::min(width, height) / 400.0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / unit, dy = (y - height / 2.0) / unit;
            const double r = std::hypot(dx, dy);
            double depth = std::abs(dx) < width / unit * 0.4 && std::abs(dy) < 170 ? 60 : 0;
            if (std::abs(r - 120) < 38)
                depth = 100 + 70 * std::sqrt(1 - std::pow((r - 120) / 38, 2));
            if (r < 62)
                depth = 120 + 90 * std::sqrt(1 - std::pow(r / 62, 2));
            pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(depth);
        }
    }
    return pixels;
}

// Gentle hills and hollows over the whole picture, a few across: at
// 1600 x 1200 the depth changes by at most 3 from one column to the next.
inline std::vector<std::uint8_t> SmoothDepthPixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    const double across = width / 5.0, down = height / 4.0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[std::size_t{y} * width + x] =
                static_cast<std::uint8_t>(127.5 + 127 * std::cos(x / across) * std::sin(y / down + 0.5));
    return pixels;
}

inline std::vector<std::uint8_t> PatternPixels()
{
    std::mt19937 random(42);
    std::vector<std::uint8_t> pixels(kPatternSize * kPatternSize);
    for (auto& p : pixels)
        p = static_cast<std::uint8_t>(random());
    return pixels;
}

}  // namespace quovist::bench
