// The bitmap file format as every reader and writer of the engine sees it:
// the sizes of its headers and colour table, the offsets of its header
// fields, the little-endian reads and writes of those fields, and the
// padding of stored rows to whole 32-bit words.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quovist {

inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kPaletteEntries = 256;
inline constexpr std::uint32_t kPaletteSize = kPaletteEntries * 4;
inline constexpr std::uint32_t kHeaderSize = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;  // 1078
inline constexpr std::uint32_t kMaxDimension = 65535;

// Field offsets within a bitmap file.
namespace field {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kFileSize = 2;
inline constexpr std::size_t kOffBits = 10;
inline constexpr std::size_t kInfoSize = 14;
inline constexpr std::size_t kWidth = 18;
inline constexpr std::size_t kHeight = 22;
inline constexpr std::size_t kPlanes = 26;
inline constexpr std::size_t kBitCount = 28;
inline constexpr std::size_t kCompression = 30;
inline constexpr std::size_t kSizeImage = 34;
inline constexpr std::size_t kXPelsPerMeter = 38;
inline constexpr std::size_t kYPelsPerMeter = 42;
inline constexpr std::size_t kClrUsed = 46;
inline constexpr std::size_t kClrImportant = 50;
inline constexpr std::size_t kPalette = 54;    // after a 40-byte info header
inline constexpr std::size_t kMasks = 54;      // red, green, blue: in info headers of 52 bytes or more
}  // namespace field

using Palette = std::array<std::uint8_t, kPaletteSize>;  // blue, green, red, reserved per colour

constexpr std::uint64_t RowPadding(std::uint64_t width) { return (4 - width % 4) % 4; }
constexpr std::uint64_t Stride(std::uint64_t width) { return width + RowPadding(width); }

std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset);
void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void WriteU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

}  // namespace quovist
