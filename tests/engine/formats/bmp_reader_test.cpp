// The bitmap reader: what each kind of file gives, which files it refuses
// and why, RLE decoding, and reading rows in place without the whole file.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "message_of.h"
#include "bmp_fixture.h"
#include "formats/bitmap_layout.h"
#include "formats/bmp_reader.h"
#include "io/byte_io.h"
#include "error.h"
#include "formats/image.h"
#include "formats/formats.h"

namespace quovist {
namespace {

using testing::BmpFixture;
using testing::Bytes;

// Many callers pass a temporary such as fixture.Build(), which is gone when the statement ends,
// while the reader is still used afterwards. The source built here must therefore not depend on
// the caller's vector. The default name matters too: the refusal tests expect messages to start
// with "f.bmp: ".
std::unique_ptr<ImageReader> Open(const Bytes& file, const std::string& name = "f.bmp")
{
    return OpenBitmap(std::make_unique<MemorySource>(name, std::span<const std::uint8_t>(file)));
}

// Bytes of pixels in one row, without padding. The width is widened to size_t before the
// multiplication, so the product is not formed in 32 bits. Five Rgb24 pixels give 15.
std::size_t RowBytes(const ImageInfo& info) { return std::size_t{info.width} * BytesPerPixel(info.format); }

// All rows, top first, read at once.
Bytes ReadAll(ImageReader& reader)
{
    const ImageInfo& info = reader.info();
    Bytes rows(RowBytes(info) * info.height);
    // The distance between rows equals the row size, so the result has no gaps and can be compared
    // directly with a case's expected bytes. All rows go through a single call, which the
    // streaming tests rely on to see how the reader splits a large request.
    reader.ReadRows(0, info.height, rows.data(), static_cast<std::ptrdiff_t>(RowBytes(info)));
    return rows;
}

// All rows again, one at a time from the bottom, into rows wider than needed.
Bytes ReadBackwards(ImageReader& reader)
{
    // Together with ReadAll this checks that neither the order of the calls nor the distance
    // between rows changes the pixels. Callers run it on a reader that has already been read from
    // top to bottom, so state left from the first pass would show as wrong rows.
    const ImageInfo& info = reader.info();
    const std::size_t pitch = RowBytes(info) + 5;
    Bytes padded(pitch * info.height, 0xCD);
    // The test compares y before decrementing it, so the body sees height - 1 down to 0 and the
    // unsigned counter does not wrap inside the loop. A height of 0 skips the loop.
    for (std::uint32_t y = info.height; y-- > 0;)
        reader.ReadRows(y, 1, padded.data() + y * pitch, static_cast<std::ptrdiff_t>(pitch));
    // Only the first RowBytes of each padded row are copied out. The five extra bytes are dropped,
    // which gives the same packed form as ReadAll.
    Bytes rows;
    for (std::uint32_t y = 0; y < info.height; ++y)
        rows.insert(rows.end(), padded.begin() + static_cast<std::ptrdiff_t>(y * pitch),
                    padded.begin() + static_cast<std::ptrdiff_t>(y * pitch + RowBytes(info)));
    return rows;
}

struct KindCase {
    const char* name;
    // A function rather than a finished fixture, so the file is put together when the test runs
    // and not when the suite is registered.
    std::function<BmpFixture()> fixture;
    PixelFormat format;
    // Expected to be true for the 8-bit cases and false for 1, 2 and 4 bits, although all of these
    // are read as Indexed8. The RGB cases expect false as well.
    bool indexIsDepth;
    // Entries in the colour table: the full 2, 4, 16 or 256 for the bit count, or clrUsed where
    // the fixture sets it (7 in EightBitsShortTable). Files without indices expect 0.
    std::uint32_t colours;
    Bytes rows;  // top first: indices, or red, green, blue
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure.
// Without it the output would be a dump of the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class Kind : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kind, GivesItsPixelsTopRowFirst)
{
    const auto& c = GetParam();
    const BmpFixture fixture = c.fixture();
    const auto reader = Open(fixture.Build());
    const ImageInfo& info = reader->info();
    EXPECT_EQ(info.width, static_cast<std::uint32_t>(fixture.width));
    // A negative height marks a file stored top row first. The reader reports the plain count, so
    // -2 becomes 2, and the expected rows are listed top first for both orders.
    EXPECT_EQ(info.height, static_cast<std::uint32_t>(std::abs(fixture.height)));
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.indexIsDepth, c.indexIsDepth);
    EXPECT_EQ(info.colours, c.colours);
    EXPECT_TRUE(reader->randomAccess());
    EXPECT_EQ(ReadAll(*reader), c.rows);
    EXPECT_EQ(ReadBackwards(*reader), c.rows);
}

// For indexed files `pixels` holds one value per pixel, top row first, even below 8 bits: OneBit
// lists 22 values for 11 x 2. For 16, 24 and 32 bits it holds the stored bytes, so blue comes
// before red. Fields not set here keep the fixture's defaults.
BmpFixture Small(std::uint16_t bitCount, std::int32_t width, std::int32_t height, Bytes pixels)
{
    BmpFixture f;
    f.bitCount = bitCount;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    return f;
}

// Takes the compressed codes as they are to stand in the file, and leaves `pixels` empty. Codes
// describe the bottom row first, the reverse of the order in which the expected rows are written.
BmpFixture Rle(std::uint16_t bitCount, std::int32_t width, std::int32_t height, Bytes stream)
{
    BmpFixture f = Small(bitCount, width, height, {});
    // In the bitmap header 1 means RLE8 and 2 means RLE4. Each goes with one bit count only, so
    // any bit count other than 8 is taken here as 4.
    f.compression = bitCount == 8 ? 1 : 2;
    f.stream = std::move(stream);
    return f;
}

// The Rle8 case, traced: 3,200 and the literals 7, 8, 9 fill the bottom row, with 9 landing in the
// padding and a zero byte making the literal even. End of line goes to the middle row at x 0. The
// delta 1,1 goes to x 1 of the top row, where 2,40 writes two pixels. One more end of line after
// the last row is accepted. Listed top first, this gives 0,40,40,0,0, then five zeros, then
// 200,200,200,7,8. The final lambda turns each name into part of a test name, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, Kind,
    ::testing::Values(
        // Eleven 1-bit pixels run into a second byte.
        KindCase{"OneBit", [] { return Small(1, 11, 2, {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}); },
                 PixelFormat::Indexed8, false, 2, {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        KindCase{"TwoBits", [] { return Small(2, 5, 1, {3, 2, 1, 0, 3}); }, PixelFormat::Indexed8, false, 4, {3, 2, 1, 0, 3}},
        KindCase{"FourBitsTopDown", [] { return Small(4, 3, -2, {15, 0, 7, 8, 9, 1}); }, PixelFormat::Indexed8, false, 16,
                 {15, 0, 7, 8, 9, 1}},
        KindCase{"EightBitsShortTable",
                 [] { BmpFixture f = Small(8, 3, 2, {1, 2, 3, 4, 250, 6}); f.clrUsed = 7; return f; },
                 PixelFormat::Indexed8, true, 7, {1, 2, 3, 4, 250, 6}},
        KindCase{"Os2CoreEightBits",
                 [] { BmpFixture f = Small(8, 3, 2, {1, 2, 3, 4, 5, 6}); f.infoSize = 12; return f; },
                 PixelFormat::Indexed8, true, 256, {1, 2, 3, 4, 5, 6}},
        KindCase{"Os2CoreOneBit",
                 [] { BmpFixture f = Small(1, 3, 1, {1, 0, 1}); f.infoSize = 12; return f; },
                 PixelFormat::Indexed8, false, 2, {1, 0, 1}},
        KindCase{"Os2TwoShortHeader",
                 [] { BmpFixture f = Small(8, 2, 1, {9, 8}); f.infoSize = 16; return f; },
                 PixelFormat::Indexed8, true, 256, {9, 8}},
        // 5-5-5: white, blue, green, red, and 1 in each channel.
        KindCase{"SixteenBits",
                 [] { return Small(16, 5, 1, {0xFF, 0x7F, 0x1F, 0, 0xE0, 0x03, 0x00, 0x7C, 0x21, 0x84}); },
                 PixelFormat::Rgb24, false, 0, {255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 8, 8, 8}},
        // 5-6-5 masks after the header: 1, 2 and 1 widen to 8 each.
        KindCase{"SixteenBitsFiveSixFive",
                 [] {
                     // The first two bytes are the little-endian word 0x0841. Under the masks
                     // below, red is its top five bits (1), green the middle six (2) and blue the
                     // low five (1). 0xFFFF fills all three channels.
                     BmpFixture f = Small(16, 2, 1, {0x41, 0x08, 0xFF, 0xFF});
                     f.compression = 3;
                     f.masks = {0xF800, 0x07E0, 0x001F};
                     return f;
                 },
                 PixelFormat::Rgb24, false, 0, {8, 8, 8, 255, 255, 255}},
        KindCase{"TwentyFourBits", [] { return Small(24, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
                 PixelFormat::Rgb24, false, 0, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        KindCase{"ThirtyTwoBitsFourthByteIgnored", [] { return Small(32, 2, 1, {1, 2, 3, 99, 4, 5, 6, 250}); },
                 PixelFormat::Rgb24, false, 0, {3, 2, 1, 6, 5, 4}},
        // Masks in a 124-byte header, 10 bits a channel: the top 8 count.
        KindCase{"ThirtyTwoBitFieldsInTheHeader",
                 [] {
                     // Red 0x200, green 0, blue 0x3FF.
                     BmpFixture f = Small(32, 1, 1, {0xFF, 0x03, 0x00, 0x20});
                     // The stored bytes form 0x200003FF. Red is 0x200 of ten bits, and 512 >> 2
                     // gives 128; blue is 0x3FF, and 1023 >> 2 gives 255.
                     f.infoSize = 124;
                     f.compression = 3;
                     // The fourth mask covers the two bits the colours leave over. The expected
                     // row has three channels, so that mask must not add anything to it.
                     f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
                     return f;
                 },
                 PixelFormat::Rgb24, false, 0, {128, 0, 255}},
        // Runs, a literal run spilling into the row's padding, end of
        // line, a delta over unwritten pixels (index 0), end of bitmap.
        KindCase{"Rle8", [] { return Rle(8, 5, 3, {3, 200, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 1, 1, 2, 40, 0, 0, 0, 1}); },
                 PixelFormat::Indexed8, true, 256, {0, 40, 40, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 7, 8}},
        // A run the width of the padded row (8 pixels for 5), then end of
        // bitmap with the top row unwritten.
        KindCase{"Rle8RunToTheEndOfThePadding", [] { return Rle(8, 5, 2, {8, 3, 0, 1}); },
                 PixelFormat::Indexed8, true, 256, {0, 0, 0, 0, 0, 3, 3, 3, 3, 3}},
        KindCase{"Rle4", [] { return Rle(4, 5, 2, {5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1}); },
                 PixelFormat::Indexed8, false, 16, {10, 11, 12, 0, 0, 1, 2, 1, 2, 1}},
        KindCase{"Rle4OddLiteral", [] { return Rle(4, 3, 1, {0, 3, 0x45, 0x60, 0, 1}); },
                 PixelFormat::Indexed8, false, 16, {4, 5, 6}},
        KindCase{"Rle4OddLiteralByteCountIsPadded", [] { return Rle(4, 4, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}); },
                 PixelFormat::Indexed8, false, 16, {1, 2, 3, 4}}),
    [](const auto& test) { return std::string(test.param.name); });

// A plain TEST may share the name Kind with the parametrised suite, because GoogleTest registers
// that one under its prefix, as Files/Kind.
TEST(Kind, PaletteIsTheFilesColoursPaddedWithZeros)
{
    BmpFixture f = Small(8, 2, 1, {0, 1});
    f.clrUsed = 3;
    // Four bytes a colour, as in the file. The 7 in the second colour's fourth byte checks that
    // this byte is kept and not cleared.
    f.palette = {10, 20, 30, 0, 40, 50, 60, 7, 70, 80, 90, 0};
    f.xPelsPerMeter = 1234;
    f.yPelsPerMeter = 2345;
    f.clrImportant = 2;
    const auto reader = Open(f.Build());
    // The braces set the whole palette to zero, so after the copy of 12 bytes the comparison also
    // requires zeros for every entry past the third colour.
    Palette expected{};
    std::copy(f.palette.begin(), f.palette.end(), expected.begin());
    EXPECT_EQ(reader->info().palette, expected);
    EXPECT_EQ(reader->info().extras.xPelsPerMeter, 1234u);
    EXPECT_EQ(reader->info().extras.yPelsPerMeter, 2345u);
    EXPECT_EQ(reader->info().extras.clrImportant, 2u);
    EXPECT_EQ(reader->info().storage, "8 bits per pixel");

    // OS/2 stores three bytes a colour and has no header fields beyond.
    f.infoSize = 12;
    f.clrUsed = 0;
    // The fourth bytes must be 0 here: with three bytes stored for each colour, another value
    // could not come back. Two colours are given because one bit per pixel has exactly two.
    f.palette = {10, 20, 30, 0, 40, 50, 60, 0};
    f.bitCount = 1;
    const auto os2 = Open(f.Build());
    Palette os2Expected{};
    std::copy(f.palette.begin(), f.palette.end(), os2Expected.begin());
    EXPECT_EQ(os2->info().palette, os2Expected);
    // The fixture still holds 1234 from the first half of the test. The 12-byte header has no
    // place for it, so the reader must report 0.
    EXPECT_EQ(os2->info().extras.xPelsPerMeter, 0u);
    EXPECT_EQ(os2->info().storage, "1 bit per pixel");
}

TEST(Stride, RoundsRowsUpToWholeWords)
{
    // The result is the next multiple of four, or the value itself if it already is one: 5 gives 8
    // and 8 stays 8. The two largest cases cross the 16-bit limit; 131070 is twice 65535, the
    // largest width the reader accepts.
    const struct { std::uint64_t width, stride; } cases[] = {
        {0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {65535, 65536}, {131070, 131072},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stride(c.width), c.stride) << "width " << c.width;
}

// Gives start, start + 1 and so on, wrapping after 255. Up to 256 pixels all differ, so a shifted
// or swapped row cannot pass as the right one. The cases here ask for at most 16.
Bytes Ramp(std::size_t count, std::uint8_t start = 1)
{
    Bytes pixels(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<std::uint8_t>(start + i);
    return pixels;
}

// Every 8-bit layout gives back exactly the rows that were stored, found
// from the pixel offset whatever lies before or after them.
struct RowCase {
    const char* name;
    std::function<BmpFixture()> fixture;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class RowLocation : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowLocation, ReadsTheStoredRows)
{
    const BmpFixture fixture = GetParam().fixture();
    const auto reader = Open(fixture.Build());
    // These are assertions rather than expectations, because the read-back sizes its buffers from
    // the reader's info. With wrong dimensions the comparisons below would say nothing useful.
    ASSERT_EQ(reader->info().width, static_cast<std::uint32_t>(fixture.width));
    ASSERT_EQ(reader->info().height, static_cast<std::uint32_t>(std::abs(fixture.height)));
    EXPECT_EQ(ReadAll(*reader), fixture.pixels);
    EXPECT_EQ(ReadBackwards(*reader), fixture.pixels);
}

// A standard file has its pixels at 14 + 40 + 4 * 256 = 1078. The cases move that point: seven
// colours bring it to 82, a 124-byte header to 1162, and an offset of 1200 leaves a gap of 122
// bytes. A row of 5 pixels takes 8 stored bytes, one of 8 pixels has no padding at all.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RowLocation,
    ::testing::Values(
        RowCase{"TwoBytesAfterTheRows",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); f.tail = true; return f; }},
        RowCase{"StandardFile",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); return f; }},
        RowCase{"WordWideRows",
                [] { BmpFixture f; f.width = 8; f.height = 2; f.pixels = Ramp(16); return f; }},
        RowCase{"ShortColourTable",
                [] { BmpFixture f; f.width = 3; f.height = 2; f.clrUsed = 7; f.pixels = {1, 2, 3, 4, 5, 6}; return f; }},
        RowCase{"LongInfoHeader",
                [] { BmpFixture f; f.width = 6; f.height = 2; f.infoSize = 124; f.pixels = Ramp(12); return f; }},
        RowCase{"GapBeforeThePixels",
                [] { BmpFixture f; f.width = 3; f.height = 2; f.offBits = 1200; f.pixels = Ramp(6); return f; }},
        RowCase{"OneTrailingByte",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); f.trailing = 1; return f; }},
        RowCase{"FourTrailingBytes",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); f.trailing = 4; return f; }},
        RowCase{"DataAfterTheRows",
                [] { BmpFixture f; f.width = 6; f.height = 2; f.infoSize = 124; f.pixels = Ramp(12); f.trailing = 512; return f; }},
        RowCase{"TopDown",
                [] { BmpFixture f; f.width = 5; f.height = -3; f.pixels = Ramp(15); return f; }},
        RowCase{"TopDownWithTwoBytesAfter",
                [] { BmpFixture f; f.width = 5; f.height = -3; f.pixels = Ramp(15); f.tail = true; return f; }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RowLocation, RowsStartAtThePixelOffsetNotFromTheEnd)
{
    BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 2;
    fixture.tail = true;
    // Kept in a named variable declared before the reader, so that it outlives the reader: the
    // source made from it borrows the bytes.
    const Bytes file = fixture.Build();
    const auto reader = OpenBitmapReader(MemorySource::Borrowing("f.bmp", file));
    // The top row is stored last. Pixels start at 1078 and two rows of 4 bytes end at 1086; with
    // the two bytes after them the file has 1088, so the top row is at 1082. Counting back from
    // the end without allowing for those two bytes would give 1084.
    EXPECT_EQ(reader->layout().RowOffset(0), file.size() - 2 - 4);
    EXPECT_EQ(reader->layout().RowOffset(1), 1078u);
}

