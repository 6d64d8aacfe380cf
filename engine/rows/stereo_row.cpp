#include "rows/stereo_row.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "rows/row_simd.h"

// Two ways to the same row.
//
// Positions below are window positions: p stands for buffer index
// CentreOffset + p, so output column j is position j. Wb is the background
// width, S the row's largest shift, T(p) = background[(CentreOffset + p) mod Wb]
// the tiled pattern, and for a column x with shift s: h = s / 2, a = s - h.
//
// The linear method. Take the buffer as endless and every copy as made, in
// every tile: column x of the right half sets R[p] = R[p + s] for each
// p = x - h + k Wb, k >= 1, and column x of the left half sets R[q] = R[q - s]
// for each q = x + h - n Wb, n >= 0. No copy of a column reads a place the
// same column writes before it (reads run ahead of writes), so each column
// acts at once on the state before it.
//
// Right half. Let F be the places x' - h' of the columns done so far. Then
// R[p + Wb] = R[p] for every p outside F: true of the tiling, and a column
// keeps it, because the places it writes are shut under adding Wb except for
// its own x - h (which joins F), and the places it reads, x + a + k Wb, lie
// beyond every member of F. Now take place j and the last column x* whose
// copies write it; with S < Wb that is the largest column with x - h = j - Wb
// if there is one, as columns writing j from further tiles lie more than a
// tile to the left. If x* - h* = j - Wb, x* read R[j + s*], which equals
// R[j + s* - Wb] = R[x* + a*] by the rule above; when S < Wb no later column
// writes x* + a* (it would need x' - h' <= x* + a* - Wb < x* - S / 2), so that
// byte is already final: out[j] = out[j - Wb + s*]. Otherwise j - Wb has the
// same writers as j and, by the rule, the same byte: out[j] = out[j - Wb].
// Both read earlier places, so one ascending pass gives the right half, once
// the shift of the last column with x - h = j - Wb is known for each j.
// The left half is the mirror image: out[q] = out[q + Wb - s], s the shift of
// the smallest column with x + h = q, or out[q + Wb] where there is none, in
// one descending pass. With S < Wb the right half writes only at or beyond
// Ws / 2 + S / 2 and the left half only below, neither reads what the other
// writes, and each sees the plain tiling on the other's side. Every place
// reads one at least Wb - S places back along its pass, so where Wb - S >= 64
// a block of 64 places reads only places finished before the block and may
// be built at once (row_simd.h).
//
// The real buffer ends, and copies that would read past an end are not made.
// Such a copy's place lies within S of the end; a byte that differs from the
// endless buffer's reaches a place only through a chain of copies, each
// moving it at most S places and each made by a column at least Wb - S
// columns after the one before it (it reads a tile nearer the middle). So
// the output is exact when the window keeps S * (1 + hops) away from both
// ends, hops being the most such steps that fit in a half: a check of S that
// the constructor tabulates.
//
// Rows the linear method does not take (shifts as wide as the pattern, or
// windows too near the buffer's ends): where every copy moves a colour onto
// the same colour they are the tiling; over patterns up to 256 wide they are
// built from strings of copies in time that follows the width
// (chained_row.cpp) where they span enough tiles for that to pay; the rest
// take the general path.
//
// The general path makes every copy. It holds the RowBuffer transposed
// (offset in the background major, tile minor), so that the copies of one
// column into all tiles are one contiguous run. On the left half a shift that
// is a multiple of Wb copies a run onto itself a few tiles further on, one
// element after another: it repeats the run's start.

