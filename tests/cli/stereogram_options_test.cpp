// quovist-cli's picture options end to end: crossed eyes, guide marks,
// random dots, batches into a folder or an animated GIF.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "gif_decode.h"
#include "image_fixture.h"
#include "formats/image.h"
#include "run/guides.h"
#include "io/input_file.h"
#include "process.h"
#include "reference_bitmap.h"
#include "run/random_dots.h"
#include "sanitized.h"

namespace quovist {
namespace {

namespace fs = std::filesystem;
using testing::BmpFixture;
using testing::Bytes;
using testing::DecodeGif;
using testing::DecodedGif;
using testing::ProcessResult;
using testing::ReadBytes;
using testing::TempDir;

// Runs quovist-cli as a child process over small generated depth images and the example files, and
// judges it by exit status, printed text and the files it leaves. Many expectations come from a
// second run rather than a stored picture: a crossed, guided, batched or animated frame must match
// the simpler run it is equivalent to. The fixture writes depth files into a temporary folder,
// Built runs the tool and returns the output's bytes, and ReadBitmap, PictureRows or DecodeGif
// turn those into rows or frames. Operand order matters: a single run takes source, pattern,
// output; a batch takes its pattern first, then the sources; random dots leave the pattern operand
// out.
const std::string kExamples = QUOVIST_EXAMPLES_DIR;
const std::string kBackground = kExamples + "/Bcgrnd.bmp";  // 128 x 128, 8-bit

// Runs the tool with default process settings and hands back status and output unchecked, so that
// tests of failing runs can use it too. Tests that redirect input, limit the file size or send
// signals go to the testing helpers directly.
ProcessResult Cli(const std::vector<std::string>& arguments)
{
    return testing::RunCli(arguments);
}

// An 8-bit bitmap as the tool writes it (1078-byte header, rows right after
// it), read back by the tests' plain decoder: its size and its rows from the
// top.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Palette palette{};
    std::vector<Bytes> rows;
};

// Decodes a file and checks its layout on the way. The checks don't stop the test: a file that
// can't be decoded gives a Bitmap of size 0 with no rows, so a caller must assert the size before
// it indexes into rows.
Bitmap ReadBitmap(const Bytes& file)
{
    Bitmap bitmap;
    const auto header = reference::ReadHeader(file);
    const auto plain = reference::Decode(file);
    EXPECT_TRUE(header && plain) << "not a bitmap the plain decoder reads";
    if (!header || !plain)
        return bitmap;
    EXPECT_EQ(header->bitCount, 8);
    // 1078 is 14 bytes of file header, 40 of info header and a full palette of 256 entries at 4
    // bytes each. The offset is the same however few colours the picture uses.
    EXPECT_EQ(header->offBits, 1078u);
    // The size must come out exactly, with the stride rather than the width counted for each row,
    // so trailing bytes or a short last row fail here.
    EXPECT_EQ(file.size(), 1078 + reference::StrideOf(plain->width) * plain->height);
    bitmap.width = plain->width;
    bitmap.height = plain->height;
    bitmap.palette = plain->palette;
    for (std::uint32_t row = 0; row < bitmap.height; ++row)
        bitmap.rows.push_back(plain->RowCopy(row));
    return bitmap;
}

class StereogramOptionsTest : public ::testing::Test {
protected:
    // An 8-bit depth bitmap: its indices are the depths.
    std::string Depth(const std::string& name, const Bytes& pixels, std::int32_t width)
    {
        // The height follows from the pixel count, so the count must be a multiple of the width:
        // 90 * 14 = 1260 pixels at width 90 give 14 rows, while a remainder would be dropped by
        // the integer division.
        BmpFixture fixture;
        fixture.width = width;
        fixture.height = static_cast<std::int32_t>(pixels.size()) / width;
        fixture.pixels = pixels;
        return folder_.Write(name, fixture.Build());
    }
    std::string RandomDepth(const std::string& name, std::int32_t width, std::int32_t height)
    {
        // Draws from the fixture's generator, so successive calls in one test give different
        // pictures, and adding a call changes the pictures of the calls after it.
        Bytes pixels(static_cast<std::size_t>(width * height));
        for (auto& pixel : pixels)
            pixel = static_cast<std::uint8_t>(random_() % 256);
        return Depth(name, pixels, width);
    }
    // Runs the tool and gives the file it wrote.
    Bytes Built(std::vector<std::string> arguments, const std::string& output)
    {
        // The output goes last because it is the final operand of a single run; callers pass
        // everything before it.
        arguments.push_back(output);
        const ProcessResult run = Cli(arguments);
        // A failed run is recorded but does not end the test. Where no file exists the result is
        // empty, and two empty results would compare equal, which is why callers assert that a
        // result isn't empty before they rely on an equality.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return fs::exists(output) ? ReadBytes(output) : Bytes{};
    }
    std::string Out(const std::string& name) { return folder_.File(name); }