TEST(RowLocation, AWidthOfZeroIsTaken)
{
    // A source of width 0 gives a result as wide as the background.
    BmpFixture fixture;
    // Zero is a valid width, while a negative width and a height of 0 are refused in the cases
    // further down. Only the dimensions are checked, as such rows have no pixels.
    fixture.width = 0;
    fixture.height = 2;
    const auto reader = Open(fixture.Build());
    EXPECT_EQ(reader->info().width, 0u);
    EXPECT_EQ(reader->info().height, 2u);
}

TEST(WidenChannel, RepeatsTheBits)
{
    // The bits are repeated from the top until eight are filled. 5 in three bits is 101, which
    // becomes 10110110 or 0xB6; 16 in five bits is 10000, which becomes 10000100 or 0x84. So zero
    // stays 0 and a full channel becomes 255 at any depth. A channel of no bits gives 0.
    const struct { std::uint32_t value, bits; std::uint8_t wide; } cases[] = {
        {0, 1, 0},    {1, 1, 255},   {2, 2, 0xAA}, {31, 5, 255}, {1, 5, 8},    {16, 5, 0x84},
        {63, 6, 255}, {32, 6, 0x82}, {5, 3, 0xB6}, {0, 0, 0},    {0x7F, 7, 255}, {200, 8, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WidenChannel(c.value, c.bits), c.wide) << c.value << " of " << c.bits << " bits";
}

// Refusals, each with its message after "f.bmp: ", found on opening or
// while reading rows.
struct RefusalCase {
    const char* name;
    std::function<Bytes()> file;
    // A part of the message, not all of it: the test searches for this text anywhere after
    // checking the start.
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFileAndTheReason)
{
    // Building, opening and reading all happen inside the lambda, so a refusal counts whether it
    // comes from the header checks or only when a row is read. The temporary reader lives until
    // ReadAll returns.
    const std::string message = testing::MessageOf([] { ReadAll(*Open(GetParam().file())); });
    EXPECT_TRUE(message.starts_with("f.bmp: ")) << message;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

template <typename Change>
std::function<Bytes()> With(Change change)
{
    // The change is held by value, since the returned function runs long after With has ended.
    // Each call starts from a fresh 8-bit fixture of 3 x 2 pixels, so cases cannot affect one
    // another.
    return [change] {
        BmpFixture f = Small(8, 3, 2, {});
        change(f);
        return f.Build();
    };
}

std::function<Bytes()> RleFile(std::uint16_t bits, std::int32_t width, std::int32_t height, Bytes stream)
{
    // Captures by copy, so the codes stay alive inside the stored function until the test runs.
    return [=] { return Rle(bits, width, height, stream).Build(); };
}

// In ImageSizePastTheEnd, byte 35 is the second byte of the little-endian image size field. Two
// rows of 4 bytes make that field 8, and 0x10 in its second byte adds 4096, hence 4104.
// MasksOverlap works because 0x1FF and 0xFF00 share bit 0x100. EndOfLineAfterTheLastRow needs two
// marks: with one row, the first only steps past it and is accepted. Rle4IndexPastTheTable writes
// 1, 3, 1 from the pair 0x13, and 3 is too large for two colours.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, Refusal,
    ::testing::Values(
        RefusalCase{"UnknownHeaderSize", With([](BmpFixture& f) { f.infoSize = 44; }), "unsupported bitmap header of 44 bytes"},
        RefusalCase{"SixtyFourBits", With([](BmpFixture& f) { f.bitCount = 64; }), "64 bits per pixel"},
        RefusalCase{"Huffman", With([](BmpFixture& f) { f.bitCount = 1; f.compression = 3; }), "Huffman 1D"},
        RefusalCase{"Rle24", With([](BmpFixture& f) { f.bitCount = 24; f.compression = 4; }), "RLE24"},
        RefusalCase{"Rle8WithFourBits", With([](BmpFixture& f) { f.bitCount = 4; f.compression = 1; }),
                    "the pixels use RLE8 compression; only uncompressed pixels or RLE4 go with 4 bits per pixel"},
        RefusalCase{"BitFieldsWithEightBits", With([](BmpFixture& f) { f.compression = 3; }),
                    "bit-field masks (BI_BITFIELDS); only uncompressed pixels or RLE8 go with 8 bits per pixel"},
        RefusalCase{"TooManyColoursForFourBits", With([](BmpFixture& f) { f.bitCount = 4; f.clrUsed = 17; }),
                    "said to hold 17 colours; a 4-bit bitmap has at most 16"},
        RefusalCase{"EmptyMask",
                    With([](BmpFixture& f) { f.bitCount = 16; f.compression = 3; f.masks = {0xF800, 0, 0x1F}; }),
                    "the green bit-field mask is empty"},
        RefusalCase{"MaskOfTwoRuns",
                    With([](BmpFixture& f) { f.bitCount = 16; f.compression = 3; f.masks = {0xF001, 0x7E0, 0x1E}; }),
                    "the red bit-field mask 0xF001 is not one run of bits"},
        RefusalCase{"MasksOverlap",
                    With([](BmpFixture& f) { f.bitCount = 32; f.compression = 3; f.masks = {0xFF0000, 0xFF00, 0x1FF}; }),
                    "the green and blue bit-field masks overlap"},
        RefusalCase{"TopDownRle", RleFile(8, 3, -2, {0, 1}), "stored bottom-up only"},
        RefusalCase{"DensitiesFarApart", With([](BmpFixture& f) { f.xPelsPerMeter = 3000000; f.yPelsPerMeter = 2999; }),
                    "too far apart"},
        RefusalCase{"LengthFieldPastTheEnd", With([](BmpFixture& f) { f.fileSizeField = 5000; }),
                    "the file header gives a length of 5000 bytes"},
        RefusalCase{"ImageSizePastTheEnd",
                    [] { Bytes b = Small(8, 3, 2, {}).Build(); b[35] = 0x10; return b; },
                    "the image size field gives 4104 bytes of pixels, but only 8 bytes follow"},
        // Three pixels to a row, four with the padding.
        RefusalCase{"RunPastThePadding", RleFile(8, 3, 2, {5, 1, 0, 1}), "goes past the end of row 1"},
        RefusalCase{"LiteralPastThePadding", RleFile(8, 3, 2, {2, 1, 0, 3, 1, 2, 3, 0, 0, 1}), "goes past the end of row 1"},
        RefusalCase{"RunAfterTheLastRow", RleFile(8, 3, 1, {0, 0, 1, 1, 0, 1}), "lies past the last row"},
        RefusalCase{"EndOfLineAfterTheLastRow", RleFile(8, 3, 1, {0, 0, 0, 0, 0, 1}), "end of line"},
        RefusalCase{"DeltaPastTheTop", RleFile(8, 3, 2, {0, 2, 0, 3, 0, 1}), "move (delta)"},
        RefusalCase{"DeltaPastThePadding", RleFile(8, 3, 2, {0, 2, 5, 0, 0, 1}), "move (delta)"},
        RefusalCase{"NoEndOfBitmap", RleFile(8, 3, 2, {3, 1, 0, 0}), "end before their end-of-bitmap mark"},
        RefusalCase{"CutInsideALiteral", RleFile(8, 3, 2, {0, 3, 1, 2}), "end before their end-of-bitmap mark"},
        RefusalCase{"CutBeforeALiteralsPadding", RleFile(8, 3, 2, {0, 3, 1, 2, 3}), "end before their end-of-bitmap mark"},
        RefusalCase{"NoCompressedBytes", RleFile(8, 3, 2, {}), "end before their end-of-bitmap mark"},
        RefusalCase{"Rle4IndexPastTheTable",
                    [] { BmpFixture f = Rle(4, 3, 1, {3, 0x13, 0, 1}); f.clrUsed = 2; return f.Build(); },
                    "the pixel value 3 lies outside the colour table of 2 colours"},
        // Found only when the row is read.
        RefusalCase{"OneBitIndexPastAOneColourTable",
                    With([](BmpFixture& f) { f.bitCount = 1; f.clrUsed = 1; f.pixels = {0, 0, 0, 0, 1, 0}; }),
                    "the pixel value 1 lies outside the colour table of 1 colour"}),
    [](const auto& test) { return std::string(test.param.name); });

// The header checks on a plain 8-bit file of 5 x 3 pixels.
BmpFixture Plain()
{
    BmpFixture f;
    f.width = 5;
    f.height = 3;
    return f;
}

// The same idea as With, but starting from the 5 x 3 file. Changes are made before Build, so they
// alter what is written; damage to finished bytes is done with Cut or by index instead.
template <typename Change>
std::function<Bytes()> PlainWith(Change change)
{
    return [change] {
        BmpFixture f = Plain();
        change(f);
        return f.Build();
    };
}

// Works on its own copy. Resizing would add zeros if the length were larger than the file, so a
// case must ask for fewer bytes than Build gives.
Bytes Cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// The lengths pick the part that is missing: 16 ends just after the 14-byte file header, 40 inside
// the info header that ends at 54, 500 inside the table that ends at 1078, and 1078 + 16 leaves
// two of three 8-byte rows. An offset of 58 falls inside a table of two colours, which spans 54 to
// 62. WidthAbove65535 also sets the height to 0, which is refused by itself, so the width has to
// be checked first. The prefix must differ from BadFiles, as both feed the same suite.
INSTANTIATE_TEST_SUITE_P(
    BadHeaders, Refusal,
    ::testing::Values(
        RefusalCase{"Empty", [] { return Bytes{}; }, "the file is empty"},
        RefusalCase{"NoSignature", [] { Bytes b = Plain().Build(); b[1] = 'X'; return b; }, "not a bitmap file"},
        RefusalCase{"OneByte", [] { return Bytes{'B'}; }, "not a bitmap file"},
        RefusalCase{"ShorterThanTheHeader", [] { return Cut(Plain().Build(), 16); }, "too short for a bitmap header"},
        RefusalCase{"CutInsideTheInfoHeader", [] { return Cut(Plain().Build(), 40); },
                    "too short for its 40-byte bitmap header"},
        RefusalCase{"TwoPlanes", PlainWith([](BmpFixture& f) { f.planes = 2; }), "plane count is 2"},
        RefusalCase{"Rle4WithEightBits", PlainWith([](BmpFixture& f) { f.compression = 2; }), "RLE4 compression"},
        RefusalCase{"EmbeddedPng", PlainWith([](BmpFixture& f) { f.bitCount = 0; f.compression = 5; }),
                    "the pixels use PNG compression"},
        RefusalCase{"NoBitsUncompressed", PlainWith([](BmpFixture& f) { f.bitCount = 0; }), "0 bits per pixel"},
        RefusalCase{"UnknownCompression", PlainWith([](BmpFixture& f) { f.compression = 77; }), "compression type 77"},
        RefusalCase{"WidthAbove65535",
                    PlainWith([](BmpFixture& f) { f.width = 65536; f.pixels = {}; f.height = 0; }),
                    "width 65536 is larger than 65535"},
        RefusalCase{"HeightAbove65535", PlainWith([](BmpFixture& f) { f.width = 0; f.height = 70000; }),
                    "height 70000 is larger than 65535"},
        RefusalCase{"TopDownHeightAbove65535", PlainWith([](BmpFixture& f) { f.width = 0; f.height = -70000; }),
                    "height 70000 is larger than 65535"},
        RefusalCase{"NegativeWidth", PlainWith([](BmpFixture& f) { f.width = -5; }), "width -5 is negative"},
        RefusalCase{"NoRows", PlainWith([](BmpFixture& f) { f.height = 0; }), "no rows (its height is 0)"},
        RefusalCase{"OversizedColourTable", PlainWith([](BmpFixture& f) { f.clrUsed = 300; }),
                    "said to hold 300 colours"},
        RefusalCase{"ColourTableCutShort", [] { return Cut(Plain().Build(), 500); },
                    "too short for its colour table of 256 colours"},
        RefusalCase{"PixelOffsetBeyondTheEnd",
                    [] { BmpFixture f = Plain(); f.offBits = 5000; return Cut(f.Build(), 2000); },
                    "pixel data offset 5000 lies beyond the end"},
        RefusalCase{"PixelOffsetInsideTheColourTable", PlainWith([](BmpFixture& f) { f.clrUsed = 2; f.offBits = 58; }),
                    "lies inside the header or the colour table"},
        RefusalCase{"RowsMissing", [] { return Cut(Plain().Build(), 1078 + 16); },
                    "too short for its 3 rows of 5 pixels"}),
    [](const auto& test) { return std::string(test.param.name); });

// A depth image's indices are depths: an 8-bit file keeps indices its short
// table lacks, and so does RLE8.
TEST(Refusal, EightBitIndicesPastTheTableAreKept)
{
    // Index 200 with a table of two colours comes back unchanged, where a 1-bit or 4-bit file with
    // such an index is refused.
    BmpFixture plain = Small(8, 3, 1, {0, 200, 1});
    plain.clrUsed = 2;
    EXPECT_EQ(ReadAll(*Open(plain.Build())), (Bytes{0, 200, 1}));
    BmpFixture rle = Rle(8, 3, 1, {1, 0, 2, 255, 0, 1});
    rle.clrUsed = 2;
    EXPECT_EQ(ReadAll(*Open(rle.Build())), (Bytes{0, 255, 255}));
}

// What a RecordingSource was asked for; kept outside it, since a reader may
// let its source go.
struct ReadRecord {
    std::uint64_t largest = 0;   // bytes in one read
    std::uint64_t furthest = 0;  // end of the furthest read
    bool shrunk = false;         // from now on reads give half what they should
    bool garbled = false;        // from now on every byte reads 0xEE
};

// A source that makes up its bytes and records what is asked of it: a
// picture followed by as much as `size` says, which nobody should read.
class RecordingSource final : public ByteSource {
public:
    // The record is held by reference and must outlive the source; the tests declare it before the
    // reader. `size` is free to exceed the bytes in `start`.
    RecordingSource(Bytes start, std::uint64_t size, ReadRecord& record)
        : ByteSource("big.bmp"), start_(std::move(start)), size_(size), record_(record)
    {
    }
    std::uint64_t size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        // Recorded before the request is cut to the size, so a read that reaches past the end
        // still shows up in the record.
        record_.largest = std::max<std::uint64_t>(record_.largest, out.size());
        record_.furthest = std::max<std::uint64_t>(record_.furthest, offset + out.size());
        // The inner min keeps the unsigned subtraction from wrapping when the offset lies past the
        // end; the count is then 0. With a size of 100, a read of 32 bytes at 90 gives 10.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - std::min(offset, size_)));
        // The bounds test comes before the indexing, so bytes past the picture read as 0xEE
        // instead of reaching outside the vector.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = offset + i < start_.size() && !record_.garbled ? start_[offset + i] : 0xEE;
        // Halving the count acts as a file that has become shorter since it was opened: the caller
        // gets fewer bytes than it asked for.
        return record_.shrunk ? count / 2 : count;
    }

private:
    Bytes start_;
    std::uint64_t size_;
    ReadRecord& record_;
};

