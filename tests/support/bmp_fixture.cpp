/*
 * Serialises a described bitmap into BMP file bytes, writing the fields as given even where they
 * contradict one another. FixtureOf turns a reference picture and a layout into a fixture, and
 * Build does the writing: it fills a zeroed buffer with headers, masks and colours at absolute
 * offsets, cuts it at the pixel offset, then appends the rows or the ready-made stream and any
 * extra bytes. The total length goes in last, once everything is in place. Rle8Runs only makes
 * codes for such a stream, so its caller also has to set the compression field.
 */
#include "bmp_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quovist::testing {

using reference::Put16;
using reference::Put32;

Bytes Rle8Runs(const Bytes& pixels, std::uint32_t width, std::uint32_t height)
{
    Bytes codes;
    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t* row = pixels.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width;) {
            std::uint32_t run = 1;
            // A run's count is one byte and 0 introduces an escape, so runs stay within 1 to 255
            // and never cross a row: 300 equal pixels become counts 255 and 45.
            while (run < 255 && x + run < width && row[x + run] == row[x])
                ++run;
            codes.insert(codes.end(), {static_cast<std::uint8_t>(run), row[x]});
            x += run;
        }
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    return codes;
}

std::uint8_t DefaultPaletteByte(std::uint32_t colour, int channel)
{
    switch (channel) {
    case 0: return static_cast<std::uint8_t>(colour);
    case 1: return static_cast<std::uint8_t>(255 - colour);
    case 2: return static_cast<std::uint8_t>(colour / 2);
    default: return 0;
    }
}

BmpFixture FixtureOf(const reference::Bitmap& bitmap, const BitmapLayout& layout)
{
    BmpFixture f;
    f.width = static_cast<std::int32_t>(bitmap.width);
    f.height = layout.topDown ? -static_cast<std::int32_t>(bitmap.height) : static_cast<std::int32_t>(bitmap.height);
    f.compression = layout.compression;
    f.infoSize = layout.infoSize;
    f.clrUsed = layout.clrUsed;
    f.xPelsPerMeter = 0;
    f.yPelsPerMeter = 0;
    // An explicit 0 differs from leaving the optional empty, which would make Build compute the
    // size.
    f.sizeImage = 0;
    const std::size_t colours = layout.clrUsed == 0 ? 256 : layout.clrUsed;
    f.palette.assign(4 * colours, 0);
    // Copies no more than both tables hold: 16 colours take 64 bytes, and entries the source lacks
    // stay zero.
    std::copy_n(bitmap.palette.begin(), std::min(f.palette.size(), bitmap.palette.size()), f.palette.begin());
    // Without a gap the offset stays unset and Build puts the rows right after the table. With 256
    // colours, a 40-byte header and a gap of 2 it is 14 + 40 + 1024 + 2 = 1080.
    if (layout.gap != 0)
        f.offBits = static_cast<std::uint32_t>(14 + layout.infoSize + f.palette.size() + layout.gap);
    f.pixels = bitmap.pixels;
    f.trailing = layout.tail;
    f.trailingByte = 0;
    return f;
}

std::size_t BmpFixture::Stride() const
{
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::uint64_t w = width < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(width))
                                      : static_cast<std::uint64_t>(width);
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 8 bits give (40 + 31) / 32 = 2
    // words, so 8 bytes.
    return static_cast<std::size_t>((w * bitCount + 31) / 32 * 4);
}

