// The PNG and JPEG readers and the PNG writer: every PNG colour type and
// bit depth to the pixels the engine takes, JPEG pictures within the loss
// of their coding, damaged files refused with the file's name and a reason,
// and PNG results read back as they were written.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/bitmap_layout.h"
#include "error.h"
#include "formats/image.h"
#include "hostile_files.h"
#include "image_fixture.h"
#include "message_of.h"
#include "formats/formats.h"
#include "formats/png_data.h"
#include "rows/row_simd.h"
#include "run/stereogram_run.h"

namespace quovist {
namespace {

using testing::ImageBytes;
using testing::kNoError;
using testing::MessageOf;
using testing::JpegFixture;
using testing::PngChunk;
using testing::PngColour;
using testing::PngFixture;

// Bytes that are only reached through ReadAt, as a file or a pipe gives them.
class StreamSource final : public ByteSource {
public:
    StreamSource(std::string name, ImageBytes bytes, std::uint64_t failAt = UINT64_MAX)
        : ByteSource(std::move(name)), bytes_(std::move(bytes)), failAt_(failAt)
    {
    }
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (offset + out.size() > failAt_)
            throw Error(name() + ": " + messages::kStreamReadError);
        if (offset >= bytes_.size())
            return 0;
        const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - offset);
        std::memcpy(out.data(), bytes_.data() + offset, count);
        reachedEnd_ = std::max<std::uint64_t>(reachedEnd_, offset + count);
        return count;
    }
    // The end of the furthest byte read so far.
    std::uint64_t reached() const { return reachedEnd_; }

private:
    std::uint64_t reachedEnd_ = 0;
    ImageBytes bytes_;
    std::uint64_t failAt_;
};

enum class Source { Memory, Stream };

std::unique_ptr<ByteSource> MakeSource(const std::string& name, const ImageBytes& bytes, Source kind)
{
    if (kind == Source::Memory)
        return std::make_unique<MemorySource>(name, std::span<const std::uint8_t>(bytes));
    return std::make_unique<StreamSource>(name, bytes);
}

// A picture as read: its description and every row, top row first.
struct Read {
    ImageInfo info;
    bool randomAccess = false;
    std::vector<std::uint8_t> pixels;  // width * BytesPerPixel per row, no padding
};

// Reads every row in blocks of `block`, through a buffer whose rows are
// padded, so that the reader must honour the pitch.
Read ReadAll(std::unique_ptr<ImageReader> reader, std::uint32_t block = 3)
{
    Read read{reader->info(), reader->randomAccess(), {}};
    const std::size_t rowBytes = std::size_t{read.info.width} * BytesPerPixel(read.info.format);
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(rowBytes + 5);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(pitch) * block, 0xEE);
    for (std::uint32_t first = 0; first < read.info.height; first += block) {
        const std::uint32_t count = std::min(block, read.info.height - first);
        reader->ReadRows(first, count, buffer.data(), pitch);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto* row = buffer.data() + static_cast<std::ptrdiff_t>(i) * pitch;
            read.pixels.insert(read.pixels.end(), row, row + rowBytes);
            EXPECT_EQ(row[rowBytes], 0xEE) << "the reader wrote past row " << first + i;
        }
    }
    return read;
}

Read ReadImage(const ImageBytes& bytes, Source kind = Source::Memory, const std::string& name = "picture")
{
    return ReadAll(OpenImage(MakeSource(name, bytes, kind)));
}

// The message a file is refused with, whether on opening or while its rows
// are read; empty when it is read whole.
std::string Refusal(const ImageBytes& bytes, Source kind = Source::Memory, const std::string& name = "bad.img")
{
    return MessageOf([&] {
        const auto reader = OpenImage(MakeSource(name, bytes, kind));
        const std::size_t rowBytes = std::size_t{reader->info().width} * BytesPerPixel(reader->info().format);
        std::vector<std::uint8_t> row(rowBytes);
        for (std::uint32_t y = 0; y < reader->info().height; ++y)
            reader->ReadRows(y, 1, row.data(), static_cast<std::ptrdiff_t>(rowBytes));
    });
}

Palette GreyPalette()
{
    Palette palette{};
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
    return palette;
}

// ---------------------------------------------------------------------------
// PNG: each colour type and bit depth.

struct PngCase {
    const char* name;
    PngColour colour;
    std::uint8_t bitDepth;
    bool interlaced = false;
};

void PrintTo(const PngCase& param, std::ostream* out) { *out << param.name; }

// Random samples of a 13 x 11 picture (odd, so packed rows end inside a
// byte and every Adam7 pass has pixels), with the extremes 0 and the
// largest value in the first pixels.
PngFixture SamplePng(const PngCase& param)
{
    PngFixture png;
    png.width = 13;
    png.height = 11;
    png.colour = param.colour;
    png.bitDepth = param.bitDepth;
    png.interlaced = param.interlaced;
    const std::uint32_t top = (1u << param.bitDepth) - 1;
    std::uint32_t limit = top;
    if (param.colour == PngColour::Palette) {
        // Fewer colours than the depth allows: indices keep within them.
        const std::uint32_t entries = std::min(top + 1, 200u);
        for (std::uint32_t i = 0; i < entries; ++i)
            png.palette.push_back({static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7 + 1)});
        limit = entries - 1;
    }
    std::mt19937 random(param.bitDepth * 10u + static_cast<unsigned>(param.colour));
    png.samples.resize(std::size_t{png.width} * png.height * png.Channels());
    for (auto& sample : png.samples)
        sample = static_cast<std::uint16_t>(random() % (limit + 1));
    png.samples[0] = 0;
    png.samples[png.Channels()] = static_cast<std::uint16_t>(limit);
    return png;
}

std::uint8_t ExpectedGrey(std::uint32_t value, std::uint32_t bitDepth)
{
    if (bitDepth == 16)
        return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
    return static_cast<std::uint8_t>(value * 255 / ((1u << bitDepth) - 1));
}

class PngReading : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngReading, GivesThePixelsOfTheTable)
{
    const PngCase& param = GetParam();
    const PngFixture png = SamplePng(param);
    const ImageBytes file = png.Build();

    for (const Source kind : {Source::Memory, Source::Stream}) {
        SCOPED_TRACE(kind == Source::Memory ? "in memory" : "streamed");
        const Read read = ReadImage(file, kind);
        const ImageInfo& info = read.info;
        EXPECT_EQ(info.width, png.width);
        EXPECT_EQ(info.height, png.height);
        EXPECT_EQ(info.storage, "a PNG image");
        EXPECT_FALSE(info.indexIsDepth);
        EXPECT_EQ(read.randomAccess, param.interlaced);

        const std::size_t pixels = std::size_t{png.width} * png.height;
        std::vector<std::uint8_t> expected;
        switch (param.colour) {
        case PngColour::Grey:
            EXPECT_TRUE(info.grey);
            EXPECT_EQ(info.colours, 256u);
            EXPECT_EQ(info.palette, GreyPalette());
            if (param.bitDepth == 16) {
                // Kept whole, in the machine's byte order.
                ASSERT_EQ(info.format, PixelFormat::Grey16);
                expected.resize(2 * pixels);
                std::memcpy(expected.data(), png.samples.data(), 2 * pixels);
                break;
            }
            ASSERT_EQ(info.format, PixelFormat::Indexed8);
            for (std::size_t i = 0; i < pixels; ++i)
                expected.push_back(ExpectedGrey(png.samples[i], param.bitDepth));
            break;
        case PngColour::Palette: {
            ASSERT_EQ(info.format, PixelFormat::Indexed8);
            EXPECT_FALSE(info.grey);
            EXPECT_EQ(info.colours, png.palette.size());
            Palette palette{};
            for (std::size_t i = 0; i < png.palette.size(); ++i) {
                palette[4 * i] = png.palette[i][2];
                palette[4 * i + 1] = png.palette[i][1];
                palette[4 * i + 2] = png.palette[i][0];
            }
            EXPECT_EQ(info.palette, palette);
            expected.assign(png.samples.begin(), png.samples.end());
            break;
        }
        default: {
            EXPECT_FALSE(info.grey);
            const std::uint32_t channels = png.Channels();
            const bool grey = param.colour == PngColour::GreyAlpha;
            // Red, green and blue rounded to 8 bits, the grey of grey with
            // alpha in all three.
            for (std::size_t i = 0; i < pixels; ++i)
                for (std::uint32_t c = 0; c < 3; ++c)
                    expected.push_back(ExpectedGrey(png.samples[i * channels + (grey ? 0 : c)], param.bitDepth));
            if (param.bitDepth == 16) {
                // Kept whole, in the machine's byte order; as a pattern,
                // rounded to the 8-bit colours above.
                ASSERT_EQ(info.format, PixelFormat::Rgb48);
                std::vector<std::uint16_t> whole;
                for (std::size_t i = 0; i < pixels; ++i)
                    for (std::uint32_t c = 0; c < 3; ++c)
                        whole.push_back(png.samples[i * channels + (grey ? 0 : c)]);
                ASSERT_EQ(read.pixels.size(), 2 * whole.size());
                EXPECT_EQ(std::memcmp(read.pixels.data(), whole.data(), read.pixels.size()), 0);
                const PatternImage pattern = LoadPattern(*OpenImage(MakeSource("pattern.png", file, kind)));
                EXPECT_EQ(pattern.info.format, PixelFormat::Rgb24);
                EXPECT_FALSE(pattern.info.grey);
                EXPECT_EQ(pattern.rowBytes(), std::size_t{png.width} * 3);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pattern.pixels.data()));
                continue;
            }
            ASSERT_EQ(info.format, PixelFormat::Rgb24);
            break;
        }
        }
        EXPECT_EQ(read.pixels, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngReading,
    ::testing::Values(PngCase{"Grey1", PngColour::Grey, 1}, PngCase{"Grey2", PngColour::Grey, 2},
                      PngCase{"Grey4", PngColour::Grey, 4}, PngCase{"Grey8", PngColour::Grey, 8},
                      PngCase{"Grey16", PngColour::Grey, 16}, PngCase{"Palette1", PngColour::Palette, 1},
                      PngCase{"Palette2", PngColour::Palette, 2}, PngCase{"Palette4", PngColour::Palette, 4},
                      PngCase{"Palette8", PngColour::Palette, 8}, PngCase{"Rgb8", PngColour::Rgb, 8},
                      PngCase{"Rgb16", PngColour::Rgb, 16}, PngCase{"Rgba8", PngColour::Rgba, 8},
                      PngCase{"Rgba16", PngColour::Rgba, 16}, PngCase{"GreyAlpha8", PngColour::GreyAlpha, 8},
                      PngCase{"GreyAlpha16", PngColour::GreyAlpha, 16},
                      PngCase{"InterlacedGrey1", PngColour::Grey, 1, true},
                      PngCase{"InterlacedPalette4", PngColour::Palette, 4, true},
                      PngCase{"InterlacedGrey16", PngColour::Grey, 16, true},
                      PngCase{"InterlacedRgba16", PngColour::Rgba, 16, true}),
    [](const auto& test) { return std::string(test.param.name); });

