// Draws the example files: Ishod.bmp, a depth image of a ring with a ball
// floating in it over a low stepped base; Bcgrnd.bmp, a fine, colourful
// pattern that tiles seamlessly; and knot.obj, a 3-D model of a trefoil knot
// tied in a tube. Output is deterministic, so the committed files can be
// drawn again byte for byte.
//
// Usage: make_examples OUTPUT_FOLDER

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/picture.h"

namespace {

constexpr std::uint32_t kDepthWidth = 640;
constexpr std::uint32_t kDepthHeight = 400;
constexpr std::uint32_t kPatternSize = 128;

void SetColour(quovist::Palette& palette, int index, double red, double green, double blue)
{
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    palette[static_cast<std::size_t>(index) * 4 + 0] = byte(blue);
    palette[static_cast<std::size_t>(index) * 4 + 1] = byte(green);
    palette[static_cast<std::size_t>(index) * 4 + 2] = byte(red);
    palette[static_cast<std::size_t>(index) * 4 + 3] = 0;
}

quovist::Picture DrawDepth()
{
    quovist::Palette grey{};
    for (int i = 0; i < 256; ++i)
        SetColour(grey, i, i / 255.0, i / 255.0, i / 255.0);

    std::vector<std::uint8_t> pixels(std::size_t{kDepthWidth} * kDepthHeight);
    const double cx = kDepthWidth / 2.0;
    const double cy = kDepthHeight / 2.0;
    for (std::uint32_t y = 0; y < kDepthHeight; ++y) {
        for (std::uint32_t x = 0; x < kDepthWidth; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const double r = std::hypot(dx, dy);
            double depth = 0;
            // A low square plinth, two steps high.
            if (std::abs(dx) < 250 && std::abs(dy) < 170)
                depth = 30;
            if (std::abs(dx) < 220 && std::abs(dy) < 150)
                depth = 60;
            // A torus lying in the picture plane: tube radius 38 around a circle of 120.
            const double tube = r - 120.0;
            if (std::abs(tube) < 38.0)
                depth = std::max(depth, 100.0 + 70.0 * std::sqrt(1.0 - (tube / 38.0) * (tube / 38.0)));
            // A ball in the hole, nearest of all.
            if (r < 62.0)
                depth = std::max(depth, 120.0 + 90.0 * std::sqrt(1.0 - (r / 62.0) * (r / 62.0)));
            pixels[std::size_t{y} * kDepthWidth + x] = static_cast<std::uint8_t>(depth + 0.5);
        }
    }
    return quovist::Picture::FromRows(kDepthWidth, kDepthHeight, grey, pixels);
}

quovist::Picture DrawPattern()
{
    // 256 vivid colours round the hue circle, in four brightness bands so that
    // neighbouring indices differ clearly.
    quovist::Palette palette{};
    for (int i = 0; i < 256; ++i) {
        const double hue = (i % 64) / 64.0 * 6.0;
        const double value = 0.55 + 0.15 * (i / 64);
        const double f = hue - std::floor(hue);
        const double p = value * 0.15, q = value * (1 - 0.85 * f), t = value * (1 - 0.85 * (1 - f));
        switch (static_cast<int>(hue)) {
        case 0: SetColour(palette, i, value, t, p); break;
        case 1: SetColour(palette, i, q, value, p); break;
        case 2: SetColour(palette, i, p, value, t); break;
        case 3: SetColour(palette, i, p, q, value); break;
        case 4: SetColour(palette, i, t, p, value); break;
        default: SetColour(palette, i, value, p, q); break;
        }
    }

    // Smooth waves with whole periods across the tile, so it repeats without
    // seams, plus per-pixel grain that gives the eyes detail to lock on to.
    std::uint32_t seed = 20261215;
    auto random = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    constexpr double kTurn = 2 * std::numbers::pi / kPatternSize;
    std::vector<std::uint8_t> pixels(std::size_t{kPatternSize} * kPatternSize);
    for (std::uint32_t y = 0; y < kPatternSize; ++y) {
        for (std::uint32_t x = 0; x < kPatternSize; ++x) {
            const double wave = std::sin(3 * x * kTurn + 2 * std::sin(2 * y * kTurn)) +
                                std::sin(5 * y * kTurn + 1.5 * std::cos(3 * x * kTurn));
            const int hue = static_cast<int>((wave + 2.0) / 4.0 * 64.0) + static_cast<int>(random() % 9);
            const int band = static_cast<int>(random() % 4);
            pixels[std::size_t{y} * kPatternSize + x] = static_cast<std::uint8_t>(band * 64 + hue % 64);
        }
    }
    return quovist::Picture::FromRows(kPatternSize, kPatternSize, palette, pixels);
}

}  // namespace

// A trefoil knot, a tube of 0.5 around the curve (sin t + 2 sin 2t,
// cos t - 2 cos 2t, -sin 3t): 72 rings of 10 vertices, as an OBJ model.
void WriteKnot(const std::string& path)
{
    constexpr int kRings = 72;
    constexpr int kAround = 10;
    constexpr double kTube = 0.5;
    struct Vector {
        double x, y, z;
    };
    const auto curve = [](double t) {
        return Vector{std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)};
    };
    const auto unit = [](Vector v) {
        const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vector{v.x / length, v.y / length, v.z / length};
    };
    const auto cross = [](Vector a, Vector b) {
        return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path);
    std::fprintf(file, "# A trefoil knot tied in a tube, drawn by tools/make_examples.cpp\no knot\n");
    for (int ring = 0; ring < kRings; ++ring) {
        const double t = 2 * std::numbers::pi * ring / kRings;
        const Vector centre = curve(t), ahead = curve(t + 1e-4);
        const Vector tangent = unit({ahead.x - centre.x, ahead.y - centre.y, ahead.z - centre.z});
        // The curve never runs along Z, so the tube's frame can lean on it.
        const Vector side = unit(cross(tangent, {0, 0, 1}));
        const Vector up = cross(side, tangent);
        for (int k = 0; k < kAround; ++k) {
            const double a = 2 * std::numbers::pi * k / kAround;
            const double c = kTube * std::cos(a), s = kTube * std::sin(a);
            std::fprintf(file, "v %.4f %.4f %.4f\n", centre.x + c * side.x + s * up.x, centre.y + c * side.y + s * up.y,
                         centre.z + c * side.z + s * up.z);
        }
    }
    for (int ring = 0; ring < kRings; ++ring)
        for (int k = 0; k < kAround; ++k) {
            const int a = ring * kAround + k + 1, b = ring * kAround + (k + 1) % kAround + 1;
            const int c = (ring + 1) % kRings * kAround + (k + 1) % kAround + 1, d = (ring + 1) % kRings * kAround + k + 1;
            std::fprintf(file, "f %d %d %d %d\n", a, b, c, d);
        }
    if (std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    try {
        quovist::SavePicture(folder + "/Ishod.bmp", DrawDepth());
        quovist::SavePicture(folder + "/Bcgrnd.bmp", DrawPattern());
        WriteKnot(folder + "/knot.obj");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
