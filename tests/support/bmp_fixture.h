// Small bitmap files for tests, with every header field under the test's
// control, so a test can build exactly the file that shows a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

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
    std::optional<std::uint32_t> offBits;  // default: right after the colour table
    Bytes palette;                         // blue, green, red, 0 per colour; default: a ramp
                                           // (OS/2 1.x files store the first three of each)
    // Top row first; up to 8 bits a pixel one index per pixel, packed by
    // Build; 16, 24 and 32 bits the row's bytes as stored, 2, 3 or 4 a
    // pixel. Default: zeros.
    Bytes pixels;
    std::vector<std::uint32_t> masks;      // bit-field masks: after a 40-byte header, in a longer one
    std::optional<Bytes> stream;           // stored at the pixel offset instead of the rows (RLE data)
    bool tail = false;                     // two bytes after the rows, as the program lays out its own streams
    std::size_t trailing = 0;              // further bytes at the very end, as some files carry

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

// RLE8 codes for an 8-bit picture (`pixels` top row first): each row, from
// the bottom, as runs of equal pixels and an end of line, then the end of
// the bitmap. For a BmpFixture's `stream`.
Bytes Rle8Runs(const Bytes& pixels, std::uint32_t width, std::uint32_t height);

// Colour i of the default palette is (blue, green, red) = (i, 255 - i, i / 2).
std::uint8_t DefaultPaletteByte(std::uint32_t colour, int channel);

}  // namespace quovist::testing
