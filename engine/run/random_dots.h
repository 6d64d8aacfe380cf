// Random-dot patterns: a pattern made of noise instead of a picture, for
// stereograms that show nothing but the hidden shape.
//
// The same seed gives the same pattern on every machine and build: the
// generator and the way its output becomes colour indices are written out
// here, never taken from a library distribution whose output may differ.
#pragma once

#include <cstdint>

#include "formats/bitmap_layout.h"
#include "run/stereogram_run.h"

namespace quovist {

inline constexpr std::uint32_t kMinRandomDotColours = 2;
inline constexpr std::uint32_t kMaxRandomDotColours = 256;

// SplitMix64 (Steele, Lea and Flood): one 64-bit state, a fixed output for
// every seed.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        state_ += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // A number below `bound` (>= 1): the high 32 bits scaled by `bound`. The
    // bias is below 2^-24 for every bound up to 256, too small to see.
    std::uint32_t Below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
    }

private:
    std::uint64_t state_;
};

// The colours of a random-dot pattern of `colours` entries (2 to 256), as a
// bitmap stores them (blue, green, red, reserved), entries past `colours`
// zero: index 0 black, 1 white, and the others hues spread evenly around the
// colour wheel, at full saturation, their brightness alternating between full
// and two thirds so that neighbouring hues differ in lightness too.
// Throws std::invalid_argument for a count out of range.
Palette RandomDotPalette(std::uint32_t colours);

// A `width` x `height` pattern (both >= 1) of indices below `colours` (2 to
// 256), drawn row by row from the top, left to right, one SplitMix64 number
// each, from a generator seeded with `seed`. Named "random dots". Throws
// std::invalid_argument for arguments out of range.
PatternImage MakeRandomDotPattern(std::uint64_t seed, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t colours);

// A seed for a run that was given none: from the system's random device,
// mixed with the clock in case that device is a fixed sequence.
std::uint64_t FreshSeed();

}  // namespace quovist
