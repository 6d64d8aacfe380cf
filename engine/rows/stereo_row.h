// Synthesis of one stereogram row from one background row and one depth row.
//
// The row rules: the background row is tiled across a working buffer (the
// RowBuffer); then, walking outward from the middle of the picture, each
// depth column pulls onto its place, in every tile, the byte that lies
// `shift` places further out; the output is the window of the buffer that
// starts at CentreOffset. The order of the copies decides the result. The
// builder gives the same bytes without making every copy (see stereo_row.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "depth_coefficient.h"
#include "rows/chained_row.h"

namespace quovist {

// When rows the linear method does not take are built by following the
// strings of copies (chained_row.h) rather than by making every copy: where
// that is faster (the default), always, or never; tests and benchmarks set it
// to compare the two.
enum class ChainedRowUse { WhereFaster, Always, Never };
ChainedRowUse ChainedRowsUsed();
void UseChainedRows(ChainedRowUse use);

// The smallest even number of background tiles that spans twice the source
// width (0 for a source of width 0). `backgroundWidth` must not be 0.
std::uint32_t TileCount(std::uint32_t sourceWidth, std::uint32_t backgroundWidth);

// Where output column 0 lies in the working buffer: a quarter of its length,
// rounded down. `backgroundWidth` must not be 0.
std::uint64_t CentreOffset(std::uint32_t sourceWidth, std::uint32_t backgroundWidth);

// Builds rows for one pair of widths and one depth coefficient; holds the
// working buffers so that no row allocates. Cheap to create and to copy.
// Build and BuildPositions change the builder's buffers, so one builder must
// not build two rows at once: give each thread its own.
class StereoRowBuilder {
public:
    // `backgroundWidth` >= 1, `depthCoefficient` >= 1. Throws std::bad_alloc.
    StereoRowBuilder(std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                     int depthCoefficient);
    StereoRowBuilder(const StereoRowBuilder& other);
    StereoRowBuilder& operator=(const StereoRowBuilder& other);
    StereoRowBuilder(StereoRowBuilder&&) noexcept = default;
    StereoRowBuilder& operator=(StereoRowBuilder&&) noexcept = default;
    ~StereoRowBuilder() = default;

    // A builder for rows made at `scale` times the resolution, each pixel
    // `scale` sub-pixels: the source and background are `scale` times as
    // wide, the tiles as many as at scale 1, and the output window starts
    // `scale` times as far into the buffer as at scale 1, so that sub-pixels
    // line up with the pixels they divide. Its rows take their shifts column
    // by column (BuildPositions with shifts). `scale` >= 1, widths as above;
    // throws std::bad_alloc.
    static StereoRowBuilder Scaled(std::uint32_t sourceWidth, std::uint32_t backgroundWidth, std::uint32_t scale);

    std::uint32_t tileCount() const { return tiles_; }
    std::uint32_t outputWidth() const { return sourceWidth_ + backgroundWidth_; }

    // background: backgroundWidth bytes; depth: sourceWidth bytes;
    // out: sourceWidth + backgroundWidth bytes.
    void Build(const std::uint8_t* background, const std::uint8_t* depth, std::uint8_t* out);
    void Build(std::span<const std::uint8_t> background, std::span<const std::uint8_t> depth,
               std::span<std::uint8_t> out);

    // The same row as background columns rather than colours: out[j] is the
    // column of the background row whose value Build puts at j, for every
    // background row alike (sourceWidth + backgroundWidth entries).
    void BuildPositions(const std::uint8_t* depth, std::uint16_t* out);

    // A row of a Scaled builder: shifts[x] is the shift of source column x
    // (any size), out[j] the background column at output place j.
    void BuildPositions(const std::uint32_t* shifts, std::uint32_t* out);
    // The same, given the largest of the shifts.
    void BuildPositions(const std::uint32_t* shifts, std::uint32_t maxShift, std::uint32_t* out);
    // A row of a Scaled builder over any 32-bit values, colours say: the
    // background holds one per background column, and out[j] gets the value
    // of the column BuildPositions puts at j. Saves looking each one up.
    void Build(const std::uint32_t* background, const std::uint32_t* shifts, std::uint32_t maxShift,
               std::uint32_t* out);

private:
    struct ScaledTag {};
    StereoRowBuilder(ScaledTag, std::uint32_t sourceWidth, std::uint32_t backgroundWidth, std::uint32_t scale);
    template <typename Element, typename ShiftOf>
    void BuildRow(const Element* background, ShiftOf shiftOf, std::uint32_t maxShift, bool linear, Element* out);
    template <typename Element, typename Shift>
    void BuildLinear(const Element* background, const Shift* shiftAt, Element* out, std::uint32_t maxShift);
    template <typename Element, typename ShiftOf>
    void BuildInBuffer(const Element* background, ShiftOf shiftOf, Element* out);
    template <typename Element, typename ShiftOf>
    bool CopiesKeepColours(const Element* background, ShiftOf shiftOf) const;
    template <typename Element, typename ShiftOf>
    bool BuildByChains(const Element* background, ShiftOf shiftOf, std::uint32_t maxShift, Element* out);
    template <typename Element>
    void FillTiled(const Element* background, std::uint64_t from, Element* out,
                   std::uint64_t count) const;
    template <typename Shift, typename ShiftOf>
    void MarkDecidingColumns(ShiftOf shiftOf, Shift* shiftAt);
    // Whether a row whose largest shift is `shift` may be built by the
    // linear method.
    bool LinearFits(std::uint64_t shift) const;
    void Allocate();
    std::uint32_t sourceWidth_;
    std::uint32_t backgroundWidth_;
    int depthCoefficient_;
    std::uint32_t scale_ = 0;  // 0: an ordinary builder; else a Scaled one
    std::uint32_t tiles_;
    std::uint64_t length_;        // of the RowBuffer, in elements
    std::uint64_t centreOffset_;  // where the output window starts in it
    std::array<std::uint8_t, 256> shiftOf_{};
    // linear_[S]: whether a row whose largest shift is S may be built by the
    // linear method.
    std::array<bool, 256> linear_{};
    // Working memory, rebuilt by every row: the RowBuffer (tiles held
    // transposed, room for 16-bit elements, 32-bit in a Scaled builder), the shift of the column that
    // writes each output place, and the tiled pattern around the middle.
    // Then the background columns 0, 1, 2, ... that BuildPositions tiles.
    std::unique_ptr<std::uint16_t[]> rowBuffer_;
    std::unique_ptr<std::uint8_t[]> shiftAt_;
    std::unique_ptr<std::uint16_t[]> band_;
    std::unique_ptr<std::uint16_t[]> columns_;
    // A Scaled builder's: 32-bit shifts and background columns.
    std::unique_ptr<std::uint32_t[]> wideShiftAt_;
    std::unique_ptr<std::uint32_t[]> wideColumns_;
    // The chained method's: its working memory, the row's shifts and the
    // output as background columns; made on first use.
    std::unique_ptr<ChainedRows> chains_;
    std::vector<std::uint32_t> chainShifts_;
    std::vector<std::uint8_t> chainLabels_;
};

}  // namespace quovist