// 16-bit greys reach the engine whole; as a pattern and as 8-bit depths
// they round to the nearest 8-bit value, as the reader once gave them: the
// boundaries between two results are where plain shifting and truncation go
// wrong.
TEST(PngReading, SixteenBitGreyRoundsToNearestAsPatternAndDepth)
{
    PngFixture png;
    png.width = 8;
    png.height = 1;
    png.bitDepth = 16;
    png.samples = {0, 128, 129, 257, 32767, 32896, 65406, 65535};
    const std::vector<std::uint8_t> rounded = {0, 0, 1, 1, 127, 128, 254, 255};
    for (const Source kind : {Source::Memory, Source::Stream}) {
        const Read read = ReadImage(png.Build(), kind);
        ASSERT_EQ(read.info.format, PixelFormat::Grey16);
        std::vector<std::uint16_t> samples(8);
        ASSERT_EQ(read.pixels.size(), 16u);
        std::memcpy(samples.data(), read.pixels.data(), 16);
        EXPECT_EQ(samples, png.samples);

        const auto reader = OpenImage(MakeSource("pattern.png", png.Build(), kind));
        const PatternImage pattern = LoadPattern(*reader);
        EXPECT_EQ(pattern.info.format, PixelFormat::Indexed8);
        EXPECT_TRUE(pattern.info.grey);
        EXPECT_EQ(pattern.info.palette, GreyPalette());
        EXPECT_EQ(pattern.rowBytes(), 8u);
        EXPECT_TRUE(std::equal(rounded.begin(), rounded.end(), pattern.Row(0)));

        for (const bool crossEyed : {false, true}) {
            std::vector<std::uint8_t> depths(8);
            DepthConverter(read.info, crossEyed).Convert(read.pixels.data(), 8, depths.data());
            for (std::size_t x = 0; x < 8; ++x)
                EXPECT_EQ(depths[x], crossEyed ? 255 - rounded[x] : rounded[x]) << "pixel " << x;
        }
    }
}

// 16-bit colours as depths: whole-pixel depths are the luminance of the
// colours rounded to 8 bits first, as the reader once gave them (which is
// not always the 16-bit luminance rounded: the last two pixels); depths at
// full precision are the luminance of the 16-bit samples.
TEST(PngReading, SixteenBitColourDepthsPlainAndWhole)
{
    PngFixture png;
    png.width = 5;
    png.height = 1;
    png.colour = PngColour::Rgb;
    png.bitDepth = 16;
    png.samples = {0, 0, 0, 65535, 65535, 65535, 128, 129, 32896, 15455, 64937, 58915, 2925, 3335, 1206};
    const std::vector<std::uint8_t> plain = {0, 255, 15, 193, 11};
    const std::vector<std::uint16_t> whole = {0, 65535, 3864, 49455, 2970};
    const Read read = ReadImage(png.Build());
    ASSERT_EQ(read.info.format, PixelFormat::Rgb48);
    for (const bool crossEyed : {false, true}) {
        SCOPED_TRACE(crossEyed ? "crossed eyes" : "parallel eyes");
        const DepthConverter converter(read.info, crossEyed);
        EXPECT_EQ(converter.maxDepth(), 65535u);
        std::vector<std::uint8_t> depths(5);
        converter.Convert(read.pixels.data(), 5, depths.data());
        std::vector<std::uint16_t> full(5);
        converter.ConvertFull(read.pixels.data(), 5, full.data());
        for (std::size_t x = 0; x < 5; ++x) {
            EXPECT_EQ(depths[x], crossEyed ? 255 - plain[x] : plain[x]) << "pixel " << x;
            EXPECT_EQ(full[x], crossEyed ? 65535 - whole[x] : whole[x]) << "pixel " << x;
        }
    }
}

TEST(PngReading, NonInterlacedRowsOnlyInOrder)
{
    PngCase param{"Grey8", PngColour::Grey, 8};
    const auto reader = OpenImage(MakeSource("x.png", SamplePng(param).Build(), Source::Memory));
    std::vector<std::uint8_t> row(13);
    reader->ReadRows(0, 1, row.data(), 13);
    const std::string message = MessageOf([&] { reader->ReadRows(2, 1, row.data(), 13); });
    EXPECT_TRUE(message.starts_with("x.png: ")) << "a row was skipped: " << message;
}

TEST(PngReading, InterlacedRowsInAnyOrderAndAgain)
{
    const PngFixture png = SamplePng({"Grey8", PngColour::Grey, 8, true});
    const auto reader = OpenImage(MakeSource("x.png", png.Build(), Source::Stream));
    ASSERT_TRUE(reader->randomAccess());
    std::vector<std::uint8_t> row(png.width);
    for (const std::uint32_t y : {10u, 3u, 10u, 0u}) {
        reader->ReadRows(y, 1, row.data(), png.width);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), png.samples.begin() + y * png.width)) << "row " << y;
    }
}