namespace quovist {

namespace {
ChainedRowUse chainedRows = ChainedRowUse::WhereFaster;

// Making every copy costs a column half the tiles in moves of a few
// picoseconds each, and some 15 ns besides; following strings costs a column
// some 30 ns whatever the tiles (65535-wide rows, one core of an AMD EPYC:
// even at 4370 tiles, strings first at 6554), so strings pay from about this
// many tiles.
constexpr std::uint32_t kChainedFromTiles = 6144;
}  // namespace

ChainedRowUse ChainedRowsUsed() { return chainedRows; }
void UseChainedRows(ChainedRowUse use) { chainedRows = use; }

std::uint32_t TileCount(std::uint32_t sourceWidth, std::uint32_t backgroundWidth)
{
    const std::uint64_t span = 2 * std::uint64_t{sourceWidth};
    const std::uint64_t q = span / backgroundWidth;
    if (q % 2 == 1)
        return static_cast<std::uint32_t>(q + 1);
    if (q * backgroundWidth < span)
        return static_cast<std::uint32_t>(q + 2);
    return static_cast<std::uint32_t>(q);
}

std::uint64_t CentreOffset(std::uint32_t sourceWidth, std::uint32_t backgroundWidth)
{
    return std::uint64_t{TileCount(sourceWidth, backgroundWidth)} * backgroundWidth / 4;
}

namespace {

using Index = std::int64_t;

std::size_t Size(Index count) { return static_cast<std::size_t>(count); }

// The shifts of a row of depth bytes, each depth's from the builder's table.
struct DepthShifts {
    const std::uint8_t* depth;
    const std::array<std::uint8_t, 256>* table;
    std::uint8_t operator()(Index x) const { return (*table)[depth[x]]; }
};

// base[period + i] = base[i] for i = 0 ... count - 1 in that order: the
// first `period` elements repeat. Copies whole periods, doubling.
template <typename Element>
void RepeatForward(Element* base, Index period, Index count)
{
    Index filled = period;
    for (Index done = 0; done < count;) {
        const Index n = std::min(filled, count - done);
        std::memcpy(base + filled, base, Size(n) * sizeof(Element));
        done += n;
        filled += n;
    }
}

}  // namespace

StereoRowBuilder::StereoRowBuilder(std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                                   int depthCoefficient)
    : sourceWidth_(sourceWidth),
      backgroundWidth_(backgroundWidth),
      depthCoefficient_(depthCoefficient),
      tiles_(TileCount(sourceWidth, backgroundWidth)),
      length_(std::uint64_t{tiles_} * backgroundWidth),
      centreOffset_(length_ / 4)
{
    Allocate();
    for (std::size_t depth = 0; depth < shiftOf_.size(); ++depth)
        shiftOf_[depth] = static_cast<std::uint8_t>(depth / static_cast<unsigned>(depthCoefficient));
    for (std::uint32_t column = 0; column < backgroundWidth; ++column)
        columns_[column] = static_cast<std::uint16_t>(column);
    for (std::uint32_t shift = 1; shift < linear_.size(); ++shift)
        linear_[shift] = LinearFits(shift);
}

StereoRowBuilder::StereoRowBuilder(ScaledTag, std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                                   std::uint32_t scale)
    : sourceWidth_(sourceWidth * scale),
      backgroundWidth_(backgroundWidth * scale),
      depthCoefficient_(1),
      scale_(scale),
      tiles_(TileCount(sourceWidth, backgroundWidth)),
      length_(std::uint64_t{tiles_} * backgroundWidth_),
      centreOffset_(CentreOffset(sourceWidth, backgroundWidth) * scale)
{
    Allocate();
    wideShiftAt_ = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{sourceWidth_} + backgroundWidth_);
    wideColumns_ = std::make_unique_for_overwrite<std::uint32_t[]>(backgroundWidth_);
    for (std::uint32_t column = 0; column < backgroundWidth_; ++column)
        wideColumns_[column] = column;
}

StereoRowBuilder StereoRowBuilder::Scaled(std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                                          std::uint32_t scale)
{
    return StereoRowBuilder(ScaledTag{}, sourceWidth, backgroundWidth, scale);
}

void StereoRowBuilder::Allocate()
{
    // A Scaled builder's elements are 32-bit columns: twice the room.
    const std::uint64_t elementWords = scale_ == 0 ? 1 : 2;
    rowBuffer_ = std::make_unique_for_overwrite<std::uint16_t[]>(length_ * elementWords);
    shiftAt_ = std::make_unique_for_overwrite<std::uint8_t[]>(scale_ == 0 ? std::size_t{sourceWidth_} + backgroundWidth_ : 0);
    band_ = std::make_unique_for_overwrite<std::uint16_t[]>(2 * std::size_t{backgroundWidth_} * elementWords);
    columns_ = std::make_unique_for_overwrite<std::uint16_t[]>(scale_ == 0 ? backgroundWidth_ : 0);
}

