#include "stereo_row.h"

#include <algorithm>
#include <cstring>

namespace quovist {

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

StereoRowBuilder::StereoRowBuilder(std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                                   int depthCoefficient)
    : sourceWidth_(sourceWidth),
      backgroundWidth_(backgroundWidth),
      tiles_(TileCount(sourceWidth, backgroundWidth)),
      length_(std::uint64_t{tiles_} * backgroundWidth),
      centre_(length_ / 4),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(length_))
{
    for (std::size_t depth = 0; depth < shiftOf_.size(); ++depth)
        shiftOf_[depth] = static_cast<std::uint8_t>(depth / static_cast<unsigned>(depthCoefficient));
}

void StereoRowBuilder::Build(std::span<const std::uint8_t> background,
                             std::span<const std::uint8_t> depth, std::span<std::uint8_t> out)
{
    Build(background.data(), depth.data(), out.data());
}

void StereoRowBuilder::Build(const std::uint8_t* background, const std::uint8_t* depth,
                             std::uint8_t* out)
{
    // Tile by doubling what is already in place: few, long copies.
    std::uint8_t* buffer = buffer_.get();
    if (length_ > 0) {
        std::memcpy(buffer, background, backgroundWidth_);
        for (std::uint64_t done = backgroundWidth_; done < length_; done *= 2)
            std::memcpy(buffer + done, buffer, std::min(done, length_ - done));
    }

    // A shift of 0 copies a byte onto itself: a row without depth keeps the
    // tiled background.
    std::uint8_t deepest = 0;
    for (std::uint32_t x = 0; x < sourceWidth_; ++x)
        deepest = std::max(deepest, depth[x]);
    const std::uint32_t maxShift = shiftOf_[deepest];
    // Over a background row of one colour every copy moves that colour onto
    // itself. Worth knowing when the background is no wider than the shifts,
    // where no copy can be skipped otherwise and a row costs its width squared.
    const bool oneColour = backgroundWidth_ <= maxShift &&
                           std::all_of(background, background + backgroundWidth_,
                                       [first = background[0]](std::uint8_t b) { return b == first; });
    if (maxShift > 0 && !oneColour) {
        ShiftRightHalf(depth, maxShift);
        ShiftLeftHalf(depth, maxShift);
    }
    Extract(background, out);
}

// Positions below are relative to the buffer's start unless called "window
// position", which is relative to the centre offset, where output column 0 is.
//
// Pruning, for a background wider than the row's largest shift S: a copy's
// byte can reach the output only directly (it lands inside the output window)
// or by being copied again by a later column. A later column that reads it
// works one tile nearer the middle, so it lies at least Wb - S columns further
// on, and each such copy moves the byte at most S places toward the window.
// A copy whose byte cannot reach the window within the columns left is
// skipped; every copy that can is made, in the original order, so the row is
// byte for byte the same. With Wb > S the two halves never touch each other's
// bytes, and no column reads its own writes.
void StereoRowBuilder::ShiftRightHalf(const std::uint8_t* depth, std::uint32_t maxShift)
{
    const std::int64_t wb = backgroundWidth_;
    const std::int64_t ws = sourceWidth_;
    const std::int64_t length = static_cast<std::int64_t>(length_);
    const std::int64_t centre = static_cast<std::int64_t>(centre_);
    const std::int64_t outputWidth = ws + wb;
    const std::int64_t halfTiles = tiles_ / 2;
    const bool prune = wb > maxShift;
    const std::int64_t columnsPerHop = prune ? wb - maxShift : 1;

    for (std::int64_t x = ws / 2; x < ws; ++x) {
        const std::int64_t shift = shiftOf_[depth[x]];
        if (shift == 0)
            continue;
        const std::int64_t behind = shift / 2;
        const std::int64_t ahead = shift - behind;
        // Tile t reads at base + (t + 1) * wb, which must stay below the end.
        const std::int64_t base = centre + x + ahead;
        const std::int64_t room = length - base;
        std::int64_t count = room > 0 ? std::min(halfTiles, (room - 1) / wb) : 0;
        if (prune) {
            // Tile t writes window position (t + 1) * wb + x - behind.
            const std::int64_t reach = maxShift * ((ws - 1 - x) / columnsPerHop);
            const std::int64_t bound = outputWidth + reach + behind - x;
            count = std::min(count, (bound - 1) / wb);
        }
        if (count <= 0)
            continue;
        std::uint8_t* from = buffer_.get() + base + wb;
        for (std::int64_t t = 0; t < count; ++t, from += wb)
            from[-shift] = from[0];
    }
}

void StereoRowBuilder::ShiftLeftHalf(const std::uint8_t* depth, std::uint32_t maxShift)
{
    const std::int64_t wb = backgroundWidth_;
    const std::int64_t ws = sourceWidth_;
    const std::int64_t centre = static_cast<std::int64_t>(centre_);
    const std::int64_t halfTiles = tiles_ / 2;
    const bool prune = wb > maxShift;
    const std::int64_t columnsPerHop = prune ? wb - maxShift : 1;

    for (std::int64_t x = ws / 2 - 1; x >= 0; --x) {
        const std::int64_t shift = shiftOf_[depth[x]];
        if (shift == 0)
            continue;
        const std::int64_t behind = shift / 2;
        const std::int64_t ahead = shift - behind;
        // Tile n reads at top - n * wb, which must not fall below 0; the
        // tiles run from the outermost inward.
        const std::int64_t top = centre + x - ahead;
        if (top < 0)
            continue;
        std::int64_t first = std::min(halfTiles, top / wb);
        if (prune) {
            // Tile n writes window position x - n * wb + behind.
            const std::int64_t reach = maxShift * (x / columnsPerHop);
            first = std::min(first, (x + behind + reach) / wb);
        }
        std::uint8_t* from = buffer_.get() + top - first * wb;
        for (std::int64_t n = first; n >= 0; --n, from += wb)
            from[shift] = from[0];
    }
}

void StereoRowBuilder::Extract(const std::uint8_t* background, std::uint8_t* out) const
{
    const std::uint64_t outputWidth = std::uint64_t{sourceWidth_} + backgroundWidth_;
    const std::uint64_t inBuffer =
        length_ > centre_ ? std::min(outputWidth, length_ - centre_) : 0;
    std::memcpy(out, buffer_.get() + centre_, inBuffer);
    // Where the window runs past the buffer, the tiling simply continues.
    std::uint64_t from = (centre_ + inBuffer) % backgroundWidth_;
    for (std::uint64_t j = inBuffer; j < outputWidth; ++j) {
        out[j] = background[from];
        if (++from == backgroundWidth_)
            from = 0;
    }
}

}  // namespace quovist