TEST(Streaming, UncompressedRowsAreReadInPlaceABlockAtATime)
{
    // 2000 x 300 pixels: 600 kB of rows, in blocks of at most 256 kB, and
    // then a gigabyte.
    BmpFixture f = Small(8, 2000, 300, {});
    f.pixels.resize(2000 * 300);
    // Adding the row number makes each row start 177 above the one before, modulo 256, so rows
    // repeat only after 256 of them. With i * 7 alone the step would be 176 and every sixteenth
    // row would be the same, which could hide a row read from the wrong place.
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 2000);
    const Bytes file = f.Build();
    ReadRecord record;
    const auto reader = OpenBitmap(std::make_unique<RecordingSource>(file, std::uint64_t{1} << 30, record));
    EXPECT_LE(record.furthest, 1078u);  // opening reads the headers and colours only
    EXPECT_EQ(ReadAll(*reader), f.pixels);
    // The furthest read ends exactly with the picture, although the source claims a gigabyte. The
    // rows need no padding, as 2000 is a multiple of four.
    EXPECT_EQ(record.furthest, file.size());
    EXPECT_LE(record.largest, 256u * 1024);

    // Set only after the good reads above, so the reader already has its layout and the failure
    // comes from reading the row. A row distance of 0 is enough for a single row.
    record.shrunk = true;
    Bytes row(2000);
    const std::string message = testing::MessageOf([&] { reader->ReadRows(5, 1, row.data(), 0); });
    EXPECT_TRUE(message.starts_with("big.bmp: ")) << "a row the file no longer had: " << message;
}

