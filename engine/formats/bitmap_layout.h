// The 8-bit palette bitmap file as the engine reads it and lays out its result.
//
// Inputs are checked once when loaded (InspectBitmap); after that their rows
// are reached by plain offsets. The result is laid out in the program's own
// in-memory form: a 1078-byte header (40-byte info header, 256 colours), the
// rows bottom-up, each padded to a multiple of 4 bytes, and two tail bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quovist {

inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kPaletteEntries = 256;
inline constexpr std::uint32_t kPaletteSize = kPaletteEntries * 4;
inline constexpr std::uint32_t kHeaderSize = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;  // 1078
inline constexpr std::uint32_t kTailSize = 2;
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
inline constexpr std::size_t kPalette = 54;
}  // namespace field

using Header = std::array<std::uint8_t, kHeaderSize>;
using Palette = std::array<std::uint8_t, kPaletteSize>;  // blue, green, red, reserved per colour

constexpr std::uint64_t RowPadding(std::uint64_t width) { return (4 - width % 4) % 4; }
constexpr std::uint64_t Stride(std::uint64_t width) { return width + RowPadding(width); }

// Length of the in-memory result: header, rows and the two tail bytes.
constexpr std::uint64_t OutputLength(std::uint64_t width, std::uint64_t height)
{
    return kHeaderSize + height * Stride(width) + kTailSize;
}

// Offset of output row `row` (0 = top) in a result stream of `streamLength`
// bytes: rows are found from the end, bottom-up, before the two tail bytes.
constexpr std::uint64_t OutputRowOffset(std::uint64_t streamLength, std::uint64_t width,
                                        std::uint64_t row)
{
    return streamLength - kTailSize - (row + 1) * Stride(width);
}

std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset);
void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void WriteU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

// What the engine needs to know of a checked input file.
struct BitmapInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    std::uint32_t infoHeaderSize = 0;
    std::uint32_t paletteEntries = 0;  // colours stored in the file, 1 to 256
    std::uint64_t stride = 0;
    std::uint64_t rowsBegin = 0;       // offset of the first row stored in the file

    // Offset of row `row`, counted from the top of the picture.
    std::uint64_t RowOffset(std::uint32_t row) const
    {
        const std::uint64_t stored = topDown ? row : height - 1 - std::uint64_t{row};
        return rowsBegin + stored * stride;
    }
    // A 40-byte info header and a full colour table: the result's header is
    // then the file's own header with its sizes patched.
    bool HasProgramHeader() const
    {
        return infoHeaderSize == kInfoHeaderSize && paletteEntries == kPaletteEntries;
    }
};

// Checks `file` with the bitmap reader (formats/bmp_reader.h) and that it is
// an uncompressed 8-bit bitmap with a Windows header whose pixels all lie in
// its colour table, as the 8-bit run needs. Its rows start at the pixel
// offset (bfOffBits). Throws Error("<name>: <reason>") otherwise.
BitmapInfo InspectBitmap(std::span<const std::uint8_t> file, std::string_view name);

// The result's 1078-byte header, taken from the background file: its own
// header with the output width and height and a zero image size when it has a
// 40-byte info header and 256 colours; otherwise a header of that form built
// from its fields and colours, with black for the colours it lacks.
Header BuildHeader(std::span<const std::uint8_t> background, const BitmapInfo& info,
                   std::uint32_t width, std::uint32_t height);

}  // namespace quovist