// Every filter type beside every other, at widths on both sides of the
// 16-byte steps and with the data cut into chunks as small as one byte:
// each picture reads as the same picture stored unfiltered. The samples of
// every other row keep close to one value, so that Paeth's predictor meets
// its ties. Interlaced pictures (decoded by libspng) check the filtering
// of the fixture itself. With AVX2 and without it.
TEST(PngReading, EveryFilterAtEveryWidthGivesThePlainPixels)
{
    const PngCase kinds[] = {
        {"Grey1", PngColour::Grey, 1},          {"Grey4", PngColour::Grey, 4},
        {"Grey8", PngColour::Grey, 8},          {"Grey16", PngColour::Grey, 16},
        {"Palette2", PngColour::Palette, 2},    {"Palette8", PngColour::Palette, 8},
        {"Rgb8", PngColour::Rgb, 8},            {"Rgb16", PngColour::Rgb, 16},
        {"Rgba8", PngColour::Rgba, 8},          {"Rgba16", PngColour::Rgba, 16},
        {"GreyAlpha8", PngColour::GreyAlpha, 8}, {"GreyAlpha16", PngColour::GreyAlpha, 16},
        {"InterlacedGrey16", PngColour::Grey, 16, true}, {"InterlacedRgb8", PngColour::Rgb, 8, true},
    };
    const std::vector<std::uint8_t> filters = {0, 1, 2, 3, 4, 1, 1, 2, 2, 3, 3, 4, 4, 3, 1, 4, 2, 0, 4, 0, 3, 2, 1, 0};
    for (const bool wide : {true, false}) {
        UseWideVectors(wide);
        for (const PngCase& kind : kinds) {
            for (const std::uint32_t width : {1u, 2u, 3u, 5u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 70u}) {
                SCOPED_TRACE(std::string(kind.name) + ", width " + std::to_string(width) + (wide ? "" : ", without AVX2"));
                PngFixture plain = SamplePng(kind);
                plain.width = width;
                plain.height = static_cast<std::uint32_t>(filters.size());
                const std::uint32_t top = plain.palette.empty() ? (1u << kind.bitDepth) - 1
                                                                : static_cast<std::uint32_t>(plain.palette.size()) - 1;
                std::mt19937 random(width);
                const std::size_t rowSamples = std::size_t{width} * plain.Channels();
                plain.samples.resize(rowSamples * plain.height);
                for (std::size_t i = 0; i < plain.samples.size(); ++i) {
                    const bool close = i / rowSamples % 2 == 1;
                    plain.samples[i] = static_cast<std::uint16_t>(close ? std::min<std::uint32_t>(top, 2 + static_cast<std::uint32_t>(random() % 3))
                                                                        : random() % (top + 1));
                }
                const Read expected = ReadImage(plain.Build());
                PngFixture filtered = plain;
                filtered.filters = filters;
                for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                    filtered.dataChunkBytes = chunkBytes;
                    EXPECT_EQ(ReadImage(filtered.Build()).pixels, expected.pixels) << "in chunks of " << chunkBytes;
                }
                // Rows asked for two and more at a time are restored two by
                // two: between blocks of one, two, three (above) and all the
                // rows, every pair of Average and Paeth rows meets, either
                // way up.
                for (const std::uint32_t block : {1u, 2u, plain.height})
                    EXPECT_EQ(ReadAll(OpenImage(MakeSource("picture", filtered.Build(), Source::Memory)), block).pixels,
                              expected.pixels)
                        << "in blocks of " << block;
            }
        }
    }
    UseWideVectors(true);
}

// What the checksums are held against zlib's over: a MiB at random and a
// MiB of bytes that all take the largest value, where a sum would overflow
// first.
struct ChecksumBytes {
    std::vector<std::uint8_t> noise, full;
};

ChecksumBytes MakeChecksumBytes(unsigned seed)
{
    std::mt19937 random(seed);
    ChecksumBytes bytes{std::vector<std::uint8_t>(std::size_t{1} << 20), std::vector<std::uint8_t>(std::size_t{1} << 20, 0xFF)};
    for (auto& byte : bytes.noise)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The Adler-32 that ends every zlib stream the PNG reader and writer check
// or make is zlib's, at lengths about every step of its vector paths and of
// the blocks after which the sums are reduced, over bytes that all take the
// largest value (where a sum would overflow first) and at random, from a
// checksum already under way; with AVX2 and without it.
TEST(PngData, Adler32IsZlibsAtEveryLength)
{
    const auto [noise, full] = MakeChecksumBytes(11);
    std::vector<std::size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 347 * 16, 347 * 16 + 1,
                                        173 * 32 - 1, 173 * 32, 173 * 32 + 33, 5551, 5552, 5553, 100000, noise.size()};
    for (const bool wide : {true, false}) {
        UseWideVectors(wide);
        for (const std::vector<std::uint8_t>* bytes : {&full, static_cast<const std::vector<std::uint8_t>*>(&noise)})
            for (const std::size_t length : lengths)
                for (const std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % (65521u << 16)}) {
                    SCOPED_TRACE(std::to_string(length) + " bytes, " + (wide ? "all vectors" : "without AVX2"));
                    EXPECT_EQ(Adler32(start, bytes->data(), length),
                              adler32(start, bytes->data(), static_cast<uInt>(length)));
                }
    }
    UseWideVectors(true);
}

// The CRC-32 that seals every chunk the PNG reader checks and the writer
// makes is zlib's, at lengths about the folding code's steps, from no bytes
// and from a checksum already under way, as a chunk's is taken piece by
// piece.
TEST(PngData, Crc32IsZlibsAtEveryLength)
{
    const auto [noise, full] = MakeChecksumBytes(12);
    const std::size_t lengths[] = {0, 1, 3, 4, 7, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 255, 256, 257, 1000, 4096, 65537,
                                   noise.size()};
    for (const std::vector<std::uint8_t>* bytes : {&full, static_cast<const std::vector<std::uint8_t>*>(&noise)})
        for (const std::size_t length : lengths)
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE(std::to_string(length) + " bytes from " + std::to_string(start));
                EXPECT_EQ(Crc32(start, bytes->data(), length), crc32(start, bytes->data(), static_cast<uInt>(length)));
            }
    // In two pieces, as a chunk's type and then its data.
    EXPECT_EQ(Crc32(Crc32(0, noise.data(), 4), noise.data() + 4, 9000), crc32(0, noise.data(), 9004));
}

// Rows are decoded as they are asked for: after the first rows of a big
// picture that does not compress, most of the file is still unread. (The
// inflater decodes up to about 64 KiB ahead, so the picture is 1 MB.)
TEST(PngReading, NonInterlacedRowsStreamFromTheSource)
{
    PngFixture png;
    png.width = 1000;
    png.height = 1000;
    std::mt19937 random(3);
    for (std::uint32_t i = 0; i < png.width * png.height; ++i)
        png.samples.push_back(static_cast<std::uint16_t>(random() % 256));
    const ImageBytes file = png.Build();
    auto owned = std::make_unique<StreamSource>("big.png", file);
    const StreamSource& source = *owned;
    const auto reader = OpenImage(std::move(owned));
    std::vector<std::uint8_t> rows(std::size_t{png.width} * 10);
    reader->ReadRows(0, 10, rows.data(), png.width);
    EXPECT_LT(source.reached(), file.size() / 4);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), png.samples.begin()));
}

// ---------------------------------------------------------------------------
// PNG: damaged files.

PngFixture SmallGrey(std::uint32_t width = 6, std::uint32_t height = 4)
{
    PngFixture png;
    png.width = width;
    png.height = height;
    for (std::uint32_t i = 0; i < width * height; ++i)
        png.samples.push_back(static_cast<std::uint16_t>(i * 37 % 256));
    return png;
}