bool StereoRowBuilder::LinearFits(std::uint64_t shift) const
{
    const Index wb = backgroundWidth_;
    const Index ws = sourceWidth_;
    const auto s = static_cast<Index>(shift);
    if (s < 1 || s >= wb || ws == 0)
        return false;
    const Index length = static_cast<Index>(length_);
    const Index centre = static_cast<Index>(centreOffset_);
    const Index rightColumns = ws - ws / 2;
    const Index leftColumns = ws / 2;
    const Index rightReach = s * (1 + (rightColumns - 1) / (wb - s));
    const Index leftReach = leftColumns > 0 ? s * (1 + (leftColumns - 1) / (wb - s)) : 0;
    return ws + wb + rightReach <= length - centre && leftReach <= centre;
}

StereoRowBuilder::StereoRowBuilder(const StereoRowBuilder& other)
    : StereoRowBuilder(other.scale_ == 0
                           ? StereoRowBuilder(other.sourceWidth_, other.backgroundWidth_, other.depthCoefficient_)
                           : Scaled(other.sourceWidth_ / other.scale_, other.backgroundWidth_ / other.scale_,
                                    other.scale_))
{
}

StereoRowBuilder& StereoRowBuilder::operator=(const StereoRowBuilder& other)
{
    if (this != &other)
        *this = StereoRowBuilder(other);
    return *this;
}

void StereoRowBuilder::Build(std::span<const std::uint8_t> background,
                             std::span<const std::uint8_t> depth, std::span<std::uint8_t> out)
{
    Build(background.data(), depth.data(), out.data());
}

void StereoRowBuilder::Build(const std::uint8_t* background, const std::uint8_t* depth,
                             std::uint8_t* out)
{
    const std::uint32_t maxShift = shiftOf_[LargestByte(depth, sourceWidth_)];
    BuildRow(background, DepthShifts{depth, &shiftOf_}, maxShift, linear_[maxShift], out);
}

void StereoRowBuilder::BuildPositions(const std::uint8_t* depth, std::uint16_t* out)
{
    const std::uint32_t maxShift = shiftOf_[LargestByte(depth, sourceWidth_)];
    BuildRow(columns_.get(), DepthShifts{depth, &shiftOf_}, maxShift, linear_[maxShift], out);
}

void StereoRowBuilder::BuildPositions(const std::uint32_t* shifts, std::uint32_t* out)
{
    BuildPositions(shifts, sourceWidth_ == 0 ? 0 : *std::max_element(shifts, shifts + sourceWidth_), out);
}

void StereoRowBuilder::BuildPositions(const std::uint32_t* shifts, std::uint32_t maxShift, std::uint32_t* out)
{
    Build(wideColumns_.get(), shifts, maxShift, out);
}

void StereoRowBuilder::Build(const std::uint32_t* background, const std::uint32_t* shifts, std::uint32_t maxShift,
                             std::uint32_t* out)
{
    if (maxShift != 0 && LinearFits(maxShift)) {
        // The deciding columns, runs of one shift stored at once.
        const Index ws = sourceWidth_;
        std::uint32_t* marks = wideShiftAt_.get();
        std::memset(marks, 0, Size(ws + backgroundWidth_) * sizeof(std::uint32_t));
        MarkLeftHalf(shifts, ws / 2, marks);
        MarkRightHalf(shifts, ws / 2, ws, backgroundWidth_, marks);
        BuildLinear(background, marks, out, maxShift);
        return;
    }
    const auto shiftOf = [shifts](Index x) { return shifts[x]; };
    BuildRow(background, shiftOf, maxShift, false, out);
}

