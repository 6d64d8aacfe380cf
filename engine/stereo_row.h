// Synthesis of one stereogram row from one background row and one depth row.
//
// The background row is tiled across a working buffer; then, walking outward
// from the middle of the picture, each depth column pulls onto its place, in
// every tile, the byte that lies `shift` places further out. The order of the
// copies decides the result and is followed exactly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "depth_coefficient.h"

namespace quovist {

// The smallest even number of background tiles that spans twice the source
// width (0 for a source of width 0). `backgroundWidth` must not be 0.
std::uint32_t TileCount(std::uint32_t sourceWidth, std::uint32_t backgroundWidth);

// Builds rows for one pair of widths and one depth coefficient; holds the
// working buffer so that no row allocates.
class StereoRowBuilder {
public:
    // `backgroundWidth` >= 1, `depthCoefficient` >= 1. Throws std::bad_alloc.
    StereoRowBuilder(std::uint32_t sourceWidth, std::uint32_t backgroundWidth,
                     int depthCoefficient);

    std::uint32_t tileCount() const { return tiles_; }
    std::uint32_t outputWidth() const { return sourceWidth_ + backgroundWidth_; }

    // background: backgroundWidth bytes; depth: sourceWidth bytes;
    // out: sourceWidth + backgroundWidth bytes.
    void Build(const std::uint8_t* background, const std::uint8_t* depth, std::uint8_t* out);
    void Build(std::span<const std::uint8_t> background, std::span<const std::uint8_t> depth,
               std::span<std::uint8_t> out);

private:
    void ShiftRightHalf(const std::uint8_t* depth, std::uint32_t maxShift);
    void ShiftLeftHalf(const std::uint8_t* depth, std::uint32_t maxShift);
    void Extract(const std::uint8_t* background, std::uint8_t* out) const;

    std::uint32_t sourceWidth_;
    std::uint32_t backgroundWidth_;
    std::uint32_t tiles_;
    std::uint64_t length_;  // of the working buffer
    std::uint64_t centre_;  // where the output window starts in it
    std::array<std::uint8_t, 256> shiftOf_{};
    std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace quovist