    TempDir folder_;
    // A fixed seed makes the depth images the same on every run. GoogleTest builds a new fixture
    // for each test, so the sequence starts again for each and does not depend on which tests ran
    // before.
    std::mt19937 random_{3};
};

// Crossed eyes swap near and far, so the option must give the same bytes as a plain run over a
// depth image with every index d replaced by 255 - d. This is checked over a background file and
// over random dots.
TEST_F(StereogramOptionsTest, CrossEyedEqualsTheRunOverTheInvertedDepthImage)
{
    Bytes pixels(90 * 14);
    for (auto& pixel : pixels)
        pixel = static_cast<std::uint8_t>(random_() % 256);
    Bytes inverted = pixels;
    for (auto& pixel : inverted)
        pixel = static_cast<std::uint8_t>(255 - pixel);
    const std::string depth = Depth("depth.bmp", pixels, 90);
    const std::string invertedDepth = Depth("inverted.bmp", inverted, 90);
    const struct { const char* name; std::vector<std::string> pattern; } cases[] = {
        {"background", {kBackground}},
        {"random dots", {"--random-dots=5", "--colours=5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dots case is told by its two options; the background case holds a single operand. A
        // new case has to keep to these sizes or change this test.
        const bool dots = c.pattern.size() == 2;
        const auto args = [&](std::vector<std::string> first, const std::string& source) {
            // Options go before the source. For dots both pattern entries are inserted here; for a
            // background the range is shortened by one to nothing, since that file must follow the
            // source and is added below.
            first.insert(first.end(), c.pattern.begin(), c.pattern.end() - (dots ? 0 : 1));
            first.push_back(source);
            if (!dots)
                first.push_back(kBackground);
            return first;
        };
        const Bytes crossed = Built(args({"--cross-eyed", "--depth=8"}, depth), Out("crossed.bmp"));
        const Bytes expected = Built(args({"--depth=8"}, invertedDepth), Out("inverted-run.bmp"));
        const Bytes parallel = Built(args({"--depth=8"}, depth), Out("parallel.bmp"));
        ASSERT_FALSE(crossed.empty());
        EXPECT_EQ(crossed, expected);
        // The parallel picture must differ. Otherwise the equality above could also hold for a
        // depth image whose inversion makes no difference to the result.
        EXPECT_NE(crossed, parallel);
    }
}

// Builds the same picture with and without --guides and compares them row by row, then checks the
// strip's pixels against the layout that LayOutGuides, the program's own function, computes for
// that width and a 128-pixel pattern.
TEST_F(StereogramOptionsTest, GuidesPutAStripAboveAnUnchangedPicture)
{
    const std::string source = kExamples + "/Ishod.bmp";
    for (const bool dots : {false, true}) {
        SCOPED_TRACE(dots ? "random dots" : "background");
        // Both forms give a 128-pixel pattern, one from the default dot width and one from the
        // 128-pixel background, so a single layout serves both.
        std::vector<std::string> pattern = dots ? std::vector<std::string>{"--random-dots=11", source}
                                                : std::vector<std::string>{source, kBackground};
        const Bitmap plain = ReadBitmap(Built(pattern, Out("plain.bmp")));
        pattern.insert(pattern.begin(), "--guides");
        const Bitmap guided = ReadBitmap(Built(pattern, Out("guided.bmp")));

        const GuideLayout layout = LayOutGuides(plain.width, 128);
        // These sizes are asserted, not just expected, because the loops below index rows and
        // columns by them.
        ASSERT_EQ(plain.width, 768u);
        ASSERT_EQ(guided.width, plain.width);
        ASSERT_EQ(guided.height, plain.height + layout.height);
        EXPECT_EQ(guided.palette, plain.palette);
        // The strip takes the first layout.height rows, so picture row r is found at layout.height
        // + r.
        for (std::uint32_t row = 0; row < plain.height; ++row)
            ASSERT_EQ(guided.rows[layout.height + row], plain.rows[row]) << "picture row " << row;

        // The strip: a ground of one colour and marks of another, centred
        // one pattern width apart; both colours are in the picture.
        const std::uint8_t ground = guided.rows[0][0];
        // The corner pixel gives the ground colour and the left mark's first row its mark colour.
        // The next checks sample the right mark's last row and the point halfway between the two
        // centres.
        const std::uint8_t mark = guided.rows[layout.markTop][layout.leftCentre];
        EXPECT_NE(ground, mark);
        EXPECT_EQ(guided.rows[layout.markTop + layout.markSize - 1][layout.rightCentre], mark);
        EXPECT_EQ(guided.rows[layout.markTop][(layout.leftCentre + layout.rightCentre) / 2], ground);
        std::uint32_t markPixels = 0;
        for (std::uint32_t row = 0; row < layout.height; ++row)
            for (const std::uint8_t pixel : guided.rows[row]) {
                ASSERT_TRUE(pixel == ground || pixel == mark);
                markPixels += pixel == mark;
            }
        // Two full squares of markSize by markSize. Together with the two-colour check in the
        // loop, the count catches marks that are clipped, enlarged or accompanied by stray pixels.
        EXPECT_EQ(markPixels, 2 * layout.markSize * layout.markSize);
        // Searches the plain picture for a colour index. The guides have to use colours the
        // picture already shows, so that the strip adds none of its own.
        const auto inPicture = [&](std::uint8_t index) {
            for (const Bytes& row : plain.rows)
                if (std::find(row.begin(), row.end(), index) != row.end())
                    return true;
            return false;
        };
        EXPECT_TRUE(inPicture(ground));
        EXPECT_TRUE(inPicture(mark));
    }
}

// The rows of any picture the tool can read, top-down.
std::vector<Bytes> PictureRows(const std::string& path)
{
    // The rows hold pixel bytes in the file's own format, and the palette is not returned, so
    // comparing two results compares indices or samples rather than the colours that indices stand
    // for.
    const auto reader = OpenImage(OpenInputFile(path));
    const ImageInfo& info = reader->info();
    const std::size_t rowBytes = std::size_t{info.width} * BytesPerPixel(info.format);
    Bytes pixels(rowBytes * info.height);
    reader->ReadRows(0, info.height, pixels.data(), static_cast<std::ptrdiff_t>(rowBytes));
    std::vector<Bytes> rows;
    for (std::uint32_t row = 0; row < info.height; ++row)
        rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes),
                          pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * rowBytes));
    return rows;
}