// For the linear method: the shift of the column that decides each output
// place, 0 where none does (see the top of this file).
template <typename Shift, typename ShiftOf>
void StereoRowBuilder::MarkDecidingColumns(ShiftOf shiftOf, Shift* shiftAt)
{
    const Index wb = backgroundWidth_;
    const Index ws = sourceWidth_;
    const Index half = ws / 2;
    std::memset(shiftAt, 0, Size(ws + wb) * sizeof(Shift));
    if constexpr (std::is_same_v<ShiftOf, DepthShifts> && std::is_same_v<Shift, std::uint8_t>) {
        MarkDepthColumns(shiftOf.depth, shiftOf.table->data(), ws, wb, shiftAt);
        return;
    }
    // The left half's place x + h goes to the column nearest the edge,
    // which comes last; the right half's place x - h + Wb likewise.
    for (Index x = half - 1; x >= 0; --x) {
        const Shift shift = static_cast<Shift>(shiftOf(x));
        shiftAt[x + shift / 2] = shift;
    }
    for (Index x = half; x < ws; ++x) {
        const Shift shift = static_cast<Shift>(shiftOf(x));
        shiftAt[x - shift / 2 + wb] = shift;
    }
}

template <typename Element, typename ShiftOf>
void StereoRowBuilder::BuildRow(const Element* background, ShiftOf shiftOf, std::uint32_t maxShift, bool linear,
                                Element* out)
{
    // A shift of 0 copies an element onto itself, and over a background of
    // one colour every copy moves that colour onto itself.
    const std::uint64_t width = outputWidth();
    if (maxShift == 0) {
        FillTiled(background, centreOffset_, out, width);
        return;
    }
    if (linear) {
        if constexpr (std::is_same_v<Element, std::uint32_t>) {
            MarkDecidingColumns(shiftOf, wideShiftAt_.get());
            BuildLinear(background, wideShiftAt_.get(), out, maxShift);
        } else {
            MarkDecidingColumns(shiftOf, shiftAt_.get());
            BuildLinear(background, shiftAt_.get(), out, maxShift);
        }
        return;
    }
    if (std::all_of(background, background + backgroundWidth_,
                    [first = background[0]](Element b) { return b == first; })) {
        FillTiled(background, centreOffset_, out, width);
        return;
    }
    if (CopiesKeepColours(background, shiftOf)) {
        FillTiled(background, centreOffset_, out, width);
        return;
    }
    const bool chained = chainedRows == ChainedRowUse::Always ||
                         (chainedRows == ChainedRowUse::WhereFaster && tiles_ >= kChainedFromTiles);
    if (chained && BuildByChains(background, shiftOf, maxShift, out))
        return;
    BuildInBuffer(background, shiftOf, out);
}

// The places of one residue modulo Wb start as one colour, and a column's
// copies all go from the places of one residue to those of one other (see
// chained_row.cpp). Where every column's two residues hold the same colour,
// each residue keeps its one colour through every copy: the row is the
// tiling. Columns whose copies are all left out are counted too, which only
// makes the test stricter.
template <typename Element, typename ShiftOf>
bool StereoRowBuilder::CopiesKeepColours(const Element* background, ShiftOf shiftOf) const
{
    const Index wb = backgroundWidth_;
    const Index ws = sourceWidth_;
    const Index centre = static_cast<Index>(centreOffset_);
    const WidthDivider by(wb);
    const auto residue = [&by, wb](Index v) {
        return v >= 0 && v < (Index{1} << 40) ? by.Remainder(v) : (v % wb + wb) % wb;
    };
    for (Index x = ws / 2; x < ws; ++x) {
        const Index shift = static_cast<Index>(shiftOf(x));
        if (shift == 0)
            continue;
        const Index a = residue(centre + wb + x - shift / 2);
        if (background[a] != background[residue(a + shift)])
            return false;
    }
    for (Index x = ws / 2 - 1; x >= 0; --x) {
        const Index shift = static_cast<Index>(shiftOf(x));
        if (shift == 0)
            continue;
        const Index last = centre + x - (shift - shift / 2);
        if (last < 0)
            continue;
        const Index b = residue(last);
        if (background[b] != background[residue(b + shift)])
            return false;
    }
    return true;
}

