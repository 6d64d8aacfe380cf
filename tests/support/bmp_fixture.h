// The tests' one writer of bitmap files: small files with every header
// field under the test's control, so a test can build exactly the file that
// shows a fault, and pictures of the oracle (reference_bitmap.h) in the
// layouts other writers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "reference_bitmap.h"

namespace quovist::testing {

struct BmpFixture {
    std::int32_t width = 4;
    std::int32_t height = 1;  // negative: rows stored top row first
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
    std::uint32_t xPelsPerMeter = 2835;
    std::uint32_t yPelsPerMeter = 3780;
    std::uint32_t fileSizeField = 0;       // bfSize; 0: the true length
    std::optional<std::uint32_t> sizeImage;  // biSizeImage; default: the length of the rows or the stream
    std::optional<std::uint32_t> offBits;  // default: right after the colour table
    Bytes palette;                         // blue, green, red, 0 per colour; default: a ramp
                                           // (OS/2 1.x files store the first three of each)
    // Top row first; up to 8 bits a pixel one index per pixel, packed by
    // Build; 16, 24 and 32 bits the row's bytes as stored, 2, 3 or 4 a
    // pixel. Default: zeros.
    Bytes pixels;
    std::vector<std::uint32_t> masks;      // bit-field masks: after a 40-byte header, in a longer one
    std::optional<Bytes> stream;           // stored at the pixel offset as it is, instead of rows made
                                           // from `pixels` (RLE data, rows laid out by hand)
    bool tail = false;                     // two bytes after the rows, as the program lays out its own streams
    std::size_t trailing = 0;              // further bytes at the very end, as some files carry
    std::uint8_t trailingByte = 0xAB;      // what those bytes hold

    // Colours stored in the file: clrUsed, or when it is 0 a full table for
    // up to 8 bits a pixel and none above.
    std::uint32_t PaletteEntries() const
    {
        return clrUsed != 0 ? clrUsed : bitCount <= 8 ? 1u << bitCount : 0;
    }
    // Bytes of one stored row, padded to whole 32-bit words.
    std::size_t Stride() const;
    Bytes Build() const;
};

// How Encode lays an 8-bit picture out: the fields in which common writers
// differ.
struct BitmapLayout {
    std::uint32_t infoSize = 40;
    std::uint32_t clrUsed = 0;    // written as is; 0 stores all 256 colours
    bool topDown = false;
    std::uint32_t gap = 0;        // bytes between the colour table and the rows
    std::uint32_t tail = 0;       // zero bytes after the rows (2 in the program's own layout)
    std::uint32_t compression = 0;
};

// The fixture of an 8-bit file holding `bitmap` (indices and its colours)
// in `layout`, with biSizeImage, the resolution and clrImportant left 0 as
// many writers leave them; for a test to change further.
BmpFixture FixtureOf(const reference::Bitmap& bitmap, const BitmapLayout& layout = {});
inline Bytes Encode(const reference::Bitmap& bitmap, const BitmapLayout& layout = {})
{
    return FixtureOf(bitmap, layout).Build();
}

// The program's own layout: 1078-byte header with all 256 colours, the rows
// bottom-up and two tail bytes.
inline Bytes EncodeProgramLayout(const reference::Bitmap& bitmap) { return Encode(bitmap, BitmapLayout{.tail = 2}); }

// RLE8 codes for an 8-bit picture (`pixels` top row first): each row, from
// the bottom, as runs of equal pixels and an end of line, then the end of
// the bitmap. For a BmpFixture's `stream`.
Bytes Rle8Runs(const Bytes& pixels, std::uint32_t width, std::uint32_t height);

// Colour i of the default palette is (blue, green, red) = (i, 255 - i, i / 2).
std::uint8_t DefaultPaletteByte(std::uint32_t colour, int channel);

}  // namespace quovist::testing
