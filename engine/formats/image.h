// Pictures as the engine sees them, whatever file they came from: rows of
// colour indices with their colours, rows of red, green and blue, or rows of
// 16-bit greys or colours (depth maps kept at their full precision).
//
// A reader per file format turns a file into rows; the stereogram run never
// sees a format; a writer per format takes the finished rows out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "formats/bitmap_layout.h"
#include "io/byte_io.h"

namespace quovist {

enum class PixelFormat : std::uint8_t {
    Indexed8,  // one byte a pixel: an index into the palette
    Rgb24,     // three bytes a pixel: red, green, blue
    // Two bytes a pixel: one std::uint16_t grey, 0 black to 65535 white, in
    // the machine's own byte order. 16-bit grey PNGs come this way so that a
    // depth map keeps its precision; as a pattern, or wherever depths are
    // whole 8-bit steps, it is reduced by Reduce16.
    Grey16,
    // Six bytes a pixel: red, green, blue, each a std::uint16_t in the
    // machine's byte order. 16-bit colour PNGs come this way, and 16-bit grey
    // ones with alpha (the grey in all three), so that their luminance as a
    // depth keeps its precision. Only depth images are read so: patterns and
    // whole-pixel depths reduce each sample by Reduce16 first, which gives
    // what 8-bit red, green and blue would.
    Rgb48,
};

constexpr std::uint32_t BytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Indexed8:
        return 1;
    case PixelFormat::Rgb24:
        return 3;
    case PixelFormat::Grey16:
        return 2;
    case PixelFormat::Rgb48:
        return 6;
    }
    return 1;
}

// What a picture's pixels become with every sample reduced to 8 bits, as a
// pattern holds them: Grey16 indices over the 256 greys, Rgb48 Rgb24.
constexpr PixelFormat EightBitFormat(PixelFormat format)
{
    return format == PixelFormat::Grey16 ? PixelFormat::Indexed8
           : format == PixelFormat::Rgb48 ? PixelFormat::Rgb24
                                          : format;
}

// A 16-bit sample to 8 bits, rounded to the nearest.
constexpr std::uint8_t Reduce16(std::uint32_t value)
{
    return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

// Luminance of an 8-bit colour, in integers, as depth maps are read.
constexpr std::uint8_t Luminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// The same weights over 16-bit samples: a 16-bit depth.
constexpr std::uint16_t Luminance16(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return static_cast<std::uint16_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// An index at or past the colours of a table has no colour: the refusal
// that names it, "the pixel value 9 lies outside the colour table of 4
// colours".
std::string OutsideColourTable(std::uint32_t index, std::uint32_t colours);

// Header fields of a bitmap that a bitmap result made over it as a pattern
// carries on; zero for files that have none.
struct BitmapExtras {
    std::uint32_t xPelsPerMeter = 0;
    std::uint32_t yPelsPerMeter = 0;
    std::uint32_t clrImportant = 0;
};

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Indexed8;

    // Indexed8: the colours as a bitmap stores them (blue, green, red,
    // reserved), entries past `colours` zero. An index at or past `colours`
    // has no colour.
    Palette palette{};
    std::uint32_t colours = 0;
    // An 8-bit palette bitmap: its indices are themselves the depths, and as
    // a pattern it gives the result its colours and header fields.
    bool indexIsDepth = false;
    // Indexed8 over the 256 greys in order (grey PNG or JPEG): a PNG result
    // is then written as a grey PNG. Grey16 images have it too, with the 256
    // greys as palette: what they become once reduced to 8 bits.
    bool grey = false;

    BitmapExtras extras;

    // The Exif orientation a reader found (1 to 8, 1: as stored); OpenImage
    // gives the picture turned as it says, with 1 here.
    std::uint8_t orientation = 1;

    // How the file stores its pixels, as a refusal names it: "24 bits per
    // pixel", "a PNG image", "a JPEG image".
    std::string storage;
};

// Gives a picture's rows, top row first.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    const ImageInfo& info() const { return info_; }
    const std::string& name() const { return name_; }

    // True: ReadRows may ask for any rows, in any order, again and again.
    // False: rows only in order from the top, each once (PNG, JPEG).
    virtual bool randomAccess() const = 0;
    // Copies rows first .. first + count - 1 (0 is the top row) into `out`,
    // `pitch` bytes apart, width * BytesPerPixel(format) bytes each. Throws
    // Error("<name>: <reason>") for data found bad only while reading rows
    // (a file cut short, a corrupt stream).
    virtual void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out,
                          std::ptrdiff_t pitch) = 0;
    // For a caller that leaves the last rows unread: checks what can be
    // checked of the rest without decoding it (a PNG's checksums and its
    // end), so that a damaged file is refused whichever rows are used.
    // Throws Error("<name>: <reason>").
    virtual void CheckRest() {}