// A chunk whose IHDR says `width` x `height` RGB 16-bit, over a few bytes
// of data.
ImageBytes ClaimedSize(std::uint32_t width, std::uint32_t height)
{
    PngFixture png = SmallGrey(1, 1);
    png.colour = PngColour::Rgb;
    png.bitDepth = 16;
    png.samples = {1, 2, 3};
    auto chunks = png.Chunks();
    for (int i = 0; i < 4; ++i) {
        chunks[0].data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        chunks[0].data[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return PngFixture::AssemblePng(chunks);
}

struct BadFileCase {
    const char* name;
    ImageBytes (*make)();
    const char* reason;  // found in the message after "<name>: "
};

void PrintTo(const BadFileCase& param, std::ostream* out) { *out << param.name; }

const BadFileCase kBadPngs[] = {
    {"CutInsideTheData",
     [] {
         ImageBytes file = SmallGrey(40, 30).Build();
         file.resize(file.size() - 40);
         return file;
     },
     "cut short"},
    {"CutAfterTheHeader",
     [] {
         ImageBytes file = SmallGrey().Build();
         file.resize(8 + 25);
         return file;
     },
     "cut short"},
    {"DataChecksumWrong",
     [] {
         ImageBytes file = SmallGrey().Build();
         file[file.size() - 12 - 1] ^= 0x40;  // the IDAT chunk's CRC, before the 12 bytes of IEND
         return file;
     },
     "checksum (CRC)"},
    {"DataDamaged",
     [] {
         auto chunks = SmallGrey(30, 20).Chunks();
         chunks[1].data[chunks[1].data.size() / 2] ^= 0x40;  // the CRC made afterwards is right
         return PngFixture::AssemblePng(chunks);
     },
     "damaged"},
    {"StreamChecksumWrong",
     [] {
         auto chunks = SmallGrey(30, 20).Chunks();
         chunks[1].data.back() ^= 0x01;  // the stream's Adler-32 ends the data
         return PngFixture::AssemblePng(chunks);
     },
     "compressed picture data is damaged"},
    {"LaterDataChunkChecksumWrong",
     [] {
         PngFixture png = SmallGrey(30, 20);
         png.dataChunkBytes = 16;
         ImageBytes file = png.Build();
         // The CRC of the second IDAT chunk: after the signature, IHDR and
         // the first IDAT, and the second one's header and data.
         file[8 + 25 + (12 + 16) + 8 + 16] ^= 0x40;
         return file;
     },
     "checksum (CRC)"},
    {"DataChunksEndBeforeTheRows",
     [] {
         PngFixture png = SmallGrey(30, 20);
         png.dataChunkBytes = 16;
         auto chunks = png.Chunks();
         chunks.erase(chunks.begin() + 3, chunks.end() - 1);  // all IDAT chunks but two
         return PngFixture::AssemblePng(chunks);
     },
     "cut short"},
    {"HeaderAfterTheData",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.end() - 1, chunks[0]);
         return PngFixture::AssemblePng(chunks);
     },
     "wrong order"},
    {"DataAfterOtherChunksAfterTheData",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.end() - 1, PngChunk{"tEXt", {'a', 0, 'b'}});
         chunks.insert(chunks.end() - 1, chunks[1]);
         return PngFixture::AssemblePng(chunks);
     },
     "wrong order"},
    {"UnknownCriticalChunkAfterTheData",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.end() - 1, PngChunk{"QUOX", {1, 2, 3}});
         return PngFixture::AssemblePng(chunks);
     },
     "critical chunk"},
    {"HeaderChecksumWrong",
     [] {
         ImageBytes file = SmallGrey().Build();
         file[8 + 8 + 3] ^= 1;  // the width
         return file;
     },
     "checksum (CRC)"},
    {"DataBeforePalette",
     [] {
         PngFixture png = SamplePng({"Palette8", PngColour::Palette, 8});
         auto chunks = png.Chunks();
         std::swap(chunks[1], chunks[2]);  // IHDR, IDAT, PLTE, IEND
         return PngFixture::AssemblePng(chunks);
     },
     "palette"},
    {"HeaderNotFirst",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.begin(), PngChunk{"tEXt", {'a', 0, 'b'}});
         return PngFixture::AssemblePng(chunks);
     },
     "does not begin with its header chunk (IHDR)"},
    {"TwoHeaders",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.begin() + 1, chunks[0]);
         return PngFixture::AssemblePng(chunks);
     },
     "wrong order"},
    {"PaletteMissing",
     [] {
         PngFixture png = SamplePng({"Palette8", PngColour::Palette, 8});
         png.palette.clear();
         return png.Build();
     },
     "without a palette"},
    {"HugeInATinyFile", [] { return ClaimedSize(65535, 65535); }, "too short for its 65535 x 65535 picture"},
    {"WidthOverLimit", [] { return ClaimedSize(65536, 1); }, "width 65536 is larger than 65535"},
    {"HeightOverLimit", [] { return ClaimedSize(1, 1u << 31 >> 1); }, "height 1073741824 is larger than 65535"},
    {"WidthZero", [] { return ClaimedSize(0, 1); }, "width is 0"},
    {"BitDepthForColourTypeWrong",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks[0].data[9] = 2;  // RGB at 8 bits per pixel would be fine; with depth 4 it is not
         chunks[0].data[8] = 4;
         return PngFixture::AssemblePng(chunks);
     },
     "bit depth and colour type"},
    {"DataNotDeflate",
     [] {
         auto chunks = SmallGrey().Chunks();
         std::fill(chunks[1].data.begin(), chunks[1].data.end(), 0x5A);
         return PngFixture::AssemblePng(chunks);
     },
     "compressed picture data is damaged"},
    {"UnknownFilter",
     [] {
         PngFixture png = SmallGrey();
         auto chunks = png.Chunks();
         // Rows with filter type 9.
         std::vector<std::uint8_t> rows;
         for (std::uint32_t y = 0; y < png.height; ++y) {
             rows.push_back(9);
             rows.insert(rows.end(), png.width, 1);
         }
         chunks[1].data = testing::Deflate(rows);
         return PngFixture::AssemblePng(chunks);
     },
     "filter type"},
    {"UnknownCriticalChunk",
     [] {
         auto chunks = SmallGrey().Chunks();
         chunks.insert(chunks.begin() + 1, PngChunk{"QUOX", {1, 2, 3}});
         return PngFixture::AssemblePng(chunks);
     },
     "critical chunk"},
    {"RandomBytesAfterSignature",
     [] {
         ImageBytes file = SmallGrey().Build();
         std::mt19937 random(7);
         for (std::size_t i = 8; i < file.size(); ++i)
             file[i] = static_cast<std::uint8_t>(random());
         return file;
     },
     ""},
    {"EndMissing",
     [] {
         ImageBytes file = SmallGrey().Build();
         file.resize(file.size() - 12);
         return file;
     },
     "cut short"},
    {"SignatureOnly", [] { return ImageBytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }, "cut short"},
};

// A bad file is refused, in memory and streamed alike, with a message that
// starts with its name and gives the reason.
void ExpectRefusedByName(const BadFileCase& bad, const std::string& name)
{
    for (const Source kind : {Source::Memory, Source::Stream}) {
        SCOPED_TRACE(kind == Source::Memory ? "in memory" : "streamed");
        const std::string message = Refusal(bad.make(), kind, name);
        ASSERT_TRUE(message.starts_with(name + ": ")) << "'" << message << "'";
        EXPECT_GT(message.size(), name.size() + 2) << message;
        EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
    }
}

class BadPng : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPng, RefusedWithTheNameAndAReason) { ExpectRefusedByName(GetParam(), "damaged.png"); }

INSTANTIATE_TEST_SUITE_P(Cases, BadPng, ::testing::ValuesIn(kBadPngs),
                         [](const auto& test) { return std::string(test.param.name); });

// What the stream holds after the picture's rows is passed over; bytes of
// the rows it lacks are the file's fault.
TEST(PngReading, StreamLongerOrShorterThanThePicture)
{
    PngFixture png = SmallGrey(9, 5);
    png.filters = {1, 4};
    const ImageBytes file = png.Build();
    const Read expected = ReadImage(file);

    auto chunks = png.Chunks();
    // The stored rows with one row more.
    ImageBytes rows;
    for (std::uint32_t y = 0; y < png.height + 1; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < png.width; ++x)
            rows.push_back(static_cast<std::uint8_t>(expected.pixels[(y % png.height) * png.width + x]));
    }
    chunks[1].data = testing::Deflate(rows);
    EXPECT_EQ(ReadImage(PngFixture::AssemblePng(chunks)).pixels, expected.pixels);
    // 16 MB more, inflated only as far as it takes to see it is no end.
    ImageBytes longer = rows;
    longer.resize(rows.size() + (std::size_t{16} << 20), 0);
    chunks[1].data = testing::Deflate(longer);
    EXPECT_EQ(ReadImage(PngFixture::AssemblePng(chunks)).pixels, expected.pixels);

    rows.resize(rows.size() - 2 * (png.width + 1));
    chunks[1].data = testing::Deflate(rows);
    EXPECT_NE(Refusal(PngFixture::AssemblePng(chunks), Source::Memory, "short.png").find("cut short"),
              std::string::npos);
}

// A ByteSource that fails gives its own message, not a decoder's.
TEST(BadPng, ReadFailureOfTheSourceComesThrough)
{
    const ImageBytes file = SmallGrey(40, 30).Build();
    for (const std::uint64_t failAt : {std::uint64_t{20}, std::uint64_t{file.size() / 2}}) {
        EXPECT_EQ(MessageOf([&] { ReadAll(OpenImage(std::make_unique<StreamSource>("flaky.png", file, failAt))); }),
                  std::string("flaky.png: ") + messages::kStreamReadError)
            << "failing at " << failAt;
    }
}

// ---------------------------------------------------------------------------
// JPEG.

JpegFixture FlatJpeg(int components, std::uint8_t value, std::uint32_t width = 19, std::uint32_t height = 11)
{
    JpegFixture jpeg;
    jpeg.width = width;
    jpeg.height = height;
    jpeg.components = components;
    jpeg.quality = 100;
    for (std::uint32_t i = 0; i < width * height; ++i)
        for (int c = 0; c < components; ++c)
            jpeg.samples.push_back(static_cast<std::uint8_t>(value + 40 * c));
    return jpeg;
}

TEST(JpegReading, FlatGreyIsExactAndGrey)
{
    for (const Source kind : {Source::Memory, Source::Stream}) {
        const Read read = ReadImage(FlatJpeg(1, 77).Build(), kind);
        EXPECT_EQ(read.info.format, PixelFormat::Indexed8);
        EXPECT_TRUE(read.info.grey);
        EXPECT_FALSE(read.info.indexIsDepth);
        EXPECT_EQ(read.info.colours, 256u);
        EXPECT_EQ(read.info.palette, GreyPalette());
        EXPECT_EQ(read.info.storage, "a JPEG image");
        EXPECT_FALSE(read.randomAccess);
        EXPECT_EQ(read.info.width, 19u);
        EXPECT_EQ(read.info.height, 11u);
        EXPECT_EQ(read.pixels, std::vector<std::uint8_t>(19 * 11, 77));
    }
}

