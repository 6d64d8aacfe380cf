#include "rows/fine_row.h"

#include <algorithm>
#include <cstring>

#include "rows/row_simd.h"

namespace quovist {

FineRowMaker::FineRowMaker(const FinePattern& pattern, std::uint32_t sourceWidth, std::uint32_t largestShift,
                           std::uint32_t maxDepth, std::uint32_t scale)
    : pattern_(pattern), sourceWidth_(sourceWidth), scale_(scale), largestShift_(largestShift),
      divisor_(2 * std::uint64_t{maxDepth}),
      inverse_(1.0 / static_cast<double>(divisor_)),
      builder_(StereoRowBuilder::Scaled(sourceWidth, pattern.width, scale)),
      shifts_(std::size_t{sourceWidth} * scale),
      positions_((std::size_t{sourceWidth} + pattern.width) * scale)
{
    if (maxDepth == 255) {
        table_.resize(2 * std::size_t{scale_} * 255 + 1);
        for (std::size_t v = 0; v < table_.size(); ++v)
            table_[v] = Shift(v);
    }
    const bool tabulated = !table_.empty();
    switch (scale_) {
    case 1: make_ = Pick<1>(tabulated); break;
    case 2: make_ = Pick<2>(tabulated); break;
    case 3: make_ = Pick<3>(tabulated); break;
    case 4: make_ = Pick<4>(tabulated); break;
    case 5: make_ = Pick<5>(tabulated); break;
    case 6: make_ = Pick<6>(tabulated); break;
    case 7: make_ = Pick<7>(tabulated); break;
    default: make_ = Pick<8>(tabulated); break;
    }
    if (scale_ > 1 || pattern.palette == nullptr)
        subColours_.resize(std::size_t{pattern.width} * scale_);
}

void FineRowMaker::Make(std::uint32_t row, const std::uint16_t* depths, std::uint8_t* out)
{
    (this->*make_)(row, depths, out);
}

// N is a template argument so that the loops over sub-pixels unroll and the
// divisions by N become shifts or multiplies.
template <std::uint32_t N>
FineRowMaker::MakeFunction FineRowMaker::Pick(bool tabulated)
{
    return tabulated ? &FineRowMaker::MakeScaled<N, true> : &FineRowMaker::MakeScaled<N, false>;
}

// `Tabulated`: the shifts come from table_ (8-bit depths).
template <std::uint32_t N, bool Tabulated>
void FineRowMaker::MakeScaled(std::uint32_t row, const std::uint16_t* depths, std::uint8_t* out)
{
    const std::uint32_t maxShift = Shifts<N, Tabulated>(depths);
    const std::uint32_t patternRow = row % pattern_.height;
    const std::uint8_t* colours = pattern_.pixels + patternRow * pattern_.rowBytes;
    if (N == 1 && pattern_.palette != nullptr) {
        builder_.BuildPositions(shifts_.data(), maxShift, positions_.data());
        for (const std::uint32_t column : positions_)
            *out++ = colours[column];
    } else if constexpr (N == 1) {
        // Colours move as words and are narrowed to three bytes after.
        if (patternRow != subColoursRow_)
            SpreadPatternRow<N>(colours, patternRow);
        builder_.Build(subColours_.data(), shifts_.data(), maxShift, positions_.data());
        NarrowColours(positions_.data(), positions_.size(), out);
    } else {
        // The row rules move the sub-pixels' colours themselves.
        if (patternRow != subColoursRow_)
            SpreadPatternRow<N>(colours, patternRow);
        builder_.Build(subColours_.data(), shifts_.data(), maxShift, positions_.data());
        AverageSubPixels(positions_.data(), positions_.size() / N, N, out);
    }
}

// floor(v * S / (2 max)) for v = twice N times the interpolated depth,
// by a multiply: v * S stays below 2^37, so the estimate is at most one
// away and one comparison either way makes it exact.
std::uint32_t FineRowMaker::Shift(std::uint64_t v) const
{
    const std::uint64_t n = v * largestShift_;
    auto q = static_cast<std::uint64_t>(static_cast<double>(n) * inverse_);
    if (q * divisor_ > n)
        --q;
    else if (n - q * divisor_ >= divisor_)
        ++q;
    return static_cast<std::uint32_t>(q);
}

// The shifts of every sub-column; returns the largest. Whole blocks of
// columns go to the vector helper; the end columns, whose neighbours are
// themselves, and what it leaves are worked out here.
template <std::uint32_t N, bool Tabulated>
std::uint32_t FineRowMaker::Shifts(const std::uint16_t* depths)
{
    if (sourceWidth_ == 0)
        return 0;
    const std::uint32_t last = sourceWidth_ - 1;
    std::uint32_t largest = 0;
    const std::uint32_t* table = table_.data();
    const auto shiftOf = [this, table](std::uint64_t v) {
        if constexpr (Tabulated) {
            static_cast<void>(this);
            return table[v];
        } else {
            static_cast<void>(table);
            return Shift(v);
        }
    };
    const auto columns = [&](std::uint32_t from, std::uint32_t to) {
        std::uint32_t* shift = shifts_.data() + std::size_t{from} * N;
        for (std::uint32_t x = from; x < to; ++x, shift += N) {
            const std::uint64_t here = depths[x];
            const std::uint64_t left = depths[x == 0 ? 0 : x - 1];
            const std::uint64_t right = depths[x == last ? last : x + 1];
            if (left == here && right == here) {
                // Flat: every sub-column has the column's depth.
                const std::uint32_t s = shiftOf(2 * N * here);
                for (std::uint32_t k = 0; k < N; ++k)
                    shift[k] = s;
                largest = std::max(largest, s);
                continue;
            }
            // Sub-column k's centre lies (2k + 1 - N) / 2N of a pixel from x's.
            for (std::uint32_t k = 0; k < N; ++k) {
                const std::int64_t t = 2 * std::int64_t{k} + 1 - std::int64_t{N};
                const std::uint64_t v = t >= 0 ? here * (2 * N - static_cast<std::uint64_t>(t)) + right * static_cast<std::uint64_t>(t)
                                               : here * (2 * N - static_cast<std::uint64_t>(-t)) + left * static_cast<std::uint64_t>(-t);
                shift[k] = shiftOf(v);
                largest = std::max(largest, shift[k]);
            }
        }
    };
    columns(0, std::min<std::uint32_t>(1, sourceWidth_));
    const std::uint32_t stopped =
        FineShifts(depths, sourceWidth_, N, 1, largestShift_, divisor_, shifts_.data(), &largest);
    columns(stopped, sourceWidth_);
    return largest;
}

void PackColours(const FinePattern& pattern, const std::uint8_t* row, std::uint32_t copies, std::uint32_t* out)
{
    for (std::uint32_t x = 0; x < pattern.width; ++x, out += copies) {
        std::uint32_t red, green, blue;
        if (pattern.palette != nullptr) {
            const std::uint8_t* entry = pattern.palette + 4 * std::size_t{row[x]};
            red = entry[2], green = entry[1], blue = entry[0];
        } else {
            const std::uint8_t* colour = row + 3 * std::size_t{x};
            red = colour[0], green = colour[1], blue = colour[2];
        }
        const std::uint32_t packed = pattern.blueFirst ? blue | green << 8 | red << 16 : red | green << 8 | blue << 16;
        std::fill_n(out, copies, packed);
    }
}

// Every pattern pixel as N sub-pixels of its three colour bytes.
template <std::uint32_t N>
void FineRowMaker::SpreadPatternRow(const std::uint8_t* colours, std::uint32_t patternRow)
{
    PackColours(pattern_, colours, N, subColours_.data());
    subColoursRow_ = patternRow;
}

}  // namespace quovist