protected:
    ImageReader(std::string name) : name_(std::move(name)) {}
    ImageInfo info_;

private:
    std::string name_;
};

// Opens a picture by its content: bitmap ("BM"), PNG or JPEG. Reads and
// checks the headers at once; rows are read when asked for. A picture with
// an Exif orientation comes turned as viewers show it. Throws
// Error("<name>: <reason>") for a file of another kind or a bad one.
std::unique_ptr<ImageReader> OpenImage(std::unique_ptr<ByteSource> source);

// What kind of picture a file's first bytes mark: the one test of a picture
// by its content. OpenImage picks its reader by it; the openers of depth
// sources and of videos tell a picture from a model or a video by it.
enum class PictureKind : std::uint8_t { None, Bitmap, Png, Jpeg };

// The first bytes that tell every kind apart (the PNG signature's length).
constexpr std::size_t kPictureStartSize = 8;

// `start` holds a file's first bytes, up to kPictureStartSize of them (fewer
// for a shorter file): "BM" is a bitmap, the eight-byte PNG signature a PNG,
// FF D8 FF a JPEG; anything else, an empty start too, is None.
PictureKind PictureKindOf(std::span<const std::uint8_t> start);

// Reads the first bytes of `source` and tells their kind.
PictureKind PictureKindOf(ByteSource& source);

// Whether a PNG is animated (APNG): its animation control chunk comes
// before its image data. Only the chunks before the image data are read.
bool IsAnimatedPng(ByteSource& source);

// Whether `start` marks a bitmap file: "BM". The bitmap reader refuses any
// other start.
bool StartsAsBitmap(std::span<const std::uint8_t> start);

// Whether a file was meant as a picture: it starts as one of the kinds
// above, or as a PNG as far as the signature's first two bytes (0x89 'P')
// with the rest cut short or damaged. A file meant as a picture is refused
// as a picture this program cannot read rather than taken for anything
// else (a 3-D model).
bool MeantAsPicture(std::span<const std::uint8_t> start);

// In what order a writer takes rows.
enum class RowOrder : std::uint8_t { TopDown, BottomUp, Any };

// What a result is: its size, its pixels and, for indices, its colours.
struct ResultInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Grey16 is written only as PNG (a 16-bit grey PNG); Rgb48 is never a
    // result.
    PixelFormat format = PixelFormat::Indexed8;
    Palette palette{};  // Indexed8: all 256 entries as a bitmap stores them
    bool grey = false;
    BitmapExtras extras;
};

// Takes a result's rows out into a file format.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual RowOrder order() const = 0;
    // Rows first .. first + count - 1 (0 is the top row), `pitch` bytes
    // apart, width * BytesPerPixel(format) bytes each; a writer adds its own
    // padding. Each row comes once, in order() when that is not Any. Throws
    // Error when the sink fails.
    virtual void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                           std::ptrdiff_t pitch) = 0;
    // After the last row: completes the file in the sink.
    virtual void Finish() = 0;
    // Before the first row: asks for true-colour rows blue first (blue,
    // green, red), as a bitmap keeps them, so that they reach the file with
    // no reordering. Returns whether they are now to come so; a writer that
    // keeps red first says no.
    virtual bool TakeBlueFirst() { return false; }
};

enum class FileFormat : std::uint8_t { Bitmap, Png };

// Whether `path` ends in `extension` (".png"), in any case: the one test of
// what a file is by its name.
bool HasExtension(std::string_view path, std::string_view extension);
// The format a file named `path` is written in when none is asked for: PNG
// for a name ending in ".png", a bitmap otherwise.
FileFormat FormatOfName(std::string_view path);

// Throws Error when the result cannot be held by that format (a bitmap over
// 4 GB). `threads`: how many may compress a PNG, 0 for every core this
// process may use; the file is the same whatever the number.
std::unique_ptr<ImageWriter> MakeWriter(FileFormat format, ByteSink& sink, const ResultInfo& result,
                                        unsigned threads = 0);

}  // namespace quovist
