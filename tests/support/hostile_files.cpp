#include "hostile_files.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "bmp_fixture.h"

namespace quovist::testing {

namespace {

void PutU32(ImageBytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

ImageBytes Text(std::string_view text)
{
    return {text.begin(), text.end()};
}

ImageBytes Joined(std::initializer_list<ImageBytes> pieces)
{
    ImageBytes all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// 256 MB of zeros as 250 KB of zlib data: one metadata chunk of a bomb.
const ImageBytes& QuarterGigabyte()
{
    static const ImageBytes bytes = DeflateZeros(std::uint64_t{256} << 20);
    return bytes;
}

PngFixture SmallGrey(std::uint32_t width, std::uint32_t height)
{
    PngFixture png;
    png.width = width;
    png.height = height;
    png.colour = PngColour::Grey;
    png.samples.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < png.samples.size(); ++i)
        png.samples[i] = static_cast<std::uint16_t>(i * 37 % 256);
    return png;
}

// A small grey picture with `extra` chunks before its data.
ImageBytes PngWithChunks(const std::vector<PngChunk>& extra)
{
    auto chunks = SmallGrey(16, 16).Chunks();
    chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
    return PngFixture::AssemblePng(chunks);
}

// An IHDR claiming `width` x `height` of `colour` at `bitDepth`.
PngChunk Header(std::uint32_t width, std::uint32_t height, PngColour colour, std::uint8_t bitDepth, bool interlaced)
{
    ImageBytes data(13, 0);
    PutU32(data, 0, width);
    PutU32(data, 4, height);
    data[8] = bitDepth;
    data[9] = static_cast<std::uint8_t>(colour);
    data[12] = interlaced ? 1 : 0;
    return {"IHDR", data};
}

ImageBytes RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    ImageBytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// A tiny arithmetic-coded JPEG whose frame header claims 65500 x 65500.
// Arithmetic decoding reads zeros past the data's end without a warning,
// so the picture is valid: an even grey or colour as large as JPEG allows.
ImageBytes HugeArithmeticJpeg(int components)
{
    JpegFixture jpeg;
    jpeg.width = 16;
    jpeg.height = 16;
    jpeg.components = components;
    jpeg.arithmetic = true;
    jpeg.samples.assign(std::size_t{16} * 16 * static_cast<std::size_t>(components), 128);
    ImageBytes bytes = jpeg.Build();
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC9 || bytes[i + 1] == 0xC0)) {
            const std::uint16_t size = 65500;
            bytes[i + 5] = bytes[i + 7] = static_cast<std::uint8_t>(size >> 8);
            bytes[i + 6] = bytes[i + 8] = static_cast<std::uint8_t>(size & 0xFF);
            // Nothing after the first scan's opening: the data is all zeros.
            for (std::size_t j = i; j + 1 < bytes.size(); ++j)
                if (bytes[j] == 0xFF && bytes[j + 1] == 0xDA) {
                    const std::size_t length = (std::size_t{bytes[j + 2]} << 8) | bytes[j + 3];
                    bytes.resize(j + 2 + length);
                    bytes.insert(bytes.end(), {0xFF, 0xD9});
                    return bytes;
                }
        }
    throw std::runtime_error("no frame header in the arithmetic JPEG");
}

// A progressive JPEG that claims 8000 x 8000 and repeats its last scan until
// it has `scans` of them.
ImageBytes ManyScanJpeg(int scans)
{
    JpegFixture jpeg;
    jpeg.width = 16;
    jpeg.height = 16;
    jpeg.components = 1;
    jpeg.progressive = true;
    jpeg.samples.resize(256);
    for (std::size_t i = 0; i < jpeg.samples.size(); ++i)
        jpeg.samples[i] = static_cast<std::uint8_t>(i * 13);
    ImageBytes bytes = jpeg.Build();
    std::vector<std::size_t> starts;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF)
            continue;
        if (bytes[i + 1] == 0xC2) {
            bytes[i + 5] = bytes[i + 7] = 8000 >> 8;
            bytes[i + 6] = bytes[i + 8] = 8000 & 0xFF;
        }
        if (bytes[i + 1] == 0xDA)
            starts.push_back(i);
    }
    const int have = static_cast<int>(starts.size());
    if (have == 0 || have > scans)
        throw std::runtime_error("unexpected scans in the progressive JPEG");
    const ImageBytes last(bytes.begin() + static_cast<std::ptrdiff_t>(starts.back()), bytes.end() - 2);
    bytes.resize(bytes.size() - 2);
    for (int i = have; i < scans; ++i)
        bytes.insert(bytes.end(), last.begin(), last.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

// The 256 greys in order, as a colour table holds them.
Bytes GreyPalette()
{
    Bytes palette;
    for (std::uint32_t grey = 0; grey < 256; ++grey)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                                       static_cast<std::uint8_t>(grey), 0});
    return palette;
}

