// Small PNG and JPEG files for tests. PNG files are put together chunk by
// chunk here (zlib for the data), so a test controls every byte and can
// build the damaged file that shows a fault; JPEG files come from
// libjpeg-turbo's encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quovist::testing {

using ImageBytes = std::vector<std::uint8_t>;

// PNG colour types.
enum class PngColour : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngChunk {
    std::string type;  // four letters
    ImageBytes data;
};

struct PngFixture {
    std::uint32_t width = 4;
    std::uint32_t height = 2;
    PngColour colour = PngColour::Grey;
    std::uint8_t bitDepth = 8;
    bool interlaced = false;
    std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue; PLTE when not empty
    // Every sample, top row first, channel by channel: width * height *
    // Channels() values below 2^bitDepth.
    std::vector<std::uint16_t> samples;
    // The filter type (0 to 4) of each stored row in turn, taken again from
    // the start when the rows outnumber them; every row unfiltered when empty.
    std::vector<std::uint8_t> filters;
    // The data in IDAT chunks of this many bytes (the last fewer); one
    // chunk when 0.
    std::size_t dataChunkBytes = 0;

    std::uint32_t Channels() const;
    // IHDR, PLTE when there is a palette, the IDAT chunks, IEND.
    std::vector<PngChunk> Chunks() const;
    ImageBytes Build() const { return AssemblePng(Chunks()); }

    static ImageBytes AssemblePng(const std::vector<PngChunk>& chunks);
};

// `bytes` as zlib data, as IDAT chunks hold rows.
ImageBytes Deflate(const ImageBytes& bytes);
// Filters one packed row in place as PNG filter type `filter` (0 to 4) does,
// given the row above as stored before filtering (all zeros above the first)
// and the bytes a pixel takes (1 for pixels under a byte).
void FilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
               std::size_t pixelBytes);
// A chunk as stored: length, type, data, CRC.
ImageBytes StoredChunk(const PngChunk& chunk);

struct JpegFixture {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    // 1: grey, 3: red, green, blue (stored as YCbCr), 4: CMYK.
    int components = 3;
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;              // arithmetic coding instead of Huffman
    std::vector<std::uint8_t> exifTiff;   // written as an Exif APP1 segment when not empty
    std::vector<std::uint8_t> samples;  // width * height * components, top row first

    ImageBytes Build() const;
};

// Exif data (a TIFF structure) holding only an orientation, 1 to 8.
ImageBytes ExifWithOrientation(std::uint16_t orientation, bool bigEndian = false);

// A 256 x 256 16-bit PNG of `colour` (not a palette) in which every channel
// takes each of the 65536 values once, each in its own order.
PngFixture EverySixteenBitValue(PngColour colour);
// The same picture with 8-bit samples, each rounded to the nearest.
PngFixture RoundedToEightBits(PngFixture png);

// The kinds of 16-bit PNG that hold more than one channel, each named.
struct NamedPngColour {
    const char* name;
    PngColour colour;
};
inline constexpr NamedPngColour kManyChannelColours[] = {
    {"red, green, blue", PngColour::Rgb},
    {"red, green, blue and alpha", PngColour::Rgba},
    {"grey and alpha", PngColour::GreyAlpha},
};

}  // namespace quovist::testing