// The PNG counterpart of the guide test, read through the tool's own reader because ReadBitmap
// takes only 8-bit bitmaps.
TEST_F(StereogramOptionsTest, GuidesInAPngLeaveThePictureUnchanged)
{
    const std::string source = RandomDepth("depth.bmp", 300, 40);
    Built({"--format=png", "--random-dots=4", "--colours=16", source}, Out("plain.png"));
    Built({"--format=png", "--random-dots=4", "--colours=16", "--guides", source}, Out("guided.png"));
    const std::vector<Bytes> plain = PictureRows(Out("plain.png"));
    const std::vector<Bytes> guided = PictureRows(Out("guided.png"));
    // 428 is the picture's width: 300 columns of depth plus a 128-column pattern.
    const std::uint32_t strip = LayOutGuides(428, 128).height;
    ASSERT_EQ(plain.size(), 40u);
    ASSERT_EQ(guided.size(), 40u + strip);
    // The strip's rows come first, so the plain picture is compared from row `strip` on. The
    // height check above keeps this range inside the guided picture.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), guided.begin() + strip));
}

// A seed must fix the output completely: 42 twice gives equal bytes and 43 gives others. A run
// without a seed has to report the one it chose, so that its picture can be made again.
TEST_F(StereogramOptionsTest, SameSeedSameBytesAnotherSeedOtherBytes)
{
    const std::string source = RandomDepth("depth.bmp", 70, 20);
    const Bytes first = Built({"--random-dots=42", source}, Out("a.bmp"));
    const Bytes again = Built({"--random-dots=42", source}, Out("b.bmp"));
    const Bytes other = Built({"--random-dots=43", source}, Out("c.bmp"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);

    // The dots of the picture come from that seed's pattern: 128 columns, as
    // many rows as the depth image, black and white.
    const Bitmap picture = ReadBitmap(first);
    // The picture is one pattern width wider than the depth image: 70 + 128 = 198. No colour count
    // is given, and the palette expected is the one for 2 colours.
    EXPECT_EQ(picture.width, 70u + 128);
    EXPECT_EQ(picture.palette, RandomDotPalette(2));

    // Without a seed, a fresh one, told on standard error, that makes the
    // picture again.
    const ProcessResult fresh = Cli({"--random-dots", source, Out("fresh.bmp")});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    std::smatch seed;
    // The digits are captured as text and passed straight back as --random-dots=SEED, so a large
    // seed isn't narrowed by a conversion here.
    ASSERT_TRUE(std::regex_search(fresh.err, seed, std::regex(R"(^seed (\d+)\n)"))) << fresh.err;
    EXPECT_EQ(Built({"--random-dots=" + seed[1].str(), source}, Out("again.bmp")), ReadBytes(Out("fresh.bmp")));
    const ProcessResult seeded = Cli({"--random-dots=1", source, Out("seeded.bmp")});
    // With a seed given there is nothing to report, and standard error stays empty.
    EXPECT_EQ(seeded.err, "");
}

// Checks the dot options at their edges: the full 256 colours, a pattern wider than the default,
// and the narrowest pattern allowed at two depth coefficients.
TEST_F(StereogramOptionsTest, RandomDotColoursAndWidth)
{
    const std::string source = RandomDepth("depth.bmp", 50, 30);
    const Bitmap picture =
        ReadBitmap(Built({"--random-dots=8", "--colours=256", "--pattern-width=300", source}, Out("wide.bmp")));
    // 50 columns of depth plus the 300 of the requested pattern.
    EXPECT_EQ(picture.width, 350u);
    EXPECT_EQ(picture.height, 30u);
    EXPECT_EQ(picture.palette, RandomDotPalette(256));
    // The narrowest pattern: one column more than the largest shift.
    EXPECT_FALSE(Built({"--random-dots=8", "--pattern-width=43", source}, Out("narrow.bmp")).empty());
    // The largest shift is 255 divided by the depth coefficient, rounded down: 255 / 6 = 42 by
    // default, so 43 columns are enough, and 255 / 16 = 15, so 16 are enough. One column less is a
    // usage error.
    EXPECT_FALSE(Built({"--random-dots=8", "--depth=16", "--pattern-width=16", source}, Out("k16.bmp")).empty());
}

// Each case must end with status 2, a message that starts with the program's name and contains the
// given fragment, the usage text, and nothing on standard output. Status 2 is for command lines; a
// file that fails to read gives 1.
TEST_F(StereogramOptionsTest, WrongCommandLinesGetUsageAndExit2)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string output = Out("never.bmp");
    const std::string folder = Out("never");
    // `problem` is a fragment of the message. The numbers at the boundaries are chosen to be just
    // out of range: 42 equals the largest shift 255 / 6, 25 equals 255 / 10, and
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds.
    const struct { const char* name; std::vector<std::string> arguments; const char* problem; } cases[] = {
        {"pattern as narrow as the shift", {"--random-dots=1", "--pattern-width=42", source, output},
         "must exceed the largest shift, 42 pixels at depth coefficient 6; 42 is too narrow"},
        {"pattern narrow at K 10", {"--depth=10", "--random-dots", "--pattern-width=25", source, output},
         "25 pixels at depth coefficient 10"},
        {"pattern width 0", {"--random-dots", "--pattern-width=0", source, output}, "not '0'"},
        {"one colour", {"--random-dots", "--colours=1", source, output}, "from 2 to 256, not '1'"},
        {"257 colours", {"--random-dots", "--colors=257", source, output}, "from 2 to 256, not '257'"},
        {"seed not a number", {"--random-dots=x1", source, output}, "the seed must be a whole number"},
        {"seed past 64 bits", {"--random-dots=18446744073709551616", source, output}, "not '18446744073709551616'"},
        {"width without dots", {"--pattern-width=64", source, kBackground, output}, "--pattern-width needs --random-dots"},
        {"colours without dots", {"--colours=4", source, kBackground, output}, "--colours needs --random-dots"},
        {"fresh dots without a batch", {"--random-dots", "--fresh-dots", source, output}, "--fresh-dots needs --batch"},
        {"fps without a batch", {"--fps=10", source, kBackground, output}, "--fps needs --batch with a GIF"},
        {"fps for a folder", {"--batch", folder, "--fps=10", kBackground, source}, "--fps needs --batch with a GIF"},
        {"fps 0", {"--batch=a.gif", "--fps=0", kBackground, source}, "from 1 to 100, not '0'"},
        {"random dots and a background", {"--random-dots", source, kBackground, output}, "too many operands, starting at '"},
        {"random dots without output", {"--random-dots", source}, "missing OUTPUT"},
        {"batch without source", {"--batch", folder, kBackground}, "missing SOURCE"},
        {"batch of dots without source", {"--batch", folder, "--random-dots"}, "missing SOURCE"},
        {"batch from standard input", {"-b", folder, kBackground, "-"}, "'-' (standard input) cannot be one"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.err.rfind("quovist-cli: ", 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("Usage: quovist-cli"), std::string::npos) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
    }
    // The cases share these two paths, so one look after the loop shows that none of them created
    // the output or the batch folder.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder));
}

// Looks for the option spellings and the viewing section in the help text, without fixing its
// wording or layout.
TEST_F(StereogramOptionsTest, HelpNamesTheNewOptions)
{
    const ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--random-dots[=SEED]", "--pattern-width=N", "--colours=N", "--cross-eyed", "--guides",
                             "--batch=OUTDIR", "--jobs=N", "--fresh-dots", "--fps=N", "Viewing:"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A batch into a folder must write, for each source, the bytes a single run with the same options
// writes. The batch runs two jobs, so the comparison also covers frames built side by side.
TEST_F(StereogramOptionsTest, BatchFramesEqualSingleRuns)
{
    // Widths and heights differ on purpose: a folder of separate files may mix sizes, which a GIF
    // may not.
    const std::vector<std::string> sources = {RandomDepth("a.bmp", 60, 10), RandomDepth("b.bmp", 75, 12),
                                              RandomDepth("c.bmp", 60, 7)};
    const struct { const char* name; std::vector<std::string> options; bool dots; } cases[] = {
        {"background", {"--depth=9"}, false},
        {"random dots with guides", {"--random-dots=9", "--guides", "--colours=6"}, true},
        {"crossed eyes", {"--cross-eyed"}, false},
        {"PNG files", {"--format=png", "--guides"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder's name has a space in it, and its path is later used as part of a regular
        // expression, so case names should hold no characters with a special meaning there.
        const std::string folder = Out(std::string("out ") + c.name);
        std::vector<std::string> batch = c.options;
        batch.insert(batch.end(), {"--batch", folder, "--jobs=2"});
        // In a batch the pattern comes before the sources, whereas the single runs below put it
        // after the source.
        if (!c.dots)
            batch.push_back(kBackground);
        batch.insert(batch.end(), sources.begin(), sources.end());
        const ProcessResult run = Cli(batch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(folder + R"(: 3 of 3 frames built in \d+\.\d{3} s\n)"))) << run.out;
        for (const std::string& source : sources) {
            std::vector<std::string> single = c.options;
            single.push_back(source);
            if (!c.dots)
                single.push_back(kBackground);
            // A batch names its files after the source's stem with the format's extension: a.bmp
            // becomes a.png under --format=png. The single run gets the same extension, so both
            // write the same format.
            const bool png = std::find(c.options.begin(), c.options.end(), "--format=png") != c.options.end();
            const std::string name = fs::path(source).stem().string() + (png ? ".png" : ".bmp");
            EXPECT_EQ(ReadBytes(folder + "/" + name), Built(single, Out("single-" + name))) << name;
        }
    }
}

// A pattern piped in on standard input: the batch looks whether it is a
// video before it loads it, and both read the one stream.
TEST_F(StereogramOptionsTest, BatchPatternFromAPipe)
{
    const std::string source = RandomDepth("a.bmp", 60, 10);
    const std::string fifo = Out("pattern");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The feeder has to start before the tool, because RunCli returns only when the tool has
    // ended. Opening a FIFO for writing waits for a reader, so dd holds until the tool's input is
    // opened.
    const testing::Process feeder({"/bin/dd", "if=" + kBackground, "of=" + fifo, "status=none"});
    testing::ProcessOptions fromPipe;
    fromPipe.input = fifo;
    const std::string folder = Out("out");
    // `-` stands where the pattern goes. A pipe can't be rewound, so bytes read while looking for
    // a video must still reach the image reader; the comparison with a run over the file itself
    // shows whether they do.
    const ProcessResult run = testing::RunCli({"--batch", folder, "-", source}, fromPipe);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(folder + "/a.bmp"), Built({source, kBackground}, Out("single.bmp")));
}

// A frame that fails must not stop the rest: of four sources, one is malformed and one does not
// exist, the other two are still built, and the exit status is 1.
TEST_F(StereogramOptionsTest, FailingFramesLeaveNoFileAndExit1)
{
    const std::string a = RandomDepth("a.bmp", 60, 10);
    // The two signature letters of a bitmap and three more bytes, far short of a header, so the
    // file exists but can't be decoded.
    const std::string broken = folder_.Write("broken.bmp", Bytes{'B', 'M', 1, 2, 3});
    const std::string c = RandomDepth("c.bmp", 60, 10);
    const std::string missing = Out("missing.bmp");
    const std::string folder = Out("out");
    // The broken source stands before a good one, so c.bmp shows that the batch went on after the
    // failure.
    const ProcessResult run = Cli({"--batch", folder, kBackground, a, broken, c, missing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("quovist-cli: " + broken), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(": 2 of 4 frames built"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(folder + "/a.bmp"));
    EXPECT_TRUE(fs::exists(folder + "/c.bmp"));
    EXPECT_FALSE(fs::exists(folder + "/broken.bmp"));
    EXPECT_FALSE(fs::exists(folder + "/missing.bmp"));
    // Nothing else in the folder: no temporary files left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    // A background that cannot be read stops the batch before any frame.
    const ProcessResult noBackground = Cli({"--batch", Out("none"), Out("nothing.bmp"), a});
    EXPECT_EQ(noBackground.exitCode, 1);
    EXPECT_NE(noBackground.err.find("nothing.bmp"), std::string::npos) << noBackground.err;
    EXPECT_FALSE(fs::exists(Out("none") + "/a.bmp"));
}

// Decodes the GIF and compares its frames with single runs, once with the same dots throughout and
// once with --fresh-dots.
TEST_F(StereogramOptionsTest, GifHasOneFramePerDepthImageInOrder)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(RandomDepth("f" + std::to_string(i) + ".bmp", 64, 16));
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh dots" : "steady dots");
        const std::string gif = Out(fresh ? "fresh.gif" : "steady.gif");
        std::vector<std::string> arguments = {"--batch=" + gif, "--fps=10", "--random-dots=20", "--colours=3"};
        if (fresh)
            arguments.push_back("--fresh-dots");
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        const ProcessResult run = Cli(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const DecodedGif decoded = DecodeGif(ReadBytes(gif));
        EXPECT_EQ(decoded.width, 64 + 128);
        EXPECT_EQ(decoded.height, 16);
        ASSERT_EQ(decoded.frames.size(), 4u);
        // GIF delays are in hundredths of a second, so 10 frames a second give 100 / 10 = 10 for
        // each of the four frames.
        EXPECT_EQ(decoded.delays, std::vector<int>(4, 10));
        // In a GIF's loop extension a count of 0 means repeat without end.
        EXPECT_EQ(decoded.loops, 0);
        // Frame i is the single run of depth image i, over seed 20 or, fresh, 20 + i.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Fresh dots take seeds 20, 21, 22 and 23 for the four frames, by their position in
            // the argument list; steady dots take 20 for all.
            const std::string seed = std::to_string(fresh ? 20 + i : 20);
            const Bitmap single = ReadBitmap(Built({"--random-dots=" + seed, "--colours=3", sources[i]}, Out("single.bmp")));
            Bytes indices;
            for (const Bytes& row : single.rows)
                indices.insert(indices.end(), row.begin(), row.end());
            // Palette indices are compared, top row first, so the GIF has to number its colours as
            // the bitmap does.
            EXPECT_EQ(decoded.frames[i], indices) << "frame " << i;
        }
    }
}

// The first frame sets the GIF's size: 64 + 128 = 192 columns. The 65-column source makes 193 and
// is reported and left out, while the third source fits and is still added, giving two frames and
// exit status 1.
TEST_F(StereogramOptionsTest, GifNeedsFramesOfOneSize)
{
    const std::string a = RandomDepth("a.bmp", 64, 16);
    const std::string wide = RandomDepth("wide.bmp", 65, 16);
    const std::string gif = Out("movie.gif");
    const ProcessResult run = Cli({"--batch", gif, kBackground, a, wide, a});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(wide + ": a frame of 193 x 16, unlike the first one (192 x 16)"), std::string::npos) << run.err;
    EXPECT_EQ(DecodeGif(ReadBytes(gif)).frames.size(), 2u);
}

// A GIF batch writes its file as the frames come. A disk that fills or a
// signal while it runs stops it on any number of jobs: the full disk named,
// no thread left to hold up the exit, nothing left beside an older GIF, and
// that one whole.
TEST_F(StereogramOptionsTest, GifStoppedByAFullDiskOrASignalLeavesNothingBehind)
{
    const std::string depth = RandomDepth("depth.bmp", 600, 400);
    const std::string output = Out("out");
    fs::create_directory(output);
    const std::string gif = output + "/movie.gif";
    // Builds the whole command line with the program's path first, as RunProcess and Process need
    // it. One depth image is named 300 times, which makes a long run from a single small input.
    const auto arguments = [&](unsigned jobs) {
        std::vector<std::string> all{testing::CliPath().string(), "--batch=" + gif, "--random-dots=4", "--colours=16",
                                     "--jobs=" + std::to_string(jobs)};
        all.insert(all.end(), 300, depth);
        return all;
    };
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs, disk full");
        testing::ProcessOptions options;
        // A limit of 2 MiB on file size stands in for a full disk. By the figures of the memory
        // test below, 36 MB for 200 frames or about 180 KB each, it is reached after some 11 of
        // the 300 frames.
        options.fileSizeBytes = 2 << 20;  // a few frames in
        const ProcessResult run = testing::RunProcess(arguments(jobs), options);
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        EXPECT_NE(run.err.find(gif + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        // No older GIF exists yet, so the folder must be empty again, with no partial or temporary
        // file.
        EXPECT_TRUE(fs::is_empty(output)) << "something was left in the output folder";
    }

    const Bytes before{'o', 'l', 'd'};
    // Put in place only after the disk-full runs, which need an empty folder. The three signal
    // runs share it, since each has to leave it as it was.
    folder_.Write("out/movie.gif", before);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        testing::Process tool(arguments(2));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the tool is seen writing into the folder, so that the signal meets an
        // unfinished file and not a program still starting. The deadline keeps a tool that never
        // writes from hanging the test.
        while (!testing::WritesInto(tool.pid(), output) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(testing::WritesInto(tool.pid(), output)) << tool.Wait().Describe();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // some frames in
        tool.Signal(signal);
        const ProcessResult result = tool.Wait();
        EXPECT_FALSE(result.exited) << "the GIF was finished before the signal came: " << result.Describe();
        // The tool must end by the signal itself rather than with an exit status, so that whatever
        // started it can tell it was interrupted.
        EXPECT_EQ(result.signal, signal) << result.Describe();
        EXPECT_EQ(ReadBytes(gif), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 1)
            << "something besides the older GIF was left in the output folder";
    }
}

// The GIF goes to its file as the frames come: ten times the frames peak at
// about the memory of a tenth (the 200-frame GIF is 36 MB).
TEST_F(StereogramOptionsTest, GifMemoryFollowsAFewFramesNotTheLength)
{
    if (testing::kSanitized)
        GTEST_SKIP() << "the sanitizers' own memory hides the program's";
    const std::string depth = RandomDepth("depth.bmp", 600, 400);
    std::uint64_t peak[2] = {};
    const std::size_t frames[2] = {20, 200};
    const std::string gifs[2] = {Out("movie0.gif"), Out("movie1.gif")};
    // Both runs first: a child's peak counts what its parent held when it
    // was started, and reading a GIF back here would grow that.
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> arguments{"--batch=" + gifs[i], "--random-dots=4", "--colours=16", "--jobs=2"};
        arguments.insert(arguments.end(), frames[i], depth);
        const ProcessResult run = Cli(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.Describe();
        peak[i] = run.peakKilobytes;
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(DecodeGif(ReadBytes(gifs[i])).frames.size(), frames[i]);
    // Makes sure the long GIF is big enough for the next check to mean something: held in memory
    // whole, over 30 MiB would break the 8 MiB allowance.
    EXPECT_GT(fs::file_size(gifs[1]), 30u << 20);
    // Peaks are in kilobytes, so 8 * 1024 allows 8 MiB of growth for 180 more frames.
    EXPECT_LT(peak[1], peak[0] + 8 * 1024) << frames[0] << " frames peak at " << peak[0] << " KB, " << frames[1]
                                           << " at " << peak[1] << " KB";
}

// A GIF frame holds palette indices, so a true-colour pattern can't be used. This shows only when
// the background is read, hence status 1 and not the usage error's 2. The error text is compared
// whole, so no message about a frame may join it, and no GIF may be left.
TEST_F(StereogramOptionsTest, GifOfATrueColourBackgroundIsRefusedBeforeAnyFrame)
{
    testing::PngFixture photo;
    photo.width = 64;
    photo.height = 8;
    photo.colour = testing::PngColour::Rgb;
    photo.samples.resize(64 * 8 * 3);
    // Steps of 37 modulo 256 vary the samples from channel to channel, so the picture is coloured
    // and not a grey stored as RGB.
    for (std::size_t i = 0; i < photo.samples.size(); ++i)
        photo.samples[i] = static_cast<std::uint16_t>(i * 37 % 256);
    const std::string background = folder_.Write("photo.png", photo.Build());
    const std::string gif = Out("movie.gif");
    const ProcessResult run = Cli({"--batch", gif, background, RandomDepth("a.bmp", 64, 8)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quovist-cli: " + background + ": an animated GIF needs a palette pattern, not a true-colour one\n");
    EXPECT_FALSE(fs::exists(gif));
}

}  // namespace
}  // namespace quovist