// An OS/2 1.x bitmap (12-byte header) 0 pixels wide and 4 tall: a file
// header, the core header, 256 colours of 3 bytes, no pixels.
ImageBytes ZeroWideOs2Bitmap()
{
    BmpFixture f;
    f.infoSize = 12;
    f.width = 0;
    f.height = 4;
    f.palette = GreyPalette();
    return f.Build();
}

}  // namespace

ImageBytes DeflateZeros(std::uint64_t size)
{
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
    ImageBytes out;
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    std::uint64_t left = size;
    int status = Z_OK;
    do {
        const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = take;
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            status = deflate(&stream, flush);
            out.insert(out.end(), block.data(), block.data() + (block.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (left > 0 || status != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

namespace {

// A zlib stream of `mebibytes` MiB of zeros, made in a moment however long:
// one raw deflate block of a MiB of zeros, flushed whole so that it looks
// back at nothing before it, repeated, then an empty last block and the
// stream's Adler-32 (of n zeros: 1, and n in the high half).
ImageBytes RepeatedZeros(std::uint32_t mebibytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib failed");
    std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    const auto compress = [&](std::size_t length, int flush) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = block.data();
        stream.avail_out = static_cast<uInt>(block.size());
        if (deflate(&stream, flush) == Z_STREAM_ERROR || stream.avail_out == 0)
            throw std::runtime_error("zlib failed");
        return ImageBytes(block.data(), block.data() + (block.size() - stream.avail_out));
    };
    const ImageBytes piece = compress(zeros.size(), Z_FULL_FLUSH);
    ImageBytes out = {0x78, 0xDA};
    for (std::uint32_t i = 0; i < mebibytes; ++i)
        out.insert(out.end(), piece.begin(), piece.end());
    const ImageBytes last = compress(0, Z_FINISH);
    out.insert(out.end(), last.begin(), last.end());
    deflateEnd(&stream);
    const auto count = std::uint64_t{mebibytes} << 20;
    const auto adler = static_cast<std::uint32_t>((count % 65521) << 16 | 1);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// A 65535 x 65535 RLE8 bitmap of 256 greys whose compressed pixels are
// `pixels` (the end of bitmap is added).
ImageBytes Rle8Bitmap(ImageBytes pixels)
{
    pixels.insert(pixels.end(), {0, 1});
    BmpFixture f;
    f.width = 65535;
    f.height = 65535;
    f.compression = 1;
    f.clrUsed = 256;
    f.yPelsPerMeter = 2835;
    f.palette = GreyPalette();
    f.stream = std::move(pixels);
    return f.Build();
}

}  // namespace

std::vector<HostileFile> HostileFiles()
{
    return {
        // Compressed metadata, 1 GB inflated from 1 MB; as depth and as pattern.
        {"png-ztxt-bomb.png", "both", 2, 100, ""},
        {"png-itxt-bomb.png", "both", 2, 100, ""},
        {"png-iccp-bomb.png", "both", 2, 100, ""},
        // A 16 x 16 picture whose data goes on for 16 GiB of zeros: inflated
        // no further than it takes to see it does not end.
        {"png-stream-past-picture.png", "both", 1, 100, ""},
        // Patterns far larger than the picture uses: only the rows it uses are decoded.
        {"jpeg-arithmetic-65500-grey.jpg", "background", 3, 300, ""},
        {"jpeg-arithmetic-65500-rgb.jpg", "background", 3, 300, ""},
        {"png-1-bit-65535.png", "background", 3, 300, ""},
        // Interlaced claims, refused before their buffers are taken.
        {"png-interlaced-40000-rgb.png", "both", 2, 100, "of memory"},
        {"png-interlaced-65535-cut-short.png", "both", 2, 100, "too short for its 65535 x 65535 picture"},
        // Progressive JPEGs of hundreds of scans.
        {"jpeg-499-scans.jpg", "both", 3, 100, "more than 100 scans"},
        {"jpeg-501-scans.jpg", "both", 3, 100, "more than 100 scans"},
        // A pattern of width 0.
        {"os2-zero-wide.bmp", "background", 1, 100, "a pattern 0 pixels wide"},
        // RLE patterns far larger than the picture uses: a few bytes that
        // touch every row of a huge picture, and a few that only move over
        // it. Only the rows used are decoded.
        {"bmp-rle8-every-row.bmp", "background", 3, 300, ""},
        {"bmp-rle8-deltas-only.bmp", "background", 3, 300, ""},
    };
}

ImageBytes MakeHostileFile(const std::string& name)
{
    if (name == "png-ztxt-bomb.png") {
        const PngChunk chunk{"zTXt", Joined({Text("Comment"), {0, 0}, QuarterGigabyte()})};
        return PngWithChunks({chunk, chunk, chunk, chunk});
    }
    if (name == "png-itxt-bomb.png") {
        const PngChunk chunk{"iTXt", Joined({Text("Comment"), {0, 1, 0}, Text("en"), {0}, {0}, QuarterGigabyte()})};
        return PngWithChunks({chunk, chunk, chunk, chunk});
    }
    if (name == "png-iccp-bomb.png")
        return PngWithChunks({{"iCCP", Joined({Text("profile"), {0, 0}, QuarterGigabyte()})}});
    if (name == "png-stream-past-picture.png") {
        // The picture's rows are the stream's first 16 x 17 zeros.
        return PngFixture::AssemblePng(
            {Header(16, 16, PngColour::Grey, 8, false), {"IDAT", RepeatedZeros(16384)}, {"IEND", {}}});
    }
    if (name == "jpeg-arithmetic-65500-grey.jpg")
        return HugeArithmeticJpeg(1);
    if (name == "jpeg-arithmetic-65500-rgb.jpg")
        return HugeArithmeticJpeg(3);
    if (name == "png-1-bit-65535.png") {
        // 65535 rows of a filter byte and 8192 bytes, all zero: 537 MB raw.
        const std::uint64_t raw = std::uint64_t{65535} * (8192 + 1);
        return PngFixture::AssemblePng(
            {Header(65535, 65535, PngColour::Grey, 1, false), {"IDAT", DeflateZeros(raw)}, {"IEND", {}}});
    }
    if (name == "png-interlaced-40000-rgb.png") {
        // Enough data for deflate to hold 4.8 GB of rows, so only the
        // memory the rows need tells that it cannot be decoded here.
        return PngFixture::AssemblePng({Header(40000, 40000, PngColour::Rgb, 8, true),
                                        {"IDAT", RandomBytes(std::size_t{4700} << 10, 7)},
                                        {"IEND", {}}});
    }
    if (name == "png-interlaced-65535-cut-short.png") {
        auto bytes = PngFixture::AssemblePng(
            {Header(65535, 65535, PngColour::Rgb, 8, true), {"IDAT", RandomBytes(std::size_t{1} << 20, 8)}});
        return bytes;
    }
    if (name == "jpeg-499-scans.jpg")
        return ManyScanJpeg(499);
    if (name == "jpeg-501-scans.jpg")
        return ManyScanJpeg(501);
    if (name == "os2-zero-wide.bmp")
        return ZeroWideOs2Bitmap();
    if (name == "bmp-rle8-every-row.bmp") {
        // One pixel and an end of line in each of the 65535 rows: 262 KB.
        ImageBytes pixels;
        for (int row = 0; row < 65535; ++row)
            pixels.insert(pixels.end(), {1, 7, 0, 0});
        return Rle8Bitmap(pixels);
    }
    if (name == "bmp-rle8-deltas-only.bmp") {
        // Moves up 255 rows at a time to the top: 1 KB, nothing written.
        ImageBytes pixels;
        for (int moves = 0; moves < 257; ++moves)
            pixels.insert(pixels.end(), {0, 2, 0, 255});
        return Rle8Bitmap(pixels);
    }
    throw std::invalid_argument("no hostile file called " + name);
}

void WriteHostileFiles(const std::filesystem::path& folder)
{
    for (const auto& file : HostileFiles()) {
        const ImageBytes bytes = MakeHostileFile(file.name);
        std::ofstream out(folder / file.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace quovist::testing
