// Oversampled rows: shifts in fractions of a pixel, or spread over a share
// of the pattern, from depths at their full precision.
//
// The row is built `N` times as wide: depth column x becomes sub-columns
// xN .. xN + N - 1, each with the depth interpolated linearly at its centre
// between the centres of x and its nearer neighbour (the end columns keep
// theirs), and shift floor(depth * N * S / max). Pattern pixels become N
// sub-pixels each, the row rules run on the wider row (a Scaled
// StereoRowBuilder), and every N sub-pixels of the result are averaged.
#pragma once

#include <cstdint>
#include <vector>

#include "rows/stereo_row.h"

namespace quovist {

// The pattern a fine row is made over: rows top-down, `rowBytes` apart, of
// palette indices (the palette's entries blue, green, red, unused) or of
// three colour bytes.
struct FinePattern {
    const std::uint8_t* pixels = nullptr;
    std::uint64_t rowBytes = 0;
    std::uint32_t width = 0;   // >= 1
    std::uint32_t height = 0;  // >= 1
    const std::uint8_t* palette = nullptr;  // 256 entries of 4 bytes; null: three colour bytes a pixel
    bool blueFirst = false;  // colours out in the other order: the third byte first
};

// The colours of one pattern row as words of three colour bytes, lowest
// first, in the order Make gives them (blue first for blueFirst), each put
// `copies` times in a row: pattern.width * copies words.
void PackColours(const FinePattern& pattern, const std::uint8_t* row, std::uint32_t copies, std::uint32_t* out);

// Builds oversampled rows of one pattern; one per thread. The pattern must
// outlive it.
class FineRowMaker {
public:
    // `largestShift`: S, in output pixels; `maxDepth`: the largest depth of
    // the depth image's precision (255 or 65535); 1 <= scale <= 8.
    FineRowMaker(const FinePattern& pattern, std::uint32_t sourceWidth, std::uint32_t largestShift,
                 std::uint32_t maxDepth, std::uint32_t scale);

    // `row` counts output rows from the top and picks the pattern row;
    // depths: sourceWidth of them; out: sourceWidth + pattern width pixels,
    // of one index each over a palette pattern at scale 1, else of three
    // colour bytes (red, green, blue as the pattern's colour bytes lie, the
    // palette's in that order; the other way round for blueFirst).
    void Make(std::uint32_t row, const std::uint16_t* depths, std::uint8_t* out);

private:
    using MakeFunction = void (FineRowMaker::*)(std::uint32_t, const std::uint16_t*, std::uint8_t*);
    template <std::uint32_t N>
    static MakeFunction Pick(bool tabulated);
    template <std::uint32_t N, bool Tabulated>
    void MakeScaled(std::uint32_t row, const std::uint16_t* depths, std::uint8_t* out);
    template <std::uint32_t N, bool Tabulated>
    std::uint32_t Shifts(const std::uint16_t* depths);
    std::uint32_t Shift(std::uint64_t v) const;
    template <std::uint32_t N>
    void SpreadPatternRow(const std::uint8_t* colours, std::uint32_t patternRow);

    FinePattern pattern_;
    std::uint32_t sourceWidth_;
    std::uint32_t scale_;
    std::uint32_t largestShift_;
    std::uint64_t divisor_;
    double inverse_;
    StereoRowBuilder builder_;
    MakeFunction make_ = nullptr;
    std::vector<std::uint32_t> table_;  // the shift of every v, for 8-bit depths
    std::vector<std::uint32_t> shifts_;
    std::vector<std::uint32_t> positions_;
    std::vector<std::uint32_t> subColours_;
    std::uint32_t subColoursRow_ = UINT32_MAX;
};

}  // namespace quovist
