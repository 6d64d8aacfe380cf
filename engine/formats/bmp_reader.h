// The bitmap reader: every kind of bitmap file other tools commonly write.
//
// Reading goes in stages, each reading its part of the file through one
// bounds-checked reader and then checking it apart from the reading: the
// file header, the info header (OS/2 1.x and 2.x, Windows 40 to 124 bytes),
// the bit-field masks, the colour table, where the pixels lie, and (for
// RLE) the decoding of the compressed pixels. The first failing check gives
// the message, "<name>: <reason>", as an Error, and so does whatever is
// found bad while rows are read.
//
// Rows of uncompressed files are read from the file when asked for, a block
// at a time. RLE files are checked whole when opened, without keeping their
// pixels, and their rows are decoded when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "formats/image.h"

namespace quovist {

// What the checked headers of a bitmap file say: enough to find and unpack
// its rows.
struct BitmapLayout {
    std::uint32_t infoSize = 0;
    bool os2Core = false;        // a 12-byte OS/2 1.x header: 16-bit sizes, 3-byte colours
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;  // 0 uncompressed, 1 RLE8, 2 RLE4, 3 or 6 bit fields
    BitmapExtras extras;

    // Palette kinds (1, 2, 4 and 8 bits): colours as stored, blue, green,
    // red, reserved (zero for OS/2's 3-byte entries); entries past `colours`
    // zero.
    std::uint32_t colours = 0;
    Palette palette{};
    // 16 and 32 bits: the red, green and blue masks.
    std::array<std::uint32_t, 3> masks{};

    // Where the pixels start (bfOffBits): an uncompressed file's rows start
    // there, whatever follows them. And, uncompressed, the bytes of one
    // stored row (rows padded to whole 32-bit words).
    std::uint64_t pixelOffset = 0;
    std::uint64_t stride = 0;

    bool rle() const { return compression == 1 || compression == 2; }
    bool indexed() const { return bitCount <= 8; }
    // Uncompressed 8-bit: the kind whose rows a plain offset finds.
    bool plainEightBit() const { return bitCount == 8 && compression == 0; }
    // Offset of uncompressed row `row`, counted from the top of the picture.
    std::uint64_t RowOffset(std::uint32_t row) const
    {
        const std::uint64_t stored = topDown ? row : height - 1 - std::uint64_t{row};
        return pixelOffset + stored * stride;
    }
};

// A bitmap file opened for reading; OpenBitmap gives it as an ImageReader.
class BitmapReader : public ImageReader {
public:
    const BitmapLayout& layout() const { return layout_; }

protected:
    BitmapReader(std::string name, const BitmapLayout& layout) : ImageReader(std::move(name)), layout_(layout) {}
    BitmapLayout layout_;
};

// Reads and checks the headers (and an RLE file's compressed pixels). Throws
// Error("<name>: <reason>").
std::unique_ptr<BitmapReader> OpenBitmapReader(std::unique_ptr<ByteSource> source);

// A channel of `bits` bits (0 to 8; 0 gives 0) widened to 8 bits by repeating its bits,
// as common readers do: 5-bit 31 gives 255, 5-bit 1 gives 8.
std::uint8_t WidenChannel(std::uint32_t value, std::uint32_t bits);

}  // namespace quovist
