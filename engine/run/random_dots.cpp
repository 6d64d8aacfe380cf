/*
 * Makes an indexed pattern of random dots together with its palette, and supplies seeds for it.
 * MakeRandomDotPattern gets the palette from RandomDotPalette, which also checks the colour count,
 * then draws one index per pixel from a generator started with the seed. The same seed, size and
 * colour count therefore repeat the same picture.
 */
#include "run/random_dots.h"

#include <chrono>
#include <random>
#include <stdexcept>

namespace quovist {

namespace {

struct Rgb {
    std::uint8_t red, green, blue;
};

// Hue `step` of `steps` around the colour wheel (red, yellow, green, cyan,
// blue, magenta), at full saturation and brightness `value`, in integers.
Rgb Hue(std::uint32_t step, std::uint32_t steps, std::uint32_t value)
{
    // `steps` must not be 0, and `step` stays below it so that sector ends at 5, the default case.
    // Step 1 of 6 gives position 256: sector 1, rising 0, falling 255, which is yellow.
    const std::uint32_t position = step * 1536 / steps;  // six sectors of 256
    const std::uint32_t sector = position / 256;
    const std::uint32_t rising = position % 256;
    const std::uint32_t falling = 255 - rising;
    std::uint32_t red = 0, green = 0, blue = 0;
    switch (sector) {
    case 0: red = 255; green = rising; break;
    case 1: red = falling; green = 255; break;
    case 2: green = 255; blue = rising; break;
    case 3: green = falling; blue = 255; break;
    case 4: red = rising; blue = 255; break;
    default: red = 255; blue = falling; break;
    }
    const auto scale = [value](std::uint32_t channel) { return static_cast<std::uint8_t>(channel * value / 255); };
    return {scale(red), scale(green), scale(blue)};
}

// Entries are four bytes in the order blue, green, red, zero; PaletteLuminance in guides.cpp reads
// them the same way.
void SetEntry(Palette& palette, std::uint32_t index, Rgb colour)
{
    palette[4 * index] = colour.blue;
    palette[4 * index + 1] = colour.green;
    palette[4 * index + 2] = colour.red;
    palette[4 * index + 3] = 0;
}

}  // namespace

Palette RandomDotPalette(std::uint32_t colours)
{
    if (colours < kMinRandomDotColours || colours > kMaxRandomDotColours)
        throw std::invalid_argument("random dots need 2 to 256 colours");
    Palette palette{};
    SetEntry(palette, 0, {0, 0, 0});
    SetEntry(palette, 1, {255, 255, 255});
    const std::uint32_t hues = colours - 2;
    // With two colours hues is 0 and Hue, which divides by it, is not called. Alternating 255 and
    // 170 sets neighbouring hues apart in brightness too.
    for (std::uint32_t i = 0; i < hues; ++i)
        SetEntry(palette, 2 + i, Hue(i, hues, i % 2 == 0 ? 255 : 170));
    return palette;
}

PatternImage MakeRandomDotPattern(std::uint64_t seed, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t colours)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("random dots need a width and a height");
    PatternImage pattern;
    pattern.name = "random dots";
    pattern.info.width = width;
    pattern.info.height = height;
    pattern.info.format = PixelFormat::Indexed8;
    pattern.info.palette = RandomDotPalette(colours);
    pattern.info.colours = colours;
    pattern.info.storage = "random dots";
    const std::size_t size = std::size_t{width} * height;
    pattern.pixels = ByteBuffer::Uninitialized(size);
    SplitMix64 random(seed);
    std::uint8_t* pixel = pattern.pixels.data();
    // Fills every byte of the uninitialized buffer, row by row; another order would change the
    // picture a seed gives.
    for (std::size_t i = 0; i < size; ++i)
        pixel[i] = static_cast<std::uint8_t>(random.Below(colours));
    return pattern;
}

std::uint64_t FreshSeed()
{
    std::random_device device;
    const std::uint64_t fromDevice = (std::uint64_t{device()} << 32) ^ device();
    // The standard lets random_device be deterministic, so the clock is mixed in to vary the seed
    // between runs.
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return SplitMix64(fromDevice ^ now).Next();
}

}  // namespace quovist
