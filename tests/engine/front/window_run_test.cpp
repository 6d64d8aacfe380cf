// The generation run: the result stream, the rows it takes from each file,
// what the observer hears and when, and the failures.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "message_of.h"
#include "bmp_fixture.h"
#include "error.h"
#include "front/window_run.h"
#include "front/picture.h"
#include "image_fixture.h"
#include "progress.h"
#include "reference_bitmap.h"
#include "run/stereogram_run.h"
#include "rows/stereo_row.h"

namespace quovist {
namespace {

using testing::BmpFixture;
using testing::PngColour;
using testing::PngFixture;
using testing::Bytes;
using testing::RecordingProgress;
using testing::TempDir;
using testing::WriteBytes;

// The highest value is included. The generator is taken by reference, so successive calls carry on
// its sequence and give different bytes.
Bytes RandomBytes(std::size_t count, std::mt19937& random, int highest = 255)
{
    // Drawn as int because the standard does not allow the distribution to be used with a byte
    // type; the values are narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, highest);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

// A negative height makes a top-down file. The pixels are one index per byte without padding, and
// there have to be width times the absolute height of them.
BmpFixture Image(std::int32_t width, std::int32_t height, Bytes pixels, bool tail = false)
{
    BmpFixture f;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    f.tail = tail;
    return f;
}

// Rows are counted from the top and lie in that order in the fixture's pixels for bottom-up and
// top-down files alike, so no caller has to turn the index round.
Bytes Row(const BmpFixture& f, std::uint32_t row)
{
    const auto width = static_cast<std::uint32_t>(f.width);
    return Bytes(f.pixels.begin() + row * width, f.pixels.begin() + (row + 1) * width);
}

// What one row of the result should be, made by the row builder directly, without readers, writers
// or the run. Comparing against it shows whether the run pairs the right rows, not whether the
// builder itself is right.
Bytes ExpectedRow(const BmpFixture& source, const BmpFixture& background, std::uint32_t row, int k)
{
    // A fresh builder for each row, so nothing can carry over from the row before.
    StereoRowBuilder builder(static_cast<std::uint32_t>(source.width),
                             static_cast<std::uint32_t>(background.width), k);
    Bytes out(builder.outputWidth());
    // Pattern rows repeat from the top: with a pattern 7 rows high, row 9 uses pattern row 2. The
    // height is made positive first, as a top-down one is negative.
    builder.Build(Row(background, row % static_cast<std::uint32_t>(std::abs(background.height))),
                  Row(source, row), out);
    return out;
}

// The window's run in memory: both files read as the window reads them, the
// rows collected into a picture, and the file Save writes of it.
Bytes Build(const BmpFixture& source, const BmpFixture& background, int k, RunProgress& observer)
{
    // The two files are opened by different functions, as a depth image is read for its depths and
    // a pattern for its colours.
    const auto depth = OpenDepthImage(std::make_unique<MemorySource>("source.bmp", source.Build()));
    const auto patternReader = OpenImage(std::make_unique<MemorySource>("background.bmp", background.Build()));
    const PatternImage pattern = LoadPattern(*patternReader);
    // The writer needs the size and colours of the result before the first row arrives. A pattern
    // that cannot serve fails before the gauge is touched, as the test with a width of 0 checks.
    PictureWriter writer(DescribeResult(depth->info(), pattern));
    StereogramOptions options;
    options.depthCoefficient = k;
    RunStereogram(*depth, pattern, options, writer, observer);
    return EncodeSavedFile(writer.Take());
}

// Row `row` from the top of a saved file of `width` pixels and `height` rows,
// as the tests' plain decoder reads it.
Bytes SavedRow(const Bytes& file, std::uint32_t width, std::uint32_t height, std::uint32_t row)
{
    // The decoder belongs to the tests, so a mistake shared by the program's bitmap writer and
    // reader cannot hide itself.
    const auto plain = reference::Decode(file);
    EXPECT_TRUE(plain && plain->indexed && plain->width == width && plain->height == height)
        << "not the " << width << " x " << height << " 8-bit bitmap expected";
    // ASSERT cannot be used in a function that returns a value, so the check is made again and an
    // empty row is returned. The caller's comparison then fails instead of reading past the data.
    if (!plain || !plain->indexed || plain->width != width || plain->height != height)
        return {};
    return plain->RowCopy(row);
}

// The saved file's header, field by field; an empty one for a file too short.
reference::Header HeaderOf(const Bytes& file)
{
    const auto header = reference::ReadHeader(file);
    EXPECT_TRUE(header) << "a file of " << file.size() << " bytes has no bitmap header";
    // An all-zero header stands in when there is none, so the callers can go on comparing fields
    // without a test of their own.
    return header.value_or(reference::Header{});
}

TEST(BuildStereogram, EightByThreeOnFourByFive)
{
    std::mt19937 random(5);
    const BmpFixture source = Image(8, 3, RandomBytes(24, random), true);
    const BmpFixture background = Image(4, 5, RandomBytes(20, random), true);
    RecordingProgress observer;
    const Bytes saved = Build(source, background, 6, observer);

    // 8 + 4 = 12 bytes per row is already a multiple of 4, so the rows have no padding here.
    ASSERT_EQ(saved.size(), 1078u + 3 * 12);
    EXPECT_EQ(HeaderOf(saved).width, 12);
    EXPECT_EQ(HeaderOf(saved).height, 3);
    for (std::uint32_t row = 0; row < 3; ++row)
        EXPECT_EQ(SavedRow(saved, 12, 3, row), ExpectedRow(source, background, row, 6)) << "row " << row;
    // The maximum is the number of depth rows, with one step for each. The picture and save events
    // are missing because this run goes through RunStereogram, not CreateStereogram.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"maximum 3", "advance", "advance", "advance"}));
}

// Patterns whose colours do not sit at 54..1077 give a saved file of the
// program's own form, with their colours moved into place, black for those
// they lack, and their other header fields carried on.
TEST(BuildStereogram, SavedHeaderIsOfTheProgramsOwnForm)
{
    // A colour count of 0 stands for the full 256 at 8 bits. Longer headers push the colour table
    // further back in the file, and shorter tables bring the pixels forward.
    const struct { const char* name; std::uint32_t infoSize, clrUsed; std::int32_t height; } cases[] = {
        {"236 colours", 40, 236, 2},
        {"2 colours", 40, 2, 2},
        {"124-byte header", 124, 0, 2},
        {"108-byte header, 100 colours", 108, 100, 2},
        {"top-down", 40, 0, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All pixels have index 1, which even the table of two colours holds.
        BmpFixture background = Image(8, c.height, Bytes(16, 1));
        background.infoSize = c.infoSize;
        background.clrUsed = c.clrUsed;
        background.clrImportant = 9;
        RecordingProgress observer;
        const Bytes header = Build(Image(5, 3, Bytes(15, 0)), background, 6, observer);
        // 5 + 8 = 13 pixels take 16 bytes, for each of the 3 rows of the depth image.
        ASSERT_EQ(header.size(), 1078u + 3 * 16);

        EXPECT_EQ(header[0], 'B');
        EXPECT_EQ(header[1], 'M');
        const reference::Header fields = HeaderOf(header);
        EXPECT_EQ(fields.offBits, 1078u);
        EXPECT_EQ(fields.infoSize, 40u);
        EXPECT_EQ(fields.width, 13);
        EXPECT_EQ(fields.height, 3) << "rows are stored bottom-up";
        EXPECT_EQ(fields.planes, 1u);
        EXPECT_EQ(fields.bitCount, 8u);
        EXPECT_EQ(fields.compression, 0u);
        EXPECT_EQ(fields.xPelsPerMeter, 2835u);
        EXPECT_EQ(fields.yPelsPerMeter, 3780u);
        // The saved file states its own full table, not the count that the pattern's header gave.
        EXPECT_EQ(fields.clrUsed, 256u);
        EXPECT_EQ(fields.clrImportant, 9u);
        // The number of colours that the pattern file really holds. Entries past it have nothing
        // to be copied from and have to be black, with a fourth byte of 0 as well.
        const std::uint32_t stored = background.PaletteEntries();
        for (std::uint32_t colour = 0; colour < 256; ++colour) {
            for (int channel = 0; channel < 4; ++channel) {
                const std::uint8_t want = colour < stored ? testing::DefaultPaletteByte(colour, channel) : 0;
                ASSERT_EQ(header[54 + colour * 4 + static_cast<std::uint32_t>(channel)], want)
                    << "colour " << colour << " channel " << channel;
            }
        }
    }
}

TEST(BuildStereogram, PaddingIsZero)
{
    std::mt19937 random(6);
    const BmpFixture source = Image(9, 2, RandomBytes(18, random));
    const BmpFixture background = Image(4, 1, RandomBytes(4, random));
    RecordingProgress observer;
    const Bytes saved = Build(source, background, 6, observer);
    ASSERT_EQ(saved.size(), 1078u + 2 * 16);  // 13 pixels in a 16-byte stride
    for (std::uint32_t row = 0; row < 2; ++row) {
        // Where the row starts in the file. Its pixels take bytes 0 to 12, so 13 to 15 are the
        // padding looked at.
        const std::size_t at = 1078 + row * 16;
        EXPECT_EQ(Bytes(saved.begin() + static_cast<std::ptrdiff_t>(at + 13), saved.begin() + static_cast<std::ptrdiff_t>(at + 16)), Bytes(3, 0));
    }
}

// With no depth, an output row is the background row it used, tiled; rows of
// distinct colours show which background row served which output row.
TEST(BuildStereogram, BackgroundRowsRepeatFromTheTop)
{
    // Over five output rows, a pattern of two rows is used as 0, 1, 0, 1, 0 and one of three as 0,
    // 1, 2, 0, 1. Of nine rows just the first five are used.
    const struct { const char* name; std::int32_t backgroundHeight; bool topDown; } cases[] = {
        {"two rows repeat", 2, false},
        {"three rows, one left over", 3, false},
        {"taller than the source", 9, false},
        {"top-down", 2, true},
    };
    const std::uint32_t sourceHeight = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFixture background = Image(4, c.topDown ? -c.backgroundHeight : c.backgroundHeight, {});
        // Each row gets one colour of its own, 10 for the top one, 11 for the next. A top-down
        // file is filled in the same order, so the same colours are expected of it.
        for (std::int32_t row = 0; row < c.backgroundHeight; ++row)
            background.pixels.insert(background.pixels.end(), 4, static_cast<std::uint8_t>(10 + row));
        const BmpFixture source = Image(4, static_cast<std::int32_t>(sourceHeight), Bytes(4 * sourceHeight, 0));
        RecordingProgress observer;
        const Bytes saved = Build(source, background, 6, observer);
        for (std::uint32_t row = 0; row < sourceHeight; ++row) {
            const auto colour = static_cast<std::uint8_t>(10 + row % static_cast<std::uint32_t>(c.backgroundHeight));
            // Eight pixels, 4 of the depth image and 4 of the pattern, all in the one colour of
            // the pattern row.
            EXPECT_EQ(SavedRow(saved, 8, sourceHeight, row), Bytes(8, colour)) << "row " << row;
        }
    }
}

TEST(BuildStereogram, ResultIsAsWideAsBothAndAsTallAsTheSource)
{
    const BmpFixture source = Image(200, 50, Bytes(200 * 50, 0));
    const BmpFixture background = Image(100, 50, Bytes(100 * 50, 1));
    RecordingProgress observer;
    const Bytes saved = Build(source, background, 6, observer);
    EXPECT_EQ(HeaderOf(saved).width, 300);
    EXPECT_EQ(HeaderOf(saved).height, 50);
    // 200 + 100 = 300 pixels, so the width is the sum of both, while the 50 rows come from the
    // depth image.
    EXPECT_EQ(saved.size(), 1078 + 50 * reference::StrideOf(300));
}

// A depth image of width 0 holds no bytes: the rows are the pattern's alone.
// Of 4 bits, it is held as 8-bit indices by the window.
TEST(BuildStereogram, SourceOfWidthZeroGivesThePatternAlone)
{
    // The height is still 3, so three rows have to come out even though the depth image has no
    // pixel to give them.
    BmpFixture source = Image(0, 3, {});
    source.bitCount = 4;
    const BmpFixture background = Image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    RecordingProgress observer;
    const Bytes saved = Build(source, background, 6, observer);
    // 0 + 4 pixels wide, so each output row is exactly one pattern row: 0, 1, then 0 again.
    for (std::uint32_t row = 0; row < 3; ++row)
        EXPECT_EQ(SavedRow(saved, 4, 3, row), Row(background, row % 2)) << "row " << row;
    // Its rows fill a buffer of no bytes, which need not be anywhere.
    const auto depth = OpenDepthImage(std::make_unique<MemorySource>("source.bmp", source.Build()));
    // An empty vector may give a null pointer. The call passes if it returns without an error,
    // having no byte to write.
    Bytes none;
    depth->ReadRows(0, 3, none.data(), 0);
}

TEST(BuildStereogram, BackgroundOfWidthZeroIsADivisionByZero)
{
    // The error comes before the run announces its number of rows, so the observer must have heard
    // nothing at all.
    const BmpFixture source = Image(4, 2, Bytes(8, 0));
    const BmpFixture background = Image(0, 3, {});
    RecordingProgress observer;
    EXPECT_EQ(testing::MessageOf([&] { Build(source, background, 6, observer); }), "Division by zero");
    EXPECT_TRUE(observer.events.empty()) << "the gauge was touched";
}

// These tests go through CreateStereogram, which takes paths, so the pictures are first written to
// real files in a folder of the test's own.
class CreateStereogramTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const BmpFixture& fixture) { return folder_.Write(name, fixture.Build()); }
    TempDir folder_;
};

TEST_F(CreateStereogramTest, HandsOverThePictureInTheBackgroundsColours)
{
    std::mt19937 random(7);
    const BmpFixture source = Image(37, 23, RandomBytes(37 * 23, random));
    // Values up to 235 stay within the 236 colours set on the next line, so no pixel refers to a
    // missing one.
    BmpFixture background = Image(16, 7, RandomBytes(16 * 7, random, 235));
    background.clrUsed = 236;  // a short colour table, as many tools write
    RecordingProgress observer;
    // The last value is the depth coefficient, the same 9 that is given to ExpectedRow below.
    CreateStereogram({Write("depth.bmp", source), Write("pattern.bmp", background), 9}, observer);

    // The picture is handed over after the last of the 23 rows. Then the gauge is reset and the
    // time shown, and saving is enabled last, when there is a picture to save.
    std::vector<std::string> expected = {"maximum 23"};
    expected.insert(expected.end(), 23, "advance");
    expected.insert(expected.end(), {"picture", "reset", "time", "save"});
    EXPECT_EQ(observer.events, expected);

    const Picture& picture = observer.picture;
    // 37 + 16 pixels wide, and as high as the depth image. Later rows repeat the 7 pattern rows:
    // row 22 uses pattern row 1.
    ASSERT_EQ(picture.width(), 53u);
    ASSERT_EQ(picture.height(), 23u);
    for (std::uint32_t row = 0; row < 23; ++row)
        EXPECT_EQ(Bytes(picture.Row(row), picture.Row(row) + 53), ExpectedRow(source, background, row, 9))
            << "row " << row;
    // The colours come from the pattern file. The 20 entries that its short table lacks have to be
    // zero.
    for (std::uint32_t colour = 0; colour < 256; ++colour)
        for (int channel = 0; channel < 4; ++channel)
            ASSERT_EQ(picture.palette()[colour * 4 + static_cast<std::uint32_t>(channel)],
                      colour < 236 ? testing::DefaultPaletteByte(colour, channel) : 0)
                << "colour " << colour;
}

TEST_F(CreateStereogramTest, FailuresReachTheObserverOnlyAfterBothFilesAreGood)
{
    // Good in itself, so a case that pairs it with a bad file can fail through that other file
    // alone.
    const BmpFixture good = Image(4, 2, Bytes(8, 0));
    const std::string goodPath = Write("good.bmp", good);
    const std::string textPath = folder_.Write("notes.bmp", Bytes{'n', 'o', 't', 'e', 's'});
    const std::string notAPicture =
        textPath + ": not a picture this program can read: it does not start with \"BM\" and is no PNG or JPEG file either";
    const std::string zeroWide = Write("zero.bmp", Image(0, 2, {}));
    const std::string missing = folder_.File("missing.bmp");
    const std::string other = folder_.File("other-missing.bmp");

    // The cases with two bad files settle the order: the source is opened and checked for being a
    // picture before the background is looked at. So its error is the one reported, even when the
    // background does not exist.
    const struct { const char* name; std::string source, background, message; } cases[] = {
        {"missing source", missing, goodPath, "Cannot open file " + missing},
        {"missing source before missing background", missing, other, "Cannot open file " + missing},
        {"missing background", goodPath, missing, "Cannot open file " + missing},
        {"folder as source", folder_.path().string(), goodPath, "Cannot open file " + folder_.path().string()},
        {"bad source before missing background", textPath, missing, notAPicture},
        {"bad background", goodPath, textPath, notAPicture},
        {"background of width 0", goodPath, zeroWide, "Division by zero"},
    };
    for (const auto& c : cases) {
        RecordingProgress observer;
        EXPECT_EQ(testing::MessageOf([&] { CreateStereogram({c.source, c.background, 6}, observer); }), c.message)
            << c.name;
        // The window must not have to undo anything after a failure, so not even the gauge may
        // have been set up.
        EXPECT_TRUE(observer.events.empty()) << c.name;
    }
}

// The window's run stops when its observer throws from the gauge, as it may
// when the window goes, also on a picture large enough for the run to take
// threads: the error comes out, the window hears of no picture, and the next
// run builds the whole picture again.
TEST_F(CreateStereogramTest, AGaugeThatThrowsStopsTheRun)
{
    // Counts the rows and throws on a chosen one. The four calls that belong to a finished picture
    // just leave a mark, since none of them may come after the error.
    class StoppingObserver final : public RunObserver {
    public:
        explicit StoppingObserver(std::uint64_t stopAt) : stopAt_(stopAt) {}
        void SetProgressMaximum(std::uint32_t) override {}
        void AdvanceProgress() override
        {
            // The count goes up before the comparison, so a stop at 1 throws on the very first
            // row, and the count ends equal to the row that threw.
            if (++advances == stopAt_)
                throw Error("Stopped");
        }
        void ShowPicture(Picture) override { heard = true; }
        void ResetProgress() override { heard = true; }
        void ShowBuildTime(std::chrono::milliseconds) override { heard = true; }
        void EnableSave() override { heard = true; }
        std::uint64_t advances = 0;
        bool heard = false;

    private:
        std::uint64_t stopAt_;
    };
    std::mt19937 random(10);
    // 2176 x 2048 out: over four million pixels, built on the free cores.
    const std::string source = Write("large.bmp", Image(2048, 2048, RandomBytes(2048 * 2048, random)));
    const std::string background = Write("b.bmp", Image(128, 128, RandomBytes(128 * 128, random)));
    // The first row, one in the middle, and the last one. Even with all 2048 rows reported, an
    // error from the final step has to keep the picture back.
    for (const std::uint64_t stopAt : {1u, 1000u, 2048u}) {
        StoppingObserver observer(stopAt);
        EXPECT_EQ(testing::MessageOf([&] { CreateStereogram({source, background, 6}, observer); }), "Stopped")
            << "stopped at row " << stopAt;
        // An equal count shows that no other thread reported a further row once the observer had
        // thrown.
        EXPECT_EQ(observer.advances, stopAt);
        EXPECT_FALSE(observer.heard) << "stopped at row " << stopAt << ": the window heard of a picture";
    }
    // A run with an ordinary observer on the same files, to show that the stopped runs left
    // nothing behind that holds up or shortens the next one.
    RecordingProgress whole;
    CreateStereogram({source, background, 6}, whole);
    EXPECT_EQ(whole.advances, 2048u);
    EXPECT_EQ(whole.picture.width(), 2176u);
    EXPECT_EQ(whole.picture.height(), 2048u);
}

TEST_F(CreateStereogramTest, SameInputsGiveTheSamePicture)
{
    std::mt19937 random(8);
    const std::string source = Write("s.bmp", Image(64, 16, RandomBytes(64 * 16, random)));
    const std::string background = Write("b.bmp", Image(24, 5, RandomBytes(24 * 5, random)));
    // Each run has its own observer, so the second picture cannot be the first one seen again. The
    // encoded files are compared, which covers size, colours and pixels.
    RecordingProgress first, second;
    CreateStereogram({source, background, 6}, first);
    CreateStereogram({source, background, 6}, second);
    EXPECT_EQ(EncodeSavedFile(first.picture), EncodeSavedFile(second.picture));
}

// 16-bit colour PNGs, as depth images and as patterns, give the window the
// pictures their 8-bit roundings give: it builds with whole-pixel shifts and
// 8-bit colours, as it did when the reader rounded such files.
TEST_F(CreateStereogramTest, SixteenBitColoursGiveThePicturesOfTheirEightBitRoundings)
{
    std::mt19937 random(9);
    const std::string depth = Write("depth.bmp", Image(96, 40, RandomBytes(96 * 40, random)));
    const std::string pattern = Write("pattern.bmp", Image(24, 7, RandomBytes(24 * 7, random)));
    // Gives the pixel format along with the file, so two runs are equal only if both agree.
    const auto saved = [](const std::string& source, const std::string& background) {
        RecordingProgress observer;
        CreateStereogram({source, background, 7}, observer);
        return std::make_pair(observer.picture.format(), EncodeSavedFile(observer.picture));
    };
    for (const auto& kind : testing::kManyChannelColours) {
        SCOPED_TRACE(kind.name);
        // The wide file and its rounded copy come from one fixture and differ just in depth per
        // channel. Both go through the same run, so a difference in the results has to come from
        // how the 16-bit values were read.
        const PngFixture wide = testing::EverySixteenBitValue(kind.colour);
        const std::string wide16 = folder_.Write("wide16.png", wide.Build());
        const std::string wide8 = folder_.Write("wide8.png", testing::RoundedToEightBits(wide).Build());
        const auto asDepth = saved(wide16, pattern);
        // The pattern decides the format of the result. A colour image used for depth still gives
        // an indexed picture, because the pattern here is an indexed bitmap.
        EXPECT_EQ(asDepth.first, PixelFormat::Indexed8);
        EXPECT_EQ(asDepth, saved(wide8, pattern));
        const auto asPattern = saved(depth, wide16);
        // With the files' parts exchanged, the colour image is the pattern and the result takes
        // three bytes per pixel, 8 bits for each channel.
        EXPECT_EQ(asPattern.first, PixelFormat::Rgb24);
        EXPECT_EQ(asPattern, saved(depth, wide8));
    }
}

}  // namespace
}  // namespace quovist