TEST(JpegReading, ColourComesAsRedGreenBlueWithinTheCodingLoss)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        JpegFixture jpeg = FlatJpeg(3, 60);  // red 60, green 100, blue 140
        jpeg.progressive = progressive;
        const Read read = ReadImage(jpeg.Build(), Source::Stream);
        ASSERT_EQ(read.info.format, PixelFormat::Rgb24);
        EXPECT_FALSE(read.info.grey);
        ASSERT_EQ(read.pixels.size(), 19u * 11 * 3);
        for (std::size_t i = 0; i < read.pixels.size(); ++i)
            EXPECT_NEAR(read.pixels[i], 60 + 40 * static_cast<int>(i % 3), 2) << "byte " << i;
    }
}

// A picture whose left and right halves differ keeps them apart: rows are
// neither shifted nor mirrored.
TEST(JpegReading, HalvesStayInPlace)
{
    JpegFixture jpeg;
    jpeg.width = 32;
    jpeg.height = 16;
    jpeg.components = 1;
    jpeg.quality = 100;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            jpeg.samples.push_back(x < 16 ? (y < 8 ? 20 : 120) : 230);
    const Read read = ReadImage(jpeg.Build());
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            EXPECT_NEAR(read.pixels[y * 32 + x], jpeg.samples[y * 32 + x], 3) << x << ", " << y;
}

ImageBytes CutJpeg(bool progressive)
{
    JpegFixture jpeg = FlatJpeg(3, 30, 64, 64);
    jpeg.quality = 90;
    for (std::size_t i = 0; i < jpeg.samples.size(); ++i)
        jpeg.samples[i] = static_cast<std::uint8_t>(i * 7 % 251);  // busy, so the data is long
    jpeg.progressive = progressive;
    ImageBytes file = jpeg.Build();
    file.resize(file.size() * 2 / 3);
    return file;
}

// A small grey JPEG whose frame header says `width` x `height`.
ImageBytes SizedJpeg(std::uint16_t width, std::uint16_t height, bool progressive = false)
{
    JpegFixture jpeg = FlatJpeg(1, 50, 8, 8);
    jpeg.progressive = progressive;
    ImageBytes file = jpeg.Build();
    const ImageBytes sof = {0xFF, static_cast<std::uint8_t>(progressive ? 0xC2 : 0xC0)};
    const auto at = std::search(file.begin(), file.end(), sof.begin(), sof.end());
    const std::size_t frame = static_cast<std::size_t>(at - file.begin());
    file.at(frame + 5) = static_cast<std::uint8_t>(height >> 8);
    file.at(frame + 6) = static_cast<std::uint8_t>(height);
    file.at(frame + 7) = static_cast<std::uint8_t>(width >> 8);
    file.at(frame + 8) = static_cast<std::uint8_t>(width);
    return file;
}

const BadFileCase kBadJpegs[] = {
    {"CutShort", [] { return CutJpeg(false); }, "cut short"},
    {"ProgressiveCutShort", [] { return CutJpeg(true); }, "cut short"},
    {"CutInTheHeaders",
     [] {
         ImageBytes file = FlatJpeg(3, 30).Build();
         file.resize(100);
         return file;
     },
     "cut short"},
    {"Cmyk", [] { return FlatJpeg(4, 30).Build(); }, "CMYK JPEG images cannot be used"},
    {"HugeInATinyFile", [] { return SizedJpeg(65500, 65500); }, "cut short"},
    {"WiderThanLibjpegTakes", [] { return SizedJpeg(65535, 8); }, "65500"},
    // Its coefficients alone would take 8 GB.
    {"ProgressiveTooLargeToHold", [] { return SizedJpeg(65500, 65500, true); }, "needs more than 2048 MB"},
    {"TwelveBitSamples",
     [] {
         ImageBytes file = SizedJpeg(8, 8);
         const ImageBytes sof = {0xFF, 0xC0};
         *(std::search(file.begin(), file.end(), sof.begin(), sof.end()) + 4) = 12;
         return file;
     },
     "a kind of JPEG this program cannot read"},
    {"Lossless",
     [] {
         ImageBytes file = SizedJpeg(8, 8);
         const ImageBytes sof = {0xFF, 0xC0};
         *(std::search(file.begin(), file.end(), sof.begin(), sof.end()) + 1) = 0xC3;
         return file;
     },
     "a kind of JPEG this program cannot read"},
    {"RandomBytesAfterStart",
     [] {
         ImageBytes file(400);
         std::mt19937 random(11);
         for (auto& byte : file)
             byte = static_cast<std::uint8_t>(random());
         file[0] = 0xFF;
         file[1] = 0xD8;
         file[2] = 0xFF;
         return file;
     },
     ""},
    {"StartOnly", [] { return ImageBytes{0xFF, 0xD8, 0xFF}; }, ""},
};

class BadJpeg : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadJpeg, RefusedWithTheNameAndAReason) { ExpectRefusedByName(GetParam(), "damaged.jpg"); }

INSTANTIATE_TEST_SUITE_P(Cases, BadJpeg, ::testing::ValuesIn(kBadJpegs),
                         [](const auto& test) { return std::string(test.param.name); });

// A marker in the middle of the coded data of a file that goes on to its
// end: libjpeg would only warn and show the rest as grey.
TEST(BadJpeg, MarkerInsideTheScanIsRefused)
{
    JpegFixture jpeg = FlatJpeg(3, 30, 64, 64);
    for (std::size_t i = 0; i < jpeg.samples.size(); ++i)
        jpeg.samples[i] = static_cast<std::uint8_t>(i * 7 % 251);
    ImageBytes file = jpeg.Build();
    const ImageBytes sos = {0xFF, 0xDA};
    const auto at = std::search(file.begin(), file.end(), sos.begin(), sos.end());
    ASSERT_NE(at, file.end());
    const std::size_t data = static_cast<std::size_t>(at - file.begin()) + 2 + 12;
    const std::size_t middle = data + (file.size() - data) / 2;
    file[middle] = 0xFF;
    file[middle + 1] = 0xD0;
    const std::string message = Refusal(file, Source::Memory, "noisy.jpg");
    EXPECT_TRUE(message.starts_with("noisy.jpg: ")) << "'" << message << "'";
    EXPECT_NE(message.find("cut short"), std::string::npos) << message;
}

TEST(JpegReading, BaselineRowsStreamFromTheSource)
{
    JpegFixture jpeg = FlatJpeg(3, 0, 512, 512);
    std::mt19937 random(9);
    for (auto& sample : jpeg.samples)
        sample = static_cast<std::uint8_t>(random());
    const ImageBytes file = jpeg.Build();
    auto owned = std::make_unique<StreamSource>("big.jpg", file);
    const StreamSource& source = *owned;
    const auto reader = OpenImage(std::move(owned));
    std::vector<std::uint8_t> rows(512 * 3 * 16);
    reader->ReadRows(0, 16, rows.data(), 512 * 3);
    EXPECT_LT(source.reached(), file.size() / 4);
}

TEST(JpegReading, RowsOnlyInOrder)
{
    const auto reader = OpenImage(MakeSource("x.jpg", FlatJpeg(1, 9).Build(), Source::Memory));
    std::vector<std::uint8_t> row(19);
    reader->ReadRows(0, 2, row.data(), 0);
    EXPECT_THROW(reader->ReadRows(1, 1, row.data(), 19), Error);
}

// ---------------------------------------------------------------------------
// Exif orientation: pictures come as viewers show them.

// A 3 x 2 picture of the letters a to f (as samples 'a' to 'f') shown in
// each orientation, rows top-down.
struct OrientationCase {
    std::uint16_t orientation;
    std::uint32_t width;
    const char* shown;
};

const OrientationCase kOrientations[] = {
    {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"},
    {5, 2, "adbecf"}, {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"},
};

TEST(Orientation, PngExifTurnsThePictureAsViewersShowIt)
{
    for (const OrientationCase& c : kOrientations) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? ", big-endian" : ""));
            PngFixture png;
            png.width = 3;
            png.height = 2;
            png.samples = {'a', 'b', 'c', 'd', 'e', 'f'};
            auto chunks = png.Chunks();
            chunks.insert(chunks.begin() + 1, {"eXIf", testing::ExifWithOrientation(c.orientation, bigEndian)});
            for (const Source kind : {Source::Memory, Source::Stream}) {
                const Read read = ReadImage(PngFixture::AssemblePng(chunks), kind);
                EXPECT_EQ(read.info.width, c.width);
                EXPECT_EQ(read.info.height, 6 / c.width);
                EXPECT_EQ(std::string(read.pixels.begin(), read.pixels.end()), c.shown);
            }
        }
    }
}

TEST(Orientation, JpegExifTurnsThePicture)
{
    // Left half black, right half white, 16 x 8: turned a quarter clockwise
    // (6) it is 8 x 16, the top half black.
    JpegFixture jpeg = FlatJpeg(1, 0, 16, 8);
    for (std::uint32_t i = 0; i < 16 * 8; ++i)
        jpeg.samples[i] = i % 16 < 8 ? 0 : 255;
    jpeg.exifTiff = testing::ExifWithOrientation(6);
    const Read read = ReadImage(jpeg.Build());
    ASSERT_EQ(read.info.width, 8u);
    ASSERT_EQ(read.info.height, 16u);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_NEAR(read.pixels[y * 8 + x], y < 8 ? 0 : 255, 8) << x << ", " << y;
}