template <typename Element, typename ShiftOf>
bool StereoRowBuilder::BuildByChains(const Element* background, ShiftOf shiftOf, std::uint32_t maxShift,
                                     Element* out)
{
    const RowGeometry geometry{sourceWidth_, backgroundWidth_, tiles_, static_cast<std::int64_t>(centreOffset_)};
    if (!ChainedRows::Fits(geometry, maxShift))
        return false;
    if (!chains_)
        chains_ = std::make_unique<ChainedRows>();
    chainShifts_.resize(sourceWidth_);
    for (std::uint32_t x = 0; x < sourceWidth_; ++x)
        chainShifts_[x] = static_cast<std::uint32_t>(shiftOf(x));
    const std::uint64_t width = outputWidth();
    chainLabels_.resize(width);
    if (!chains_->Build(geometry, chainShifts_.data(), maxShift, chainLabels_.data()))
        return false;
    const std::uint64_t inBuffer = std::min<std::uint64_t>(width, length_ > centreOffset_ ? length_ - centreOffset_ : 0);
    for (std::uint64_t j = 0; j < inBuffer; ++j)
        out[j] = background[chainLabels_[j]];
    FillTiled(background, centreOffset_ + inBuffer, out + inBuffer, width - inBuffer);
    return true;
}

// out[i] = background[(from + i) mod Wb] for i < count.
template <typename Element>
void StereoRowBuilder::FillTiled(const Element* background, std::uint64_t from, Element* out,
                                 std::uint64_t count) const
{
    if (count == 0)
        return;
    const std::uint64_t wb = backgroundWidth_;
    const std::uint64_t start = from % wb;
    const std::uint64_t head = std::min(wb - start, count);
    std::memcpy(out, background + start, head * sizeof(Element));
    std::memcpy(out + head, background, std::min(start, count - head) * sizeof(Element));
    // Whole background widths are in place: double them.
    for (std::uint64_t filled = std::min(wb, count); filled < count; filled *= 2)
        std::memcpy(out + filled, out, std::min(filled, count - filled) * sizeof(Element));
}

template <typename Element, typename Shift>
void StereoRowBuilder::BuildLinear(const Element* background, const Shift* shiftAt, Element* out,
                                   std::uint32_t maxShift)
{
    const Index wb = backgroundWidth_;
    const Index ws = sourceWidth_;
    const Index width = ws + wb;
    const Index split = ws / 2 + maxShift / 2;

    // Each half sees the plain tiling on the other's side of the split.
    Element* band = reinterpret_cast<Element*>(band_.get());
    const Index bandStart = split - wb;
    const Index centre = static_cast<Index>(centreOffset_);
    const auto bandFrom = static_cast<std::uint64_t>((centre + bandStart) % wb + wb);
    constexpr bool kWords = std::is_same_v<Element, std::uint32_t> && std::is_same_v<Shift, std::uint32_t>;
    if constexpr (kWords) {
        if (wb - maxShift >= 16 && bandStart >= 0 && split + wb <= width) {
            // Sub-pixels, 16 at a time (see row_simd.h), each half in one
            // pass: the plain tiling the half reads on the other side of
            // the split is put there in the row itself for the pass.
            const auto count = static_cast<std::uint64_t>(wb);
            FillTiled(background, bandFrom, out + bandStart, count);
            CopyBackAscending(out, shiftAt, split, width, wb, width);
            std::memcpy(band, out + split, Size(wb) * sizeof(Element));
            FillTiled(background, bandFrom + count, out + split, count);
            CopyBackDescending(out, shiftAt, split - 1, 0, wb, width);
            std::memcpy(out + split, band, Size(wb) * sizeof(Element));
            return;
        }
    }
    FillTiled(background, bandFrom, band, 2 * static_cast<std::uint64_t>(wb));
    Index j = split;
    for (const Index end = std::min(split + wb, width); j < end; ++j) {
        const Index from = j - wb + shiftAt[j];
        out[j] = from < split ? band[from - bandStart] : out[from];
    }
    // Indices, 64 at a time where the shifts allow (see row_simd.h).
    const bool blocks = maxShift <= 64 && wb - maxShift >= 64;
    constexpr bool kBytes = std::is_same_v<Element, std::uint8_t> && std::is_same_v<Shift, std::uint8_t>;
    if constexpr (kBytes) {
        if (blocks)
            j = CopyBackAscending(out, shiftAt, j, width, wb);
    }
    if constexpr (kWords) {
        if (wb - maxShift >= 16) {
            CopyBackAscending(out, shiftAt, j, width, wb, width);
            j = width;
        }
    }
    for (; j < width; ++j)
        out[j] = out[j - wb + shiftAt[j]];
    Index q = split - 1;
    for (const Index end = std::max<Index>(bandStart, 0); q >= end; --q) {
        const Index from = q + wb - shiftAt[q];
        out[q] = from >= split ? band[from - bandStart] : out[from];
    }
    if constexpr (kBytes) {
        if (blocks)
            q = CopyBackDescending(out, shiftAt, q, 0, wb);
    }
    if constexpr (kWords) {
        if (wb - maxShift >= 16) {
            CopyBackDescending(out, shiftAt, q, 0, wb, width);
            q = -1;
        }
    }
    for (; q >= 0; --q)
        out[q] = out[q + wb - shiftAt[q]];
}

