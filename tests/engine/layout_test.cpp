// Where the engine finds the rows of an input file, which files it refuses,
// and the header it gives the result.

#include <gtest/gtest.h>

#include <functional>

#include "formats/bitmap_layout.h"
#include "bmp_fixture.h"
#include "error.h"

namespace quovist {
namespace {

using testing::BmpFixture;
using testing::Bytes;

// Consecutive values make each pixel tell its own place, so a shifted or swapped row is noticed.
// Starting at 1 keeps them apart from zero bytes. Values wrap after 255, so more than 256 pixels
// would repeat.
Bytes Ramp(std::size_t count, std::uint8_t start = 1)
{
    Bytes pixels(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<std::uint8_t>(start + i);
    return pixels;
}

TEST(Stride, RoundsRowsUpToWholeWords)
{
    // Adding 3 and dropping the remainder by 4 gives the expected values: 5 becomes 8, while 4 and
    // 0 stay as they are. 131070 is twice the largest width an input may have, and it checks that
    // the sum is not cut to 16 bits.
    const struct { std::uint64_t width, stride; } cases[] = {
        {0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {65535, 65536}, {131070, 131072},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stride(c.width), c.stride) << "width " << c.width;
}

TEST(OutputLayout, RowsSitBottomUpBeforeTheTwoTailBytes)
{
    // A 12-pixel-wide, 3-row result: 1078 header bytes, 3 rows of 12, 2 tail bytes.
    const std::uint64_t length = OutputLength(12, 3);
    EXPECT_EQ(length, 1116u);
    // Counting from the end, row 0 starts at 1116 - 2 - 12 = 1102, and each further row lies 12
    // bytes earlier until row 2 meets the end of the header at 1078.
    EXPECT_EQ(OutputRowOffset(length, 12, 0), 1102u);
    EXPECT_EQ(OutputRowOffset(length, 12, 1), 1090u);
    EXPECT_EQ(OutputRowOffset(length, 12, 2), 1078u);
    // Without rows the width adds nothing, which leaves the header and the tail: 1078 + 2.
    EXPECT_EQ(OutputLength(13, 0), 1080u);
}

// Every readable layout must give back exactly the rows that were stored.
struct RowCase {
    const char* name;
    // A function and not a finished fixture, so the file is built when the test runs.
    std::function<BmpFixture()> fixture;
};

class RowLocation : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowLocation, ReadsTheStoredRows)
{
    const BmpFixture fixture = GetParam().fixture();
    const Bytes file = fixture.Build();
    const BitmapInfo info = InspectBitmap(file, "f.bmp");
    const std::uint32_t width = static_cast<std::uint32_t>(fixture.width);
    // A negative height marks a file stored top-down. The inspector must report the plain count,
    // and row numbers mean the same for both directions.
    const std::uint32_t height = static_cast<std::uint32_t>(std::abs(fixture.height));
    // The sizes have to agree before the loop, which uses the expected ones to index the file and
    // the fixture's pixels.
    ASSERT_EQ(info.width, width);
    ASSERT_EQ(info.height, height);
    for (std::uint32_t row = 0; row < height; ++row) {
        // The range covers the width and not the stride, so padding bytes take no part in the
        // comparison.
        const Bytes got(file.begin() + static_cast<std::ptrdiff_t>(info.RowOffset(row)),
                        file.begin() + static_cast<std::ptrdiff_t>(info.RowOffset(row) + width));
        const Bytes want(fixture.pixels.begin() + row * width, fixture.pixels.begin() + (row + 1) * width);
        EXPECT_EQ(got, want) << "row " << row;
    }
}

// The layouts differ in where the pixels start and in what follows them. Width 5 has a stride of
// 8, so 3 rows take 24 bytes; one, four or 512 bytes after them must not be taken for the two-byte
// tail and shift the rows. With 7 colours the pixels begin at 54 + 28 = 82, and they use the
// values 1 to 6 because larger ones could lie outside the table. The function at the end turns the
// case name into the test name, which is why the names hold no spaces or signs.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RowLocation,
    ::testing::Values(
        RowCase{"ProgramLayoutWithTail",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); f.tail = true; return f; }},
        RowCase{"StandardFileWithoutTail",
                [] { BmpFixture f; f.width = 5; f.height = 3; f.pixels = Ramp(15); return f; }},
        RowCase{"WordWideRowsWithoutTail",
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
        RowCase{"TopDownWithTail",
                [] { BmpFixture f; f.width = 5; f.height = -3; f.pixels = Ramp(15); f.tail = true; return f; }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RowLocation, ProgramLayoutRowsEndTwoBytesBeforeTheEnd)
{
    BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 2;
    // With the tail the file is 1078 + 2 * 4 + 2 = 1088 bytes long, so row 0, the last one stored,
    // starts at 1082.
    fixture.tail = true;
    const Bytes file = fixture.Build();
    const BitmapInfo info = InspectBitmap(file, "f.bmp");
    EXPECT_EQ(info.RowOffset(0), file.size() - 2 - 4);
    EXPECT_EQ(info.RowOffset(1), 1078u);
}

struct RejectCase {
    const char* name;
    // Gives raw bytes instead of a fixture, so a case can also damage or shorten a file that was
    // built correctly.
    std::function<Bytes()> file;
    const char* message;  // what follows "f.bmp: "
};

// The bytes come in by value, so the caller's copy stays whole. The length must be below the size,
// since resize would otherwise add zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

class Rejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejection, NamesTheFileAndTheReason)
{
    const Bytes file = GetParam().file();
    try {
        InspectBitmap(file, "f.bmp");
        // Reached when nothing was thrown. FAIL records the failure and returns without throwing,
        // so the handler below does not see it, and an exception of another type would leave the
        // test and be reported by the framework.
        FAIL() << "accepted";
    } catch (const Error& error) {
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the message begins with the file name.
        EXPECT_EQ(std::string(error.what()).rfind("f.bmp: ", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// The base for the bad files: a 5 by 3 bitmap that would be accepted, so a refusal comes from the
// change a case makes to it.
BmpFixture Plain()
{
    BmpFixture f;
    f.width = 5;
    f.height = 3;
    return f;
}

// The change is captured by value because the returned function runs long after this one has
// ended. Each call starts from a fresh Plain(), so cases cannot affect each other.
template <typename Change>
std::function<Bytes()> With(Change change)
{
    return [change] {
        BmpFixture f = Plain();
        change(f);
        return f.Build();
    };
}

// Several cases sit at a computed place. A full colour table ends at 54 + 256 * 4 = 1078, so a cut
// at 500 falls inside it, and 1078 + 16 leaves two of the three 8-byte rows. Two colours end at
// 62, which puts offset 58 inside the table. The width and height limits are tried with the other
// side at 0, which keeps the files small; the width case also has no rows, so the width must be
// judged before the row count. A height of -70000 is reported without its sign.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, Rejection,
    ::testing::Values(
        RejectCase{"Empty", [] { return Bytes{}; }, "the file is empty"},
        RejectCase{"NoSignature", [] { Bytes b = Plain().Build(); b[1] = 'X'; return b; },
                   "not a bitmap file"},
        RejectCase{"OneByte", [] { return Bytes{'B'}; }, "not a bitmap file"},
        RejectCase{"ShorterThanTheHeader", [] { return Cut(Plain().Build(), 16); },
                   "too short for a bitmap header"},
        RejectCase{"CutInsideTheInfoHeader", [] { return Cut(Plain().Build(), 40); },
                   "too short for its 40-byte bitmap header"},
        RejectCase{"Os2CoreHeader", With([](BmpFixture& f) { f.infoSize = 12; }),
                   "unsupported bitmap header of 12 bytes"},
        RejectCase{"TwoPlanes", With([](BmpFixture& f) { f.planes = 2; }), "plane count is 2"},
        RejectCase{"OneBit", With([](BmpFixture& f) { f.bitCount = 1; }), "1 bit per pixel"},
        RejectCase{"FourBits", With([](BmpFixture& f) { f.bitCount = 4; }), "4 bits per pixel"},
        RejectCase{"TwentyFourBits", With([](BmpFixture& f) { f.bitCount = 24; }), "24 bits per pixel"},
        RejectCase{"ThirtyTwoBits", With([](BmpFixture& f) { f.bitCount = 32; }), "32 bits per pixel"},
        RejectCase{"Rle8", With([](BmpFixture& f) { f.compression = 1; f.stream = Bytes{0, 1}; }),
                   "RLE8 compression"},
        RejectCase{"Rle4", With([](BmpFixture& f) { f.compression = 2; }), "RLE4 compression"},
        RejectCase{"BitFields", With([](BmpFixture& f) { f.compression = 3; }), "bit-field masks"},
        RejectCase{"EmbeddedPng", With([](BmpFixture& f) { f.bitCount = 0; f.compression = 5; }),
                   "the pixels use PNG compression"},
        RejectCase{"NoBitsUncompressed", With([](BmpFixture& f) { f.bitCount = 0; }), "0 bits per pixel"},
        RejectCase{"UnknownCompression", With([](BmpFixture& f) { f.compression = 77; }),
                   "compression type 77"},
        RejectCase{"WidthAbove65535", With([](BmpFixture& f) { f.width = 65536; f.pixels = {}; f.height = 0; }),
                   "width 65536 is larger than 65535"},
        RejectCase{"HeightAbove65535", With([](BmpFixture& f) { f.width = 0; f.height = 70000; }),
                   "height 70000 is larger than 65535"},
        RejectCase{"TopDownHeightAbove65535", With([](BmpFixture& f) { f.width = 0; f.height = -70000; }),
                   "height 70000 is larger than 65535"},
        RejectCase{"NegativeWidth", With([](BmpFixture& f) { f.width = -5; }), "width -5 is negative"},
        RejectCase{"NoRows", With([](BmpFixture& f) { f.height = 0; }), "no rows (its height is 0)"},
        RejectCase{"OversizedColourTable", With([](BmpFixture& f) { f.clrUsed = 300; }),
                   "said to hold 300 colours"},
        RejectCase{"ColourTableCutShort", [] { return Cut(Plain().Build(), 500); },
                   "too short for its colour table of 256 colours"},
        RejectCase{"PixelOffsetBeyondTheEnd",
                   [] { BmpFixture f = Plain(); f.offBits = 5000; return Cut(f.Build(), 2000); },
                   "pixel data offset 5000 lies beyond the end"},
        RejectCase{"PixelOffsetInsideTheColourTable", With([](BmpFixture& f) { f.clrUsed = 2; f.offBits = 58; }),
                   "lies inside the header or the colour table"},
        RejectCase{"RowsMissing", [] { return Cut(Plain().Build(), 1078 + 16); },
                   "too short for its 3 rows of 5 pixels"},
        RejectCase{"PixelBeyondShortColourTable",
                   With([](BmpFixture& f) { f.clrUsed = 4; f.pixels = {0, 1, 2, 3, 9}; }),
                   "pixel value 9 lies outside the colour table of 4 colours"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Rejection, AcceptsAWidthOfZero)
{
    // A source of width 0 gives a result as wide as the background.
    BmpFixture fixture;
    fixture.width = 0;
    // There must be rows, because a height of 0 is refused even though a width of 0 is not.
    fixture.height = 2;
    EXPECT_EQ(InspectBitmap(fixture.Build(), "f.bmp").width, 0u);
}

// Cuts a part out of the header for comparison. The caller must keep from + count within the
// header's length.
Bytes HeaderBytes(const Header& header, std::size_t from, std::size_t count)
{
    return Bytes(header.begin() + static_cast<std::ptrdiff_t>(from),
                 header.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(BuildHeader, ProgramLayoutBackgroundKeepsItsHeaderButTheSizes)
{
    BmpFixture background;
    background.width = 4;
    background.height = 5;
    // Copied, not corrected: only the saved file tells its true size. (A
    // length beyond the file itself is refused: such a file was cut short.)
    background.fileSizeField = 1000;
    background.clrImportant = 17;
    background.tail = true;
    const Bytes file = background.Build();
    const Header header = BuildHeader(file, InspectBitmap(file, "bg.bmp"), 12, 3);

    // The expectation starts as the background's own first 1078 bytes, colour table included, so a
    // change to any byte not named below fails the comparison.
    Bytes expected(file.begin(), file.begin() + 1078);
    // The new width and height, low byte first, for the two 4-byte fields at 18 and 22.
    const std::uint8_t sizes[] = {12, 0, 0, 0, 3, 0, 0, 0};
    std::copy(std::begin(sizes), std::end(sizes), expected.begin() + 18);
    // The image size field at 34 has to be cleared, since the background's size would not suit a
    // result of other dimensions.
    std::fill(expected.begin() + 34, expected.begin() + 38, 0);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);
    EXPECT_EQ(ReadU32(header, field::kFileSize), 1000u);
}

TEST(BuildHeader, SizesUseTheWhole32BitFields)
{
    BmpFixture background;
    background.height = -2;  // top-down: the result must still say 3 rows, bottom-up
    const Bytes file = background.Build();
    const BitmapInfo info = InspectBitmap(file, "bg.bmp");
    // The bytes stand low first: 300 is 1 * 256 + 44, and 70000 is 0x11170. That last width is
    // beyond what an input may have, so the limit of 65535 must not be applied to results.
    const struct { std::uint32_t width; Bytes bytes; } cases[] = {
        {300, {44, 1, 0, 0}},
        {65535, {0xFF, 0xFF, 0, 0}},
        {70000, {0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        const Header header = BuildHeader(file, info, c.width, 3);
        EXPECT_EQ(HeaderBytes(header, 18, 4), c.bytes) << c.width;
        // The height must be the requested 3, written as a positive number; carrying over the
        // background's sign would turn the picture upside down.
        EXPECT_EQ(HeaderBytes(header, 22, 4), (Bytes{3, 0, 0, 0}));
    }
}

// Backgrounds whose colours do not sit at 54..1077 get a header of the
// program's own form, with their colours moved into place.
TEST(BuildHeader, ShortColourTableOrLongInfoHeaderIsNormalised)
{
    // The first two have the usual header but too few colours, the third has a full table that
    // starts late, at 14 + 124 = 138, and the last has both. A clrUsed of 0 stands for the full
    // 256 colours.
    const struct { const char* name; std::uint32_t infoSize, clrUsed; } cases[] = {
        {"236 colours", 40, 236},
        {"2 colours", 40, 2},
        {"124-byte header", 124, 0},
        {"108-byte header, 100 colours", 108, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFixture background;
        background.infoSize = c.infoSize;
        background.clrUsed = c.clrUsed;
        background.clrImportant = 9;
        const Bytes file = background.Build();
        const Header header = BuildHeader(file, InspectBitmap(file, "bg.bmp"), 8, 2);

        EXPECT_EQ(header[0], 'B');
        EXPECT_EQ(header[1], 'M');
        EXPECT_EQ(ReadU32(header, field::kOffBits), 1078u);
        EXPECT_EQ(ReadU32(header, field::kInfoSize), 40u);
        // The sizes are those asked of BuildHeader, not the background's.
        EXPECT_EQ(ReadU32(header, field::kWidth), 8u);
        EXPECT_EQ(ReadU32(header, field::kHeight), 2u);
        EXPECT_EQ(ReadU16(header, field::kPlanes), 1u);
        EXPECT_EQ(ReadU16(header, field::kBitCount), 8u);
        EXPECT_EQ(ReadU32(header, field::kCompression), 0u);
        EXPECT_EQ(ReadU32(header, field::kSizeImage), 0u);
        // The two resolutions come from the background and differ, so exchanging them would be
        // noticed.
        EXPECT_EQ(ReadU32(header, field::kXPelsPerMeter), 2835u);
        EXPECT_EQ(ReadU32(header, field::kYPelsPerMeter), 3780u);
        // The table is filled up to its full length, so the count says 256 even for a background
        // with 2 colours, while the number of important colours below is carried over as 9.
        EXPECT_EQ(ReadU32(header, field::kClrUsed), 256u);
        EXPECT_EQ(ReadU32(header, field::kClrImportant), 9u);
        // Entries from this number on have no source and must be zero. With 236 colours, that is
        // the bytes from 54 + 236 * 4 = 998 to 1077.
        const std::uint32_t stored = background.PaletteEntries();
        for (std::uint32_t colour = 0; colour < 256; ++colour) {
            for (int channel = 0; channel < 4; ++channel) {
                const std::uint8_t want = colour < stored ? testing::DefaultPaletteByte(colour, channel) : 0;
                // Colours are looked for from 54 on, wherever the background kept them. An ASSERT
                // ends the test at the first wrong byte instead of reporting up to 1024 of them.
                ASSERT_EQ(header[54 + colour * 4 + static_cast<std::uint32_t>(channel)], want)
                    << "colour " << colour << " channel " << channel;
            }
        }
    }
}

}  // namespace
}  // namespace quovist