TEST(Orientation, DamagedOrMissingExifLeavesThePictureAsStored)
{
    ImageBytes cut = testing::ExifWithOrientation(6);
    cut.resize(cut.size() - 10);  // the orientation entry is cut off
    ImageBytes notTiff = testing::ExifWithOrientation(6);
    notTiff[0] = 'X';
    ImageBytes outOfRange = testing::ExifWithOrientation(9);
    for (const ImageBytes& exif : {cut, notTiff, outOfRange, ImageBytes{}}) {
        PngFixture png;
        png.width = 3;
        png.height = 2;
        png.samples = {'a', 'b', 'c', 'd', 'e', 'f'};
        auto chunks = png.Chunks();
        if (!exif.empty())
            chunks.insert(chunks.begin() + 1, {"eXIf", exif});
        const Read read = ReadImage(PngFixture::AssemblePng(chunks));
        EXPECT_EQ(read.info.width, 3u);
        EXPECT_EQ(std::string(read.pixels.begin(), read.pixels.end()), "abcdef");
    }
}

// ---------------------------------------------------------------------------
// Hostile PNG and JPEG files: refused or passed over before the work.

// Compressed metadata is never inflated: chunks that would inflate to far
// more than the reader may hold are passed over, damaged ones too, and the
// picture is read.
TEST(PngReading, CompressedMetadataIsPassedOver)
{
    const ImageBytes huge = testing::DeflateZeros(std::uint64_t{200} << 20);
    ImageBytes damaged = huge;
    damaged.resize(damaged.size() / 2);
    // The keyword and compression fields of each chunk, then the data.
    const auto chunk = [](const char* type, ImageBytes fields, const ImageBytes& data) {
        fields.reserve(fields.size() + data.size());
        fields.insert(fields.end(), data.begin(), data.end());
        return PngChunk{type, std::move(fields)};
    };
    const std::vector<PngChunk> extra = {
        chunk("zTXt", {'a', 0, 0}, huge),
        chunk("iTXt", {'a', 0, 1, 0, 0, 0}, damaged),
        chunk("iCCP", {'p', 0, 0}, huge),
    };
    PngFixture png = SmallGrey();
    auto chunks = png.Chunks();
    chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
    // After the data too, where libspng reads them at the end.
    chunks.insert(chunks.end() - 1, extra.begin(), extra.end());
    ImageBytes file = PngFixture::AssemblePng(chunks);
    for (const Source kind : {Source::Memory, Source::Stream}) {
        const Read read = ReadImage(file, kind);
        std::vector<std::uint8_t> expected(png.samples.begin(), png.samples.end());
        EXPECT_EQ(read.pixels, expected);
    }
}

// The data must be long enough for its rows at deflate's best ratio: the
// IDAT chunks count, not metadata that fills the file.
TEST(BadPng, DataTooShortForItsPictureBesideLargeMetadata)
{
    auto chunks = SmallGrey(1, 1).Chunks();
    ImageBytes header(13, 0);
    header[0] = header[1] = 0;
    header[2] = 0x9C;
    header[3] = 0x40;  // 40000 wide
    header[4] = header[5] = 0;
    header[6] = 0x9C;
    header[7] = 0x40;  // 40000 tall
    header[8] = 8;
    header[9] = 2;  // RGB
    chunks[0].data = header;
    // 4 MB of text: the file is long enough, its data is not.
    chunks.insert(chunks.begin() + 1, {"tEXt", ImageBytes(std::size_t{4} << 20, 'x')});
    const std::string message = Refusal(PngFixture::AssemblePng(chunks), Source::Stream, "short.png");
    EXPECT_EQ(message, "short.png: the file is too short for its 40000 x 40000 picture");
}

// What `action` says with 1 GB of address space left to this process beyond
// what it holds now; the limit is put back before this returns.
std::string WithOneGigabyteLeft(const std::function<std::string()>& action)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_AS, &saved) != 0)
        return "getrlimit failed";
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    rlimit lowered = saved;
    lowered.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{1} << 30);
    if (::setrlimit(RLIMIT_AS, &lowered) != 0)
        return "setrlimit failed";
    const std::string said = action();
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    return said;
}

// An interlaced picture is held whole; one larger than the memory left is
// refused by name and amount before its buffer is asked for. The memory
// left is made 1 GB by a soft address-space limit for the time of the read.
TEST(BadPng, InterlacedPictureBeyondTheMemoryIsRefusedByAmount)
{
#ifdef QUOVIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    const ImageBytes file = testing::MakeHostileFile("png-interlaced-40000-rgb.png");
    const std::string message = WithOneGigabyteLeft([&] { return Refusal(file, Source::Stream, "huge.png"); });
    EXPECT_TRUE(message.starts_with("huge.png: this interlaced picture needs 4.5 GB of memory, more than the "))
        << message;
}

// A 16-bit colour pattern is held at six bytes a pixel before its samples
// are rounded to three: a 14000 x 14000 one, 588 MB as 8-bit colours but
// 1.1 GB as read, is refused by name and by the larger amount when 1 GB of
// memory is left, before its rows are decoded.
TEST(BadPng, SixteenBitColourPatternCountsItsWholeSamples)
{
#ifdef QUOVIST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    PngFixture png;
    png.width = 1;
    png.height = 1;
    png.colour = PngColour::Rgb;
    png.bitDepth = 16;
    png.samples = {1, 2, 3};
    auto chunks = png.Chunks();
    for (int i = 0; i < 4; ++i)
        chunks[0].data[static_cast<std::size_t>(i)] = chunks[0].data[static_cast<std::size_t>(4 + i)] =
            static_cast<std::uint8_t>(14000u >> (24 - 8 * i));
    // The first rows, then enough data that the file could hold the rest
    // (deflate shrinks at most about 1032 times), never decoded.
    chunks[1].data = testing::Deflate(ImageBytes(std::size_t{84001} * 4, 0));
    std::mt19937 random(11);
    PngChunk rest{"IDAT", ImageBytes(std::size_t{1200} << 10)};
    for (auto& byte : rest.data)
        byte = static_cast<std::uint8_t>(random());
    chunks.insert(chunks.begin() + 2, rest);
    const ImageBytes file = PngFixture::AssemblePng(chunks);

    const std::string message = WithOneGigabyteLeft(
        [&] { return MessageOf([&] { LoadPattern(*OpenImage(MakeSource("wide.png", file, Source::Stream))); }); });
    EXPECT_TRUE(message.starts_with("wide.png: the pattern needs 1.1 GB of memory, more than the ")) << message;
}

TEST(BadJpeg, TooManyScansAreCountedBeforeDecoding)
{
    for (const char* name : {"jpeg-499-scans.jpg", "jpeg-501-scans.jpg"}) {
        auto owned = std::make_unique<StreamSource>(name, testing::MakeHostileFile(name));
        EXPECT_EQ(MessageOf([&] { OpenImage(std::move(owned)); }),
                  std::string(name) + ": the file has more than 100 scans, more than any encoder writes");
    }
    // The encoder's own progressive files have few scans and are read.
    JpegFixture jpeg = FlatJpeg(3, 90, 40, 24);
    jpeg.progressive = true;
    EXPECT_EQ(Refusal(jpeg.Build()), kNoError);
}

// ---------------------------------------------------------------------------
// The PNG writer.

struct WrittenResult {
    ResultInfo info;
    std::vector<std::uint8_t> pixels;
};

WrittenResult SampleResult(PixelFormat format, bool grey)
{
    WrittenResult result;
    result.info.width = 23;
    result.info.height = 9;
    result.info.format = format;
    result.info.grey = grey;
    std::mt19937 random(5);
    if (format == PixelFormat::Indexed8) {
        result.info.palette = grey ? GreyPalette() : Palette{};
        if (!grey)
            for (std::uint32_t i = 0; i < 256; ++i) {
                result.info.palette[4 * i] = static_cast<std::uint8_t>(random());
                result.info.palette[4 * i + 1] = static_cast<std::uint8_t>(random());
                result.info.palette[4 * i + 2] = static_cast<std::uint8_t>(random());
            }
    }
    if (format == PixelFormat::Grey16)
        result.info.palette = GreyPalette();
    result.pixels.resize(std::size_t{result.info.width} * result.info.height * BytesPerPixel(format));
    for (auto& byte : result.pixels)
        byte = static_cast<std::uint8_t>(random());
    result.pixels[0] = 0;
    result.pixels[1] = 255;
    return result;
}

