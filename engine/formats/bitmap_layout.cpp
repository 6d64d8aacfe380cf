#include "formats/bitmap_layout.h"

#include <algorithm>
#include <memory>
#include <string>

#include "formats/bmp_reader.h"
#include "byte_buffer.h"
#include "error.h"

namespace quovist {

std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

[[noreturn]] void Reject(std::string_view name, const std::string& reason)
{
    throw Error(std::string(name) + ": " + reason);
}

}  // namespace

BitmapInfo InspectBitmap(std::span<const std::uint8_t> file, std::string_view name)
{
    const auto reader = OpenBitmapReader(MemorySource::Borrowing(std::string(name), file));
    const BitmapLayout& layout = reader->layout();
    if (!layout.plainEightBit() || layout.infoSize < kInfoHeaderSize) {
        // The bitmap reader's own refusals come first, those found in the
        // rows too, so that a file gives the same message wherever it goes.
        const ImageInfo& image = reader->info();
        auto row = ByteBuffer::Uninitialized(std::size_t{image.width} * BytesPerPixel(image.format));
        for (std::uint32_t y = 0; y < image.height; ++y)
            reader->ReadRows(y, 1, row.data(), 0);
        if (layout.infoSize < kInfoHeaderSize)
            Reject(name, "unsupported bitmap header of " + std::to_string(layout.infoSize) +
                             " bytes (an OS/2 or other old format); a Windows header of 40 bytes "
                             "or more is needed");
        if (layout.bitCount != 8)
            Reject(name, image.storage + "; only 8-bit (256-colour) bitmaps can be used");
        Reject(name, "the pixels use RLE8 compression; only uncompressed bitmaps can be used");
    }

    BitmapInfo info;
    info.width = layout.width;
    info.height = layout.height;
    info.topDown = layout.topDown;
    info.infoHeaderSize = layout.infoSize;
    info.paletteEntries = layout.colours;
    info.stride = layout.stride;
    // The rows start at the pixel offset. (In the program's own layout, two
    // tail bytes follow the rows; counting the rows back from the end before
    // those bytes finds the same place.)
    info.rowsBegin = layout.pixelOffset;

    // A colour index beyond a short colour table has no colour at all.
    if (info.paletteEntries < kPaletteEntries) {
        for (std::uint32_t row = 0; row < info.height; ++row) {
            const auto pixels = file.subspan(info.RowOffset(row), info.width);
            const auto highest = std::max_element(pixels.begin(), pixels.end());
            if (highest != pixels.end() && *highest >= info.paletteEntries)
                Reject(name, "the pixel value " + std::to_string(*highest) +
                                 " lies outside the colour table of " +
                                 std::to_string(info.paletteEntries) + " colours");
        }
    }
    return info;
}

Header BuildHeader(std::span<const std::uint8_t> background, const BitmapInfo& info,
                   std::uint32_t width, std::uint32_t height)
{
    Header header{};
    if (info.HasProgramHeader()) {
        std::copy_n(background.begin(), kHeaderSize, header.begin());
    } else {
        std::copy_n(background.begin(), field::kOffBits, header.begin());
        WriteU32(header, field::kOffBits, kHeaderSize);
        WriteU32(header, field::kInfoSize, kInfoHeaderSize);
        // Planes, bit count and compression are known to be 1, 8 and 0.
        std::copy_n(background.begin() + field::kPlanes, field::kPalette - field::kPlanes,
                    header.begin() + field::kPlanes);
        WriteU32(header, field::kClrUsed, kPaletteEntries);
        std::copy_n(background.begin() + kFileHeaderSize + info.infoHeaderSize,
                    std::size_t{info.paletteEntries} * 4, header.begin() + field::kPalette);
    }
    // The whole 32-bit fields: a width above 65535 keeps its high bits, and a
    // top-down background does not leave its negative height behind.
    WriteU32(header, field::kWidth, width);
    WriteU32(header, field::kHeight, height);
    WriteU32(header, field::kSizeImage, 0);
    return header;
}

}  // namespace quovist
