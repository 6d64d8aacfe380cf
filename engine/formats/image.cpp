/*
 * Recognises pictures by their leading bytes and output formats by file name, then hands the work
 * to the matching reader or writer. One test over a span of first bytes decides the kind; opening,
 * the animation check and the looser test for damaged pictures all build on it. Opening passes
 * ownership of the source to the chosen reader, while a writer is given only a reference to its
 * sink. No state is kept between calls.
 */
#include "formats/image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "error.h"
#include "formats/formats.h"
#include "formats/orientation.h"

namespace quovist {

std::string OutsideColourTable(std::uint32_t index, std::uint32_t colours)
{
    return "the pixel value " + std::to_string(index) + " lies outside the colour table of " +
           std::to_string(colours) + (colours == 1 ? " colour" : " colours");
}

namespace {

constexpr std::array<std::uint8_t, kPictureStartSize> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

bool StartsAsBitmap(std::span<const std::uint8_t> start)
{
    return start.size() >= 2 && start[0] == 'B' && start[1] == 'M';
}

PictureKind PictureKindOf(std::span<const std::uint8_t> start)
{
    if (StartsAsBitmap(start))
        return PictureKind::Bitmap;
    // The size test must come first: std::equal walks all eight signature bytes and would read
    // past the end of a shorter start.
    if (start.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), start.begin()))
        return PictureKind::Png;
    if (start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF)
        return PictureKind::Jpeg;
    return PictureKind::None;
}

PictureKind PictureKindOf(ByteSource& source)
{
    std::array<std::uint8_t, kPictureStartSize> start{};
    // The span is cut to the count ReadAt returned, so a short file is judged by its own bytes and
    // not by the zeros that fill the array.
    return PictureKindOf(std::span(start).first(source.ReadAt(0, start)));
}

bool IsAnimatedPng(ByteSource& source)
{
    if (PictureKindOf(source) != PictureKind::Png)
        return false;
    // A few hundred chunks at most before the data: text and the like.
    std::uint64_t at = 8;
    for (int chunk = 0; chunk < 256; ++chunk) {
        std::array<std::uint8_t, 8> header{};
        if (source.ReadAt(at, header) != header.size())
            return false;
        // PNG lengths are big-endian: 00 00 00 0D gives 13. Each byte is widened before its shift,
        // since a high byte of 0x80 or more would overflow a signed int.
        const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                     (std::uint32_t{header[2]} << 8) | header[3];
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
        // Steps over the length, type and checksum fields (4 bytes each) and the data: a 13-byte
        // IHDR at 8 puts the next chunk at 33. The 64-bit sum keeps a huge length from wrapping
        // back to an earlier offset.
        at += 12 + std::uint64_t{length};
    }
    return false;
}

bool MeantAsPicture(std::span<const std::uint8_t> start)
{
    // A file holding just 0x89 'P' is None to PictureKindOf, yet counts here.
    return PictureKindOf(start) != PictureKind::None ||
           (start.size() >= 2 && start[0] == kPngSignature[0] && start[1] == kPngSignature[1]);
}

std::unique_ptr<ImageReader> OpenImage(std::unique_ptr<ByteSource> source)
{
    std::array<std::uint8_t, kPictureStartSize> bytes{};
    const std::span<const std::uint8_t> start = std::span(bytes).first(source->ReadAt(0, bytes));
    switch (PictureKindOf(start)) {
    case PictureKind::Bitmap: return OpenBitmap(std::move(source));
    // PNG and JPEG readers go through Oriented; bitmaps are returned as opened.
    case PictureKind::Png: return Oriented(OpenPng(std::move(source)));
    case PictureKind::Jpeg: return Oriented(OpenJpeg(std::move(source)));
    case PictureKind::None: break;
    }
    // The bitmap reader refuses an empty file by name, as it does for itself.
    if (start.empty())
        return OpenBitmap(std::move(source));
    throw Error(source->name() +
                ": not a picture this program can read: it does not start with \"BM\" and is no PNG or JPEG file either");
}

std::unique_ptr<ImageWriter> MakeWriter(FileFormat format, ByteSink& sink, const ResultInfo& result,
                                        unsigned threads)
{
    // Read for their depths only; a result made of them would be a fault.
    if (result.format == PixelFormat::Rgb48)
        throw std::invalid_argument("16-bit colours are not written");
    if (format == FileFormat::Png)
        return MakePngWriter(sink, result, threads);
    // Only bitmaps get this far, as PNG has already returned.
    if (result.format == PixelFormat::Grey16)
        throw Error("a bitmap file cannot hold 16-bit greys");
    return MakeBitmapWriter(sink, result);
}

bool HasExtension(std::string_view path, std::string_view extension)
{
    if (path.size() < extension.size())
        return false;
    const std::string_view ending = path.substr(path.size() - extension.size());
    // ASCII only: a name's case does not follow the user's locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Both ranges have equal length here, which this form of std::equal relies on. Both sides are
    // lowered, so ".PNG" matches ".png".
    return std::equal(ending.begin(), ending.end(), extension.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

FileFormat FormatOfName(std::string_view path)
{
    return HasExtension(path, ".png") ? FileFormat::Png : FileFormat::Bitmap;
}

}  // namespace quovist