// Writes the result through the writer in blocks of `block` rows, compressed
// on `threads` threads (0: every core).
std::vector<std::uint8_t> WritePng(const WrittenResult& result, std::uint32_t block = 4, unsigned threads = 0)
{
    MemorySink sink;
    const auto writer = MakeWriter(FileFormat::Png, sink, result.info, threads);
    EXPECT_EQ(writer->order(), RowOrder::TopDown);
    const std::size_t rowBytes = std::size_t{result.info.width} * BytesPerPixel(result.info.format);
    for (std::uint32_t first = 0; first < result.info.height; first += block) {
        const std::uint32_t count = std::min(block, result.info.height - first);
        writer->WriteRows(first, count, result.pixels.data() + first * rowBytes,
                          static_cast<std::ptrdiff_t>(rowBytes));
    }
    writer->Finish();
    return sink.Take();
}

struct WriterCase {
    const char* name;
    PixelFormat format;
    bool grey;
    int colourType;  // what the file must say
    int bitDepth = 8;
};

void PrintTo(const WriterCase& param, std::ostream* out) { *out << param.name; }

class PngWriting : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PngWriting, ReadsBackAsWritten)
{
    const WriterCase& param = GetParam();
    WrittenResult result = SampleResult(param.format, param.grey);
    result.info.extras.xPelsPerMeter = 2835;
    result.info.extras.yPelsPerMeter = 3780;
    const std::vector<std::uint8_t> file = WritePng(result);

    // The file's own description, as another reader sees it.
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, file.data(), file.size());
    spng_ihdr header{};
    ASSERT_EQ(spng_get_ihdr(context, &header), 0);
    EXPECT_EQ(header.color_type, param.colourType);
    EXPECT_EQ(header.bit_depth, param.bitDepth);
    EXPECT_EQ(header.interlace_method, 0);
    spng_phys density{};
    ASSERT_EQ(spng_get_phys(context, &density), 0);
    EXPECT_EQ(density.ppu_x, 2835u);
    EXPECT_EQ(density.ppu_y, 3780u);
    EXPECT_EQ(density.unit_specifier, 1);
    spng_ctx_free(context);
    // Ends with IEND.
    const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(file.size(), sizeof iend);
    EXPECT_TRUE(std::equal(std::begin(iend), std::end(iend), file.end() - sizeof iend));

    const Read read = ReadImage(file, Source::Memory, "out.png");
    EXPECT_EQ(read.info.width, result.info.width);
    EXPECT_EQ(read.info.height, result.info.height);
    EXPECT_EQ(read.info.format, result.info.format);
    EXPECT_EQ(read.info.grey, result.info.grey);
    if (param.format == PixelFormat::Indexed8) {
        EXPECT_EQ(read.info.palette, result.info.palette);
        EXPECT_EQ(read.info.colours, 256u);
    }
    EXPECT_EQ(read.pixels, result.pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriting,
                         ::testing::Values(WriterCase{"Palette", PixelFormat::Indexed8, false, 3},
                                           WriterCase{"Grey", PixelFormat::Indexed8, true, 0},
                                           WriterCase{"TrueColour", PixelFormat::Rgb24, false, 2},
                                           WriterCase{"Grey16", PixelFormat::Grey16, true, 0, 16}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PngWriting, BlockSizesGiveTheSameFile)
{
    const WrittenResult result = SampleResult(PixelFormat::Rgb24, false);
    const auto one = WritePng(result, 1);
    EXPECT_EQ(WritePng(result, 4), one);
    EXPECT_EQ(WritePng(result, 9), one);
}

TEST(PngWriting, RowsOutOfOrderOrMissingAreRefused)
{
    const WrittenResult result = SampleResult(PixelFormat::Indexed8, false);
    MemorySink sink;
    const auto writer = MakePngWriter(sink, result.info);
    EXPECT_THROW(writer->WriteRows(1, 1, result.pixels.data(), 23), Error);
    writer->WriteRows(0, 2, result.pixels.data(), 23);
    EXPECT_THROW(writer->Finish(), Error);
}

// Samples go into the file most significant byte first, whatever the
// machine's order, as another reader sees them.
TEST(PngWriting, SixteenBitGreysAreBigEndianInTheFile)
{
    WrittenResult result;
    result.info.width = 3;
    result.info.height = 1;
    result.info.format = PixelFormat::Grey16;
    result.info.grey = true;
    const std::uint16_t samples[] = {0x0102, 0xFF00, 0x00FF};
    result.pixels.resize(6);
    std::memcpy(result.pixels.data(), samples, 6);
    const std::vector<std::uint8_t> file = WritePng(result);
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, file.data(), file.size());
    std::uint8_t raw[6] = {};
    ASSERT_EQ(spng_decode_image(context, raw, sizeof raw, SPNG_FMT_RAW, 0), 0);
    spng_ctx_free(context);
    EXPECT_EQ((std::vector<std::uint8_t>(raw, raw + 6)), (std::vector<std::uint8_t>{1, 2, 0xFF, 0, 0, 0xFF}));
}

TEST(BitmapWriting, SixteenBitGreysAreRefused)
{
    ResultInfo info;
    info.width = 2;
    info.height = 2;
    info.format = PixelFormat::Grey16;
    MemorySink sink;
    EXPECT_THROW(MakeWriter(FileFormat::Bitmap, sink, info), Error);
}

TEST(PngWriting, EmptyPictureIsRefused)
{
    ResultInfo info;
    info.width = 0;
    info.height = 3;
    MemorySink sink;
    EXPECT_THROW(MakePngWriter(sink, info), Error);
}

// A sink that fails after `limit` bytes, as a full disk does.
class FullSink final : public ByteSink {
public:
    explicit FullSink(std::size_t limit) : limit_(limit) {}
    void Write(std::span<const std::uint8_t> bytes) override
    {
        written_ += bytes.size();
        if (written_ > limit_)
            throw Error("out.png: no space left");
    }
    bool seekable() const override { return false; }
    void WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { throw Error("not seekable"); }

private:
    std::size_t limit_;
    std::size_t written_ = 0;
};

TEST(PngWriting, SinkFailureComesThroughWithItsMessage)
{
    WrittenResult result = SampleResult(PixelFormat::Rgb24, false);
    result.info.height = 200;
    result.pixels.resize(std::size_t{23} * 3 * 200, 7);
    for (const std::size_t limit : {std::size_t{10}, std::size_t{200}}) {
        FullSink sink(limit);
        EXPECT_EQ(MessageOf([&] {
                      const auto writer = MakePngWriter(sink, result.info);
                      writer->WriteRows(0, 200, result.pixels.data(), 23 * 3);
                      writer->Finish();
                  }),
                  "out.png: no space left")
            << "written into " << limit << " bytes";
    }
}

// ---------------------------------------------------------------------------
// PNG compression in pieces on several threads.

// What libspng writes for a result, as the writer made it before it
// compressed on threads: level 1, rows unfiltered for indices and each byte
// less its left neighbour's otherwise, one row at a time.
std::vector<std::uint8_t> WrittenByLibspng(const WrittenResult& result)
{
    struct Out {
        static int Write(spng_ctx*, void* user, void* bytes, std::size_t length)
        {
            auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
            out.insert(out.end(), static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + length);
            return 0;
        }
    };
    std::vector<std::uint8_t> out;
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_stream(context, Out::Write, &out);
    spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, 1);
    const ResultInfo& info = result.info;
    spng_ihdr header{};
    header.width = info.width;
    header.height = info.height;
    header.bit_depth = info.format == PixelFormat::Grey16 ? 16 : 8;
    const bool indexed = info.format == PixelFormat::Indexed8;
    header.color_type = info.format == PixelFormat::Grey16 || (indexed && info.grey) ? SPNG_COLOR_TYPE_GRAYSCALE
                        : indexed                                                  ? SPNG_COLOR_TYPE_INDEXED
                                                                                   : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(context, &header);
    spng_set_option(context, SPNG_FILTER_CHOICE,
                    header.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_FILTER_CHOICE_NONE : SPNG_FILTER_CHOICE_SUB);
    if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte palette{};
        palette.n_entries = 256;
        for (std::uint32_t i = 0; i < 256; ++i) {
            palette.entries[i].blue = info.palette[4 * i];
            palette.entries[i].green = info.palette[4 * i + 1];
            palette.entries[i].red = info.palette[4 * i + 2];
            palette.entries[i].alpha = 255;
        }
        spng_set_plte(context, &palette);
    }
    if (info.extras.xPelsPerMeter != 0 && info.extras.yPelsPerMeter != 0) {
        spng_phys density{info.extras.xPelsPerMeter, info.extras.yPelsPerMeter, 1};
        spng_set_phys(context, &density);
    }
    EXPECT_EQ(spng_encode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE), 0);
    const std::size_t rowBytes = std::size_t{info.width} * BytesPerPixel(info.format);
    for (std::uint32_t y = 0; y < info.height; ++y) {
        const int status = spng_encode_row(context, result.pixels.data() + y * rowBytes, rowBytes);
        EXPECT_TRUE(status == 0 || status == SPNG_EOI) << spng_strerror(status);
    }
    EXPECT_EQ(spng_encode_chunks(context), 0);
    spng_ctx_free(context);
    return out;
}