// An RLE8 picture of 2000 x 300 whose codes are far longer than one read:
// rows of pixels as they are, rows of runs, runs and moves within a row, a
// move that passes a row over, and an end of the bitmap 50 rows below the
// top. `rows` gets the pixels, top row first.
Bytes MixedRle8(Bytes& rows)
{
    constexpr std::uint32_t kWidth = 2000, kHeight = 300;
    // Starts as all zeros because pixels the codes pass over are expected to be index 0. Only
    // written pixels need setting below.
    rows.assign(std::size_t{kWidth} * kHeight, 0);
    // Turns a row counted from the bottom, as the codes run, into its place in a picture listed
    // from the top: stored row 0 is row 299. It returns a reference so that a whole run can be
    // filled from its address.
    const auto pixel = [&](std::uint32_t stored, std::uint32_t x) -> std::uint8_t& {
        return rows[std::size_t{kHeight - 1 - stored} * kWidth + x];
    };
    Bytes codes;
    // No step in the loop header, since a move takes two rows and the others one. After row 5
    // comes row 7, so the first case of the switch is met only at row 0. The last rows are 247 to
    // 249, and the loop ends at exactly 250.
    for (std::uint32_t y = 0; y < 250;) {
        switch (y % 6) {
        case 0: case 1: case 2:  // ten literals of 200 pixels
            for (std::uint32_t x = 0; x < kWidth; x += 200) {
                codes.insert(codes.end(), {0, 200});
                // The assignment's value is what gets pushed, so the code stream and the expected
                // picture receive the same byte. 200 is even, so the literal needs no padding
                // byte.
                for (std::uint32_t i = 0; i < 200; ++i)
                    codes.push_back(pixel(y, x + i) = static_cast<std::uint8_t>(y * 3 + (x + i) * 7));
            }
            break;
        case 3:  // eight runs of 250
            for (std::uint32_t x = 0; x < kWidth; x += 250) {
                const auto value = static_cast<std::uint8_t>(y + x / 250 + 1);
                codes.insert(codes.end(), {250, value});
                std::fill_n(&pixel(y, x), 250, value);
            }
            break;
        case 4:  // 50 pixels, 100 passed over, 50 more
            // The first run covers x 0 to 49, the delta moves on to 150, and the second run covers
            // 150 to 199. The end of line below leaves the rest of the row at 0.
            codes.insert(codes.end(), {50, 200, 0, 2, 100, 0, 50, 201});
            std::fill_n(&pixel(y, 0), 50, 200);
            std::fill_n(&pixel(y, 150), 50, 201);
            break;
        default:  // a move two rows up: this row and the next stay 0
            // The move already lands at the start of the row two up, so `continue` skips the
            // end-of-line code; adding one would pass over a third row.
            codes.insert(codes.end(), {0, 2, 0, 2});
            y += 2;
            continue;
        }
        codes.insert(codes.end(), {0, 0});
        ++y;
    }
    codes.insert(codes.end(), {0, 1});
    return Rle(8, kWidth, kHeight, codes).Build();
}

