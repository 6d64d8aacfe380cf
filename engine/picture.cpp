/*
 * Builds 8-bit palette pictures from rows or from a bitmap stream, and writes them out again as
 * bitmap files. Both sources end in the same form: a stream whose pixel rows lie bottom row first,
 * each padded to the stride, with the palette held beside it. Saving does not reuse a decoded
 * header; SavedFileHeader makes a fresh one, and the stored rows follow it unchanged. The size
 * must be checked before that header is made, as its size fields are cut to 32 bits.
 */
#include "picture.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "error.h"
#include "file_io.h"

namespace quovist {

Picture Picture::FromRows(std::uint32_t width, std::uint32_t height, const Palette& palette,
                          std::span<const std::uint8_t> topDownPixels)
{
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.palette_ = palette;
    const std::uint64_t stride = Stride(width);
    picture.stream_ = ByteBuffer::Uninitialized(stride * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Rows arrive top first and are stored bottom first: with height 3, row 0 goes to stored
        // row 2 and row 2 to stored row 0.
        std::uint8_t* stored = picture.stream_.data() + (height - 1 - std::uint64_t{row}) * stride;
        std::copy_n(topDownPixels.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{row} * width), width, stored);
        // The buffer starts uninitialized, so the padding must be cleared or stray memory would
        // end up in saved files.
        std::fill(stored + width, stored + stride, 0);
    }
    return picture;
}

Picture DecodePicture(ByteBuffer stream)
{
    const auto bytes = std::as_const(stream).span();
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
        throw Error(messages::kBitmapNotValid);
    if (bytes.size() < kFileHeaderSize + kInfoHeaderSize)
        throw Error(messages::kStreamReadError);
    if (ReadU16(bytes, field::kPlanes) != 1 || ReadU16(bytes, field::kBitCount) != 8 ||
        ReadU32(bytes, field::kCompression) != 0)
        throw Error(messages::kBitmapNotValid);
    const auto width = static_cast<std::int32_t>(ReadU32(bytes, field::kWidth));
    const auto height = static_cast<std::int32_t>(ReadU32(bytes, field::kHeight));
    const std::uint32_t clrUsed = ReadU32(bytes, field::kClrUsed);
    // Both sizes were read as signed, so a negative height, which marks a top-down bitmap, is
    // refused here and not taken as a huge count.
    if (width < 0 || height < 0 || clrUsed > kPaletteEntries)
        throw Error(messages::kBitmapNotValid);

    const std::uint32_t colours = clrUsed == 0 ? kPaletteEntries : clrUsed;
    // The palette starts after the info header's own stated size. The sums are made in 64 bits, so
    // a stated size near 2^32 cannot wrap round and pass the check below.
    const std::uint64_t paletteOffset = kFileHeaderSize + std::uint64_t{ReadU32(bytes, field::kInfoSize)};
    const std::uint64_t pixelOffset = paletteOffset + std::uint64_t{colours} * 4;
    const std::uint64_t rowsSize = static_cast<std::uint64_t>(height) * Stride(static_cast<std::uint32_t>(width));
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (bytes.size() < pixelOffset || bytes.size() - pixelOffset < rowsSize)
        throw Error(messages::kStreamReadError);

    Picture picture;
    picture.width_ = static_cast<std::uint32_t>(width);
    picture.height_ = static_cast<std::uint32_t>(height);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(paletteOffset), std::size_t{colours} * 4,
                picture.palette_.begin());
    picture.xPelsPerMeter_ = ReadU32(bytes, field::kXPelsPerMeter);
    picture.yPelsPerMeter_ = ReadU32(bytes, field::kYPelsPerMeter);
    picture.clrImportant_ = ReadU32(bytes, field::kClrImportant);
    picture.pixelOffset_ = pixelOffset;
    // `bytes` views `stream`, so every read through it comes before the move.
    picture.stream_ = std::move(stream);
    return picture;
}

Header SavedFileHeader(const Picture& picture)
{
    const std::uint64_t rowsSize = picture.height() * picture.stride();
    Header header{};
    header[0] = 'B';
    header[1] = 'M';
    WriteU32(header, field::kFileSize, static_cast<std::uint32_t>(kHeaderSize + rowsSize));
    WriteU32(header, field::kOffBits, kHeaderSize);
    WriteU32(header, field::kInfoSize, kInfoHeaderSize);
    WriteU32(header, field::kWidth, picture.width());
    WriteU32(header, field::kHeight, picture.height());
    WriteU16(header, field::kPlanes, 1);
    WriteU16(header, field::kBitCount, 8);
    WriteU32(header, field::kCompression, 0);
    WriteU32(header, field::kSizeImage, static_cast<std::uint32_t>(rowsSize));
    WriteU32(header, field::kXPelsPerMeter, picture.xPelsPerMeter());
    WriteU32(header, field::kYPelsPerMeter, picture.yPelsPerMeter());
    // The whole palette is written, even when the decoded file stated fewer colours.
    WriteU32(header, field::kClrUsed, kPaletteEntries);
    WriteU32(header, field::kClrImportant, picture.clrImportant());
    std::copy(picture.palette().begin(), picture.palette().end(), header.begin() + field::kPalette);
    return header;
}

namespace {

// A bitmap file keeps its own size in 32 bits.
bool FitsInABitmapFile(const Picture& picture)
{
    return kHeaderSize + picture.height() * picture.stride() <= std::numeric_limits<std::uint32_t>::max();
}

constexpr const char* kTooLarge = "the picture is too large for a bitmap file (over 4 GB)";

}  // namespace

std::vector<std::uint8_t> EncodeSavedFile(const Picture& picture)
{
    if (picture.empty())
        return {};
    if (!FitsInABitmapFile(picture))
        throw Error(kTooLarge);
    const Header header = SavedFileHeader(picture);
    const auto rows = picture.StoredRows();
    std::vector<std::uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

void SavePicture(const std::string& path, const Picture& picture)
{
    // An empty picture writes nothing and leaves whatever stands at `path` as it was.
    if (picture.empty())
        return;
    if (!FitsInABitmapFile(picture))
        throw Error(messages::CannotCreateFile(path) + ": " + kTooLarge);
    const Header header = SavedFileHeader(picture);
    // The spans only point at the header and the picture's rows, so both must stay alive until the
    // write returns.
    const std::span<const std::uint8_t> parts[] = {header, picture.StoredRows()};
    WriteFileReplacing(path, parts);
}

}  // namespace quovist
