/*
 * Checks whether a bitmap can serve as a background and builds the header of a picture made from
 * it. InspectBitmap reads the little-endian fields in an order where each length check covers the
 * reads after it, and throws an Error that begins with the given name at the first problem. Its
 * BitmapInfo then steers BuildHeader, which must get the same bytes because it checks no lengths
 * itself. The field readers and writers are unchecked too, so callers must prove the range first.
 */
#include "bitmap_layout.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "error.h"

namespace quovist {

std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened to 32 unsigned bits first: as a plain int, a top byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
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

std::string CompressionName(std::uint32_t compression)
{
    switch (compression) {
    case 1: return "RLE8 compression";
    case 2: return "RLE4 compression";
    case 3: return "bit-field masks (BI_BITFIELDS)";
    case 4: return "JPEG compression";
    case 5: return "PNG compression";
    case 6: return "alpha bit-field masks (BI_ALPHABITFIELDS)";
    default: return "compression type " + std::to_string(compression);
    }
}

// Reads a signed 32-bit dimension as its magnitude, refusing what no 8-bit
// picture this program can build from may have.
std::uint32_t CheckedDimension(std::int64_t value, const char* what, std::string_view name)
{
    // The 64-bit type matters for the most negative 32-bit height: its magnitude, 2147483648, has
    // no signed 32-bit form, and is refused here like other sizes above 65535.
    const std::int64_t magnitude = std::llabs(value);
    if (magnitude > kMaxDimension)
        Reject(name, std::string("the image ") + what + " " + std::to_string(magnitude) +
                         " is larger than " + std::to_string(kMaxDimension));
    return static_cast<std::uint32_t>(magnitude);
}

}  // namespace