// RLE rows are decoded when asked for, in any order, from a file read a
// chunk at a time: what opening checked is read again, and a file changed
// since is refused by name, not read out of bounds.
TEST(Streaming, RleRowsAreDecodedWhenAsked)
{
    Bytes expected;
    const Bytes file = MixedRle8(expected);
    // The codes must be longer than two chunks of 64 kB, or the later limit on the largest read
    // would prove nothing.
    ASSERT_GT(file.size(), 2u * 64 * 1024);
    ReadRecord record;
    const auto reader = OpenBitmap(std::make_unique<RecordingSource>(file, file.size(), record));
    EXPECT_EQ(record.furthest, file.size()) << "opening checks all the codes";
    EXPECT_EQ(ReadAll(*reader), expected);
    EXPECT_EQ(ReadBackwards(*reader), expected);
    // Blocks of 7 rows from the bottom, as a bitmap result asks for them.
    Bytes blocks(expected.size(), 0xCD);
    // 300 is 42 blocks of 7 and a remainder of 6, so the last block starts at row 0 and is
    // shorter. Each block is written at its own place, which makes the result comparable with the
    // whole picture.
    for (std::uint32_t end = 300; end > 0;) {
        const std::uint32_t first = end >= 7 ? end - 7 : 0;
        reader->ReadRows(first, end - first, blocks.data() + std::size_t{first} * 2000, 2000);
        end = first;
    }
    EXPECT_EQ(blocks, expected);
    EXPECT_LE(record.largest, 64u * 1024) << "the codes are read a chunk at a time";

    // Every pair of codes now reads as 0xEE, 0xEE, a run of 238 pixels. Eight of them reach 1904
    // and the ninth 2142, beyond the row's 2000, which is the refusal expected below.
    record.garbled = true;
    // Row 299 is the first one stored. Row 60 is stored row 239, still among the 250 rows the
    // codes describe, so both ends of the stream are tried.
    for (const std::uint32_t top : {299u, 60u}) {
        Bytes row(2000);
        const std::string message = testing::MessageOf([&] { reader->ReadRows(top, 1, row.data(), 0); });
        EXPECT_TRUE(message.starts_with("big.bmp: a run of compressed pixels goes past the end of row")) << message;
    }
}

}  // namespace
}  // namespace quovist