// A stereogram-like picture: a random strip repeated along each row with a
// shift that changes from row to row and in patches, some noise over it.
WrittenResult StripedResult(PixelFormat format, std::uint32_t width, std::uint32_t height, bool grey = false)
{
    WrittenResult result = SampleResult(format, grey);
    result.info.width = width;
    result.info.height = height;
    const std::size_t pixel = BytesPerPixel(format);
    const std::size_t rowBytes = width * pixel;
    std::mt19937 random(11);
    std::vector<std::uint8_t> strip(97 * pixel);
    for (auto& byte : strip)
        byte = static_cast<std::uint8_t>(random());
    result.pixels.resize(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const std::size_t shift = (y / 7 + (i / pixel > width / 3 ? 13 : 0)) * pixel;
            std::uint8_t byte = strip[(i + shift) % strip.size()];
            if (random() % 61 == 0)
                byte = static_cast<std::uint8_t>(random());
            result.pixels[y * rowBytes + i] = byte;
        }
    return result;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t Big32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

// The file's chunks, each CRC checked.
std::vector<Chunk> ChunksOf(const std::vector<std::uint8_t>& file)
{
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = Big32(file.data() + at);
        EXPECT_LE(at + 12 + length, file.size());
        if (at + 12 + length > file.size())
            break;
        const std::uint8_t* start = file.data() + at;
        Chunk chunk{std::string(start + 4, start + 8), std::vector<std::uint8_t>(start + 8, start + 8 + length)};
        EXPECT_EQ(Big32(file.data() + at + 8 + length), crc32(0, file.data() + at + 4, 4 + length)) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// The image data inflated by zlib, which checks the stream's Adler-32
// against the bytes; the checksum is compared here too.
std::vector<std::uint8_t> InflatedImageData(const std::vector<Chunk>& chunks)
{
    std::vector<std::uint8_t> stream;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    std::vector<std::uint8_t> out(std::size_t{64} << 20);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_GE(stream.size(), 4u);
    if (stream.size() >= 4) {
        EXPECT_EQ(Big32(stream.data() + stream.size() - 4), adler32(1, out.data(), static_cast<uInt>(out.size())));
    }
    return out;
}

struct PieceCase {
    const char* name;
    PixelFormat format;
    bool grey;
    std::uint32_t width;
    std::uint32_t height;
};

void PrintTo(const PieceCase& param, std::ostream* out) { *out << param.name; }

// Pictures of one piece (up to 1 MiB of filtered rows) keep the bytes they
// had when libspng wrote them, on any number of threads.
class OnePiece : public ::testing::TestWithParam<PieceCase> {};

TEST_P(OnePiece, IsTheFileLibspngWrote)
{
    const PieceCase& param = GetParam();
    for (const bool density : {false, true}) {
        WrittenResult result = StripedResult(param.format, param.width, param.height, param.grey);
        if (density) {
            result.info.extras.xPelsPerMeter = 2835;
            result.info.extras.yPelsPerMeter = 3780;
        }
        const std::vector<std::uint8_t> expected = WrittenByLibspng(result);
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (density ? ", with pHYs" : ""));
            EXPECT_EQ(WritePng(result, 64, threads), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OnePiece,
    ::testing::Values(PieceCase{"OnePixel", PixelFormat::Rgb24, false, 1, 1},
                      PieceCase{"Palette", PixelFormat::Indexed8, false, 301, 77},
                      PieceCase{"Grey", PixelFormat::Indexed8, true, 640, 400},
                      PieceCase{"TrueColour", PixelFormat::Rgb24, false, 768, 400},
                      PieceCase{"Grey16", PixelFormat::Grey16, true, 640, 480},
                      // 1023 rows of 1025 bytes: 1 MiB less 1 byte.
                      PieceCase{"JustUnderAPiece", PixelFormat::Indexed8, false, 1024, 1023},
                      PieceCase{"ExactlyAPiece", PixelFormat::Indexed8, false, 1023, 1024}),
    [](const auto& test) { return std::string(test.param.name); });

// Larger pictures: the same file on 1, 2 and 4 threads, in blocks of any
// size, that reads back as the rows given and holds a valid zlib stream.
class SeveralPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(SeveralPieces, SameBytesOnAnyThreadsAndReadBackAsBuilt)
{
    const PieceCase& param = GetParam();
    const WrittenResult result = StripedResult(param.format, param.width, param.height, param.grey);
    const std::vector<std::uint8_t> file = WritePng(result, 37, 1);
    EXPECT_EQ(WritePng(result, 37, 2), file) << "2 threads";
    EXPECT_EQ(WritePng(result, 37, 4), file) << "4 threads";
    EXPECT_EQ(WritePng(result, param.height, 4), file) << "all rows at once";

    const std::vector<Chunk> chunks = ChunksOf(file);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    // Pieces end in IDAT chunks shorter than the rest: several of them.
    std::size_t shortChunks = 0;
    for (std::size_t i = 0; i + 2 < chunks.size(); ++i)
        shortChunks += chunks[i].type == "IDAT" && chunks[i].data.size() < 8192;
    const std::size_t rowBytes = std::size_t{param.width} * BytesPerPixel(param.format);
    EXPECT_GE(shortChunks, param.height * (rowBytes + 1) / (std::size_t{1} << 20) - 1);
    EXPECT_GE(shortChunks, 2u);

    // The stream holds every row, its filter type first.
    const std::vector<std::uint8_t> rows = InflatedImageData(chunks);
    ASSERT_EQ(rows.size(), param.height * (rowBytes + 1));
    const std::uint8_t filter = param.format == PixelFormat::Indexed8 && !param.grey ? 0 : 1;
    for (std::uint32_t y = 0; y < param.height; ++y)
        ASSERT_EQ(rows[y * (rowBytes + 1)], filter) << "row " << y;

    // Read back by this program's reader and by libspng alone.
    const Read read = ReadImage(file, Source::Stream, "out.png");
    EXPECT_EQ(read.info.format, param.format);
    EXPECT_TRUE(read.pixels == result.pixels) << "pixels differ";
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, file.data(), file.size());
    std::vector<std::uint8_t> decoded(result.pixels.size());
    EXPECT_EQ(spng_decode_image(context, decoded.data(), decoded.size(), SPNG_FMT_RAW, 0), 0);
    spng_ctx_free(context);
    if (param.format == PixelFormat::Grey16)
        for (std::size_t i = 0; i + 1 < decoded.size(); i += 2)
            std::swap(decoded[i], decoded[i + 1]);  // the file's order to the machine's
    EXPECT_TRUE(decoded == result.pixels) << "libspng reads other pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SeveralPieces,
    // Rows that do not divide a piece: many rows span two pieces.
    ::testing::Values(PieceCase{"Palette", PixelFormat::Indexed8, false, 3001, 1400},
                      PieceCase{"Grey", PixelFormat::Indexed8, true, 2000, 1100},
                      PieceCase{"TrueColour", PixelFormat::Rgb24, false, 1500, 900},
                      PieceCase{"Grey16", PixelFormat::Grey16, true, 1001, 1200},
                      // Each row longer than a piece.
                      PieceCase{"RowsWiderThanAPiece", PixelFormat::Rgb24, false, 65535, 12}),
    [](const auto& test) { return std::string(test.param.name); });

// A sink that fails while pieces are still compressed on other threads: its
// message comes through and the threads stop (a hang fails on the test's
// time limit); so does a writer dropped half-way, as a failed run drops it.
TEST(PngWriting, FailingSinkOrAbandonedWriterStopsTheThreads)
{
    const WrittenResult result = StripedResult(PixelFormat::Rgb24, 1500, 900);
    const std::size_t whole = WritePng(result, 37, 1).size();
    for (const std::size_t limit : {std::size_t{100}, whole / 3, whole - 10}) {
        SCOPED_TRACE("fails after " + std::to_string(limit) + " of " + std::to_string(whole) + " bytes");
        FullSink sink(limit);
        try {
            const auto writer = MakePngWriter(sink, result.info, 4);
            for (std::uint32_t first = 0; first < 900; first += 50)
                writer->WriteRows(first, 50, result.pixels.data() + first * 4500, 4500);
            writer->Finish();
            ADD_FAILURE() << "written whole";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), "out.png: no space left");
        }
    }
    MemorySink sink;
    {
        const auto writer = MakePngWriter(sink, result.info, 4);
        writer->WriteRows(0, 600, result.pixels.data(), 4500);
    }
    EXPECT_LT(sink.bytes().size(), whole);
}

}  // namespace
}  // namespace quovist