BitmapInfo InspectBitmap(std::span<const std::uint8_t> file, std::string_view name)
{
    const std::uint64_t length = file.size();
    if (length == 0)
        Reject(name, "the file is empty");
    if (length < 2 || file[0] != 'B' || file[1] != 'M')
        Reject(name, "not a bitmap file (it does not start with \"BM\")");
    // 18 bytes reach to the end of the info header's size field, which is read next.
    if (length < field::kInfoSize + 4)
        Reject(name, "the file is too short for a bitmap header (" + std::to_string(length) +
                         " bytes)");

    BitmapInfo info;
    info.infoHeaderSize = ReadU32(file, field::kInfoSize);
    if (info.infoHeaderSize < kInfoHeaderSize)
        Reject(name, "unsupported bitmap header of " + std::to_string(info.infoHeaderSize) +
                         " bytes (an OS/2 or other old format); a Windows header of 40 bytes "
                         "or more is needed");
    // Summed in 64 bits, because a header size near 2^32 would otherwise wrap to a small offset
    // and pass the length check.
    const std::uint64_t paletteOffset = std::uint64_t{kFileHeaderSize} + info.infoHeaderSize;
    // Passing this also covers the fixed fields read below: they end at byte 54, and the info
    // header has at least 40 bytes after the first 14.
    if (length < paletteOffset)
        Reject(name, "the file is too short for its " + std::to_string(info.infoHeaderSize) +
                         "-byte bitmap header (" + std::to_string(length) + " bytes)");

    const std::uint16_t planes = ReadU16(file, field::kPlanes);
    if (planes != 1)
        Reject(name, "the plane count is " + std::to_string(planes) + " instead of 1");
    const std::uint16_t bitCount = ReadU16(file, field::kBitCount);
    const std::uint32_t compression = ReadU32(file, field::kCompression);
    // A bit count of 0 leaves the pixel format to an embedded JPEG or PNG.
    if (bitCount != 8 && !(bitCount == 0 && compression != 0))
        Reject(name, std::to_string(bitCount) + (bitCount == 1 ? " bit" : " bits") +
                         " per pixel; only 8-bit (256-colour) bitmaps can be used");
    // A bit count of 0 with a compression set gets past the check above, so that it is refused
    // here with the compression named.
    if (compression != 0)
        Reject(name, "the pixels use " + CompressionName(compression) +
                         "; only uncompressed bitmaps can be used");

    // Both fields are read as signed: a negative height marks rows stored from the top down, so
    // its sign moves to topDown and only the magnitude is kept.
    const auto width = static_cast<std::int32_t>(ReadU32(file, field::kWidth));
    const auto height = static_cast<std::int32_t>(ReadU32(file, field::kHeight));
    if (width < 0)
        Reject(name, "the image width " + std::to_string(width) + " is negative");
    info.width = CheckedDimension(width, "width", name);
    info.height = CheckedDimension(height, "height", name);
    info.topDown = height < 0;
    if (info.height == 0)
        Reject(name, "the image has no rows (its height is 0)");

    const std::uint32_t clrUsed = ReadU32(file, field::kClrUsed);
    if (clrUsed > kPaletteEntries)
        Reject(name, "the colour table is said to hold " + std::to_string(clrUsed) +
                         " colours; an 8-bit bitmap has at most 256");
    // A count of 0 stands for the full table of 256. With 16 colours and a 40-byte header the
    // table ends at 54 + 64 = 118.
    info.paletteEntries = clrUsed == 0 ? kPaletteEntries : clrUsed;
    const std::uint64_t paletteEnd = paletteOffset + std::uint64_t{info.paletteEntries} * 4;
    if (length < paletteEnd)
        Reject(name, "the file is too short for its colour table of " +
                         std::to_string(info.paletteEntries) + " colours (" +
                         std::to_string(length) + " bytes)");

    const std::uint32_t offBits = ReadU32(file, field::kOffBits);
    if (offBits > length)
        Reject(name, "the pixel data offset " + std::to_string(offBits) +
                         " lies beyond the end of the file (" + std::to_string(length) +
                         " bytes)");
    if (offBits < paletteEnd)
        Reject(name, "the pixel data offset " + std::to_string(offBits) +
                         " lies inside the header or the colour table");

    info.stride = Stride(info.width);
    const std::uint64_t rowsSize = info.height * info.stride;
    if (length < offBits + rowsSize)
        Reject(name, "the file is too short for its " + std::to_string(info.height) +
                         " rows of " + std::to_string(info.width) + " pixels (it has " +
                         std::to_string(length) + " bytes, " + std::to_string(offBits + rowsSize) +
                         " are needed)");
    // Two bytes more than the rows need are the tail of the program's own
    // layout (and the padding some editors add): its rows end before the
    // tail, counted from the end. Any other file's rows start at its pixel
    // offset, whatever follows them.
    info.rowsBegin = length == offBits + rowsSize + kTailSize ? length - kTailSize - rowsSize : offBits;

    // A colour index beyond a short colour table has no colour at all.
    if (info.paletteEntries < kPaletteEntries) {
        // Only the pixels of each row are looked at, not its padding, whose bytes may hold
        // anything. A full table needs no scan, since a byte cannot exceed 255.
        for (std::uint32_t row = 0; row < info.height; ++row) {
            const auto pixels = file.subspan(info.RowOffset(row), info.width);
            const auto highest = std::max_element(pixels.begin(), pixels.end());
            // A width of 0 is not refused above; its rows are empty, and max_element then returns
            // the end, which must not be dereferenced.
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
    // Zeroed first, so that entries past a short colour table stay black.
    Header header{};
    if (info.HasProgramHeader()) {
        std::copy_n(background.begin(), kHeaderSize, header.begin());
    } else {
        std::copy_n(background.begin(), field::kOffBits, header.begin());
        // Offset and size describe the new layout, not the background's: a longer info header is
        // cut to 40 bytes, and the pixels follow the full table at 1078.
        WriteU32(header, field::kOffBits, kHeaderSize);
        WriteU32(header, field::kInfoSize, kInfoHeaderSize);
        // Planes, bit count and compression are known to be 1, 8 and 0.
        std::copy_n(background.begin() + field::kPlanes, field::kPalette - field::kPlanes,
                    header.begin() + field::kPlanes);
        // Must come after the copy above, which brings along the background's own colour count;
        // the table written here has 256 entries.
        WriteU32(header, field::kClrUsed, kPaletteEntries);
        // The colours are taken from behind the background's real info header: with a 124-byte one
        // they move from offset 138 to 54.
        std::copy_n(background.begin() + kFileHeaderSize + info.infoHeaderSize,
                    std::size_t{info.paletteEntries} * 4, header.begin() + field::kPalette);
    }
    // The whole 32-bit fields: a width above 65535 keeps its high bits, and a
    // top-down background does not leave its negative height behind.
    WriteU32(header, field::kWidth, width);
    WriteU32(header, field::kHeight, height);
    // The copied image size belongs to the background's dimensions; 0 is allowed for uncompressed
    // bitmaps.
    WriteU32(header, field::kSizeImage, 0);
    return header;
}

}  // namespace quovist