template <typename Element, typename ShiftOf>
void StereoRowBuilder::BuildInBuffer(const Element* background, ShiftOf shiftOf, Element* out)
{
    const Index wb = backgroundWidth_;
    const Index ws = sourceWidth_;
    const Index tiles = tiles_;
    const Index halfTiles = tiles / 2;
    const Index length = static_cast<Index>(length_);
    const Index centre = static_cast<Index>(centreOffset_);
    Element* rows = reinterpret_cast<Element*>(rowBuffer_.get());
    // Buffer index p lives in row p mod Wb, at tile p / Wb.
    const auto place = [rows, wb, tiles](Index p) { return rows + p % wb * tiles + p / wb; };

    for (Index offset = 0; offset < wb; ++offset)
        std::fill_n(rows + offset * tiles, tiles, background[offset]);

    for (Index x = ws / 2; x < ws; ++x) {
        const Index shift = static_cast<Index>(shiftOf(x));
        if (shift == 0)
            continue;
        // Tile t reads first + t Wb while that is inside the buffer; the
        // places written lie before the places read, so a run within one row
        // is a memmove.
        const Index first = centre + wb + x + (shift - shift / 2);
        if (first >= length)
            continue;
        const Index count = std::min(halfTiles, (length - 1 - first) / wb + 1);
        std::memmove(place(first - shift), place(first), Size(count) * sizeof(Element));
    }

    for (Index x = ws / 2 - 1; x >= 0; --x) {
        const Index shift = static_cast<Index>(shiftOf(x));
        if (shift == 0)
            continue;
        // Tile n reads last - n Wb while that is not below the buffer, the
        // lowest first.
        const Index last = centre + x - (shift - shift / 2);
        if (last < 0)
            continue;
        const Index count = std::min(halfTiles, last / wb) + 1;
        const Index lowest = last - (count - 1) * wb;
        if (shift % wb == 0)
            RepeatForward(place(lowest), shift / wb, count);
        else
            std::memcpy(place(lowest + shift), place(lowest), Size(count) * sizeof(Element));
    }

    // The window, and the tiling continued where it runs past the buffer.
    const Index width = ws + wb;
    const Index inBuffer = std::clamp<Index>(length - centre, 0, width);
    Index offset = length > 0 ? centre % wb : 0;
    Index tile = length > 0 ? centre / wb : 0;
    for (Index column = 0; column < inBuffer; ++column) {
        out[column] = rows[offset * tiles + tile];
        if (++offset == wb) {
            offset = 0;
            ++tile;
        }
    }
    FillTiled(background, static_cast<std::uint64_t>(centre + inBuffer), out + inBuffer,
              static_cast<std::uint64_t>(width - inBuffer));
}

}  // namespace quovist