Bytes BmpFixture::Build() const
{
    const std::uint32_t w = width < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(width))
                                      : static_cast<std::uint32_t>(width);
    const std::uint32_t h = height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                                       : static_cast<std::uint32_t>(height);
    const std::size_t stride = Stride();
    const bool core = infoSize == 12;
    // Headers of 52 bytes or more have room for the masks at offset 54, except the 64-byte one.
    // Otherwise the masks follow the header and push the colour table back by 4 bytes each.
    const bool masksInHeader = infoSize >= 52 && infoSize != 64;
    const std::size_t masksAfter = masksInHeader ? 0 : 4 * masks.size();
    const std::size_t paletteOffset = 14 + std::size_t{infoSize} + masksAfter;
    Bytes colours;
    if (palette.empty()) {
        // The cap keeps a huge clrUsed from producing a huge table; the header field still carries
        // the full number.
        for (std::uint32_t i = 0; i < PaletteEntries() && i < 4096; ++i)
            for (int channel = 0; channel < (core ? 3 : 4); ++channel)
                colours.push_back(DefaultPaletteByte(i, channel));
    } else {
        for (std::size_t i = 0; i < palette.size(); ++i)
            if (!core || i % 4 != 3)
                colours.push_back(palette[i]);
    }
    const std::size_t pixelOffset = offBits.value_or(static_cast<std::uint32_t>(paletteOffset + colours.size()));

    // Sized for whichever ends later, the table or the gap before the pixels, so the writes below
    // fit even when offBits points into the table.
    Bytes file(std::max(pixelOffset, paletteOffset + colours.size()), 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 10, static_cast<std::uint32_t>(pixelOffset));
    if (file.size() >= 18)
        Put32(file, 14, infoSize);
    if (infoSize >= 16) {
        Put32(file, 18, static_cast<std::uint32_t>(width));
        Put32(file, 22, static_cast<std::uint32_t>(height));
        Put16(file, 26, planes);
        Put16(file, 28, bitCount);
    }
    if (infoSize >= 40) {
        Put32(file, 30, compression);
        Put32(file, 34, sizeImage.value_or(static_cast<std::uint32_t>(stream ? stream->size() : stride * h)));
        Put32(file, 38, xPelsPerMeter);
        Put32(file, 42, yPelsPerMeter);
        Put32(file, 46, clrUsed);
        Put32(file, 50, clrImportant);
    } else if (core) {
        // The OS/2 core header: 16-bit sizes.
        Put16(file, 18, static_cast<std::uint32_t>(width));
        Put16(file, 20, static_cast<std::uint32_t>(height));
        Put16(file, 22, planes);
        Put16(file, 24, bitCount);
    }
    for (std::size_t i = 0; i < masks.size(); ++i)
        Put32(file, (masksInHeader ? 54 : 14 + std::size_t{infoSize}) + 4 * i, masks[i]);
    std::copy(colours.begin(), colours.end(), file.begin() + static_cast<std::ptrdiff_t>(paletteOffset));
    // Only ever shortens: an offset inside the colour table drops the colours from there on.
    file.resize(pixelOffset);

    if (stream) {
        file.insert(file.end(), stream->begin(), stream->end());
    } else {
        const std::size_t rowBytes = bitCount > 8 ? std::size_t{w} * (bitCount / 8u) : 0;
        for (std::uint32_t stored = 0; stored < h; ++stored) {
            const std::uint32_t row = height < 0 ? stored : h - 1 - stored;
            Bytes bytes(stride, 0);
            if (bitCount > 8) {
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    // Pixels missing from a short or empty vector are stored as zeros.
                    const std::size_t index = row * rowBytes + i;
                    bytes[i] = index < pixels.size() ? pixels[index] : 0;
                }
            } else if (bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8) {
                const std::uint32_t perByte = 8u / bitCount;
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::size_t index = std::size_t{row} * w + x;
                    const std::uint32_t value = index < pixels.size() ? pixels[index] : 0;
                    // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and
                    // x = 1 by 0. Indices must fit in bitCount bits, as higher bits would be
                    // merged into the neighbour on the left.
                    const std::uint32_t shift = 8 - bitCount * (x % perByte + 1);
                    bytes[x / perByte] = static_cast<std::uint8_t>(bytes[x / perByte] | value << shift);
                }
            }
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
    }
    if (tail) {
        file.push_back(0xEE);
        file.push_back(0xEE);
    }
    file.insert(file.end(), trailing, trailingByte);
    Put32(file, 2, fileSizeField != 0 ? fileSizeField : static_cast<std::uint32_t>(file.size()));
    return file;
}

}  // namespace quovist::testing
