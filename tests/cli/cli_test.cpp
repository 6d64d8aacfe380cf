// quovist-cli end to end: the real program, its exit codes and messages, and
// the file it writes (or leaves alone).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "sanitized.h"
#include "bmp_fixture.h"
#include "image_fixture.h"
#include "front/window_run.h"
#include "front/picture.h"
#include "formats/image.h"
#include "io/input_file.h"
#include "process.h"
#include "progress.h"
#include "reference_bitmap.h"

namespace quovist {
namespace {

using testing::BmpFixture;
using testing::Bytes;
using testing::ProcessResult;
using testing::ReadBytes;
using testing::RecordingProgress;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

using testing::kSanitized;

// The macro must expand to a string literal: tests further down join it to "/Ishod.bmp" by placing
// the two side by side, which the compiler accepts for literals alone.
const std::string kExamples = QUOVIST_EXAMPLES_DIR;

// The expected bytes of a run, made inside the test's own process: the observer collects the
// picture that CreateStereogram builds, and EncodeSavedFile turns it into a bitmap file in memory.
// No reference file is kept, so a comparison with this result shows that the tool and the library
// calls agree, not that the picture itself is right.
Bytes EngineResult(const std::string& source, const std::string& background, int k)
{
    RecordingProgress observer;
    CreateStereogram({source, background, k}, observer);
    return EncodeSavedFile(observer.picture);
}

// Runs the tool with nothing set but the working folder. Tests that also need a size limit,
// another user, standard input or an environment fill in ProcessOptions themselves and call
// RunCli.
ProcessResult Cli(const std::vector<std::string>& arguments, const std::string& folder = "")
{
    testing::ProcessOptions options;
    options.folder = folder;
    return RunCli(arguments, options);
}

// GoogleTest makes a new fixture object for each test, so each one starts with a folder of its own
// and may reuse plain names such as out.bmp. Write gives back the path of the file it made, ready
// to be passed as an argument.
class CliTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const BmpFixture& fixture) { return folder_.Write(name, fixture.Build()); }
    TempDir folder_;
};

TEST_F(CliTest, BuildsTheExampleAsTheEngineDoes)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string background = kExamples + "/Bcgrnd.bmp";
    const std::string output = folder_.File("Example.bmp");
    const ProcessResult run = Cli({source, background, output});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The closing line is checked in two parts, because the build time differs from run to run:
    // the fixed part must match exactly, the rest only in form.
    const std::string prefix = output + ": 768 x 400, built in ";
    // Searching backwards from position 0 can match at the start and nowhere else, so this tests a
    // prefix. It has to be an ASSERT: substr below would throw if the output were shorter than the
    // prefix.
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    // regex_match must take in the whole remainder, so "0.042 s" and a newline pass, while two
    // decimals or a second line fail.
    EXPECT_TRUE(std::regex_match(run.out.substr(prefix.size()), std::regex(R"(\d+\.\d{3} s\n)"))) << run.out;
    EXPECT_EQ(run.err, "");
    // No --depth was given, so this comparison also fixes the tool's default depth at 6.
    EXPECT_EQ(ReadBytes(output), EngineResult(source, background, 6));
}

// Whatever the kinds of the two files, the window's Save writes the bytes of
// the tool's bitmap output: 8-bit over a palette pattern, 24-bit over a
// true-colour one.
TEST_F(CliTest, WindowRunSavesWhatTheToolWritesForEveryKindOfPicture)
{
    const std::uint32_t w = 40, h = 24;
    testing::PngFixture deep;  // 16-bit grey: a raised square on a slope
    deep.width = w;
    deep.height = h;
    deep.bitDepth = 16;
    // The raised part covers columns 13 to 27 and rows 7 to 17. Outside it a row climbs from 3 to
    // 39 * 700 + 3 = 27303, well below the 52000 of the raised part, and the values are too large
    // for 8 bits.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            deep.samples.push_back(static_cast<std::uint16_t>(x > 12 && x < 28 && y > 6 && y < 18 ? 52000 : x * 700 + 3));
    testing::JpegFixture texture;  // colour
    texture.width = 16;
    texture.height = 9;
    // Three samples a pixel. The casts keep the low byte, so the first channel wraps: pixel 7
    // gives 7 * 37 = 259, stored as 3.
    for (std::uint32_t i = 0; i < 16 * 9; ++i)
        texture.samples.insert(texture.samples.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11 + 90),
                                                       static_cast<std::uint8_t>(255 - i)});
    testing::JpegFixture greyTexture = texture;
    greyTexture.components = 1;
    // One component needs 144 samples, not 432. The copy keeps the first 144 bytes of the colour
    // data, whatever channel they came from.
    greyTexture.samples.resize(16 * 9);
    testing::PngFixture palettePattern;
    palettePattern.width = 13;
    palettePattern.height = 5;
    palettePattern.colour = testing::PngColour::Palette;
    // Six different entries, from (0, 200, 77) to (200, 50, 77). The indices written below are
    // taken modulo 6 and so stay inside the palette.
    for (int i = 0; i < 6; ++i)
        palettePattern.palette.push_back({static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(200 - i * 30), 77});
    for (std::uint32_t i = 0; i < 13 * 5; ++i)
        palettePattern.samples.push_back(static_cast<std::uint16_t>(i % 6));
    BmpFixture trueColour;  // 24-bit bitmap
    trueColour.width = 11;
    trueColour.height = 3;
    trueColour.bitCount = 24;
    // That is 108 bytes, three rows of 36. The padding is filled by the same formula as the
    // pixels, so here the padding is part of the data handed to the fixture.
    for (std::uint32_t i = 0; i < 3 * 12 * 3; ++i)  // rows of 33 bytes padded to 36
        trueColour.pixels.push_back(static_cast<std::uint8_t>(i * 53 + 1));
    BmpFixture fourBit;
    fourBit.width = 9;
    fourBit.height = 4;
    fourBit.bitCount = 4;
    // One value for each of the 9 x 4 pixels, kept below 16 so that it fits in four bits.
    for (std::uint32_t i = 0; i < 36; ++i)
        fourBit.pixels.push_back(static_cast<std::uint8_t>(i % 16));
    BmpFixture eightBit;
    eightBit.width = 30;
    eightBit.height = 20;
    for (std::uint32_t i = 0; i < 600; ++i)
        eightBit.pixels.push_back(static_cast<std::uint8_t>(i * 7));

    const std::string deepPng = folder_.Write("deep.png", deep.Build());
    const std::string colourJpeg = folder_.Write("texture.jpg", texture.Build());
    const std::string greyJpeg = folder_.Write("grey.jpg", greyTexture.Build());
    const std::string palettePng = folder_.Write("palette.png", palettePattern.Build());
    const std::string bmp24 = Write("true.bmp", trueColour);
    const std::string bmp4 = Write("four.bmp", fourBit);
    const std::string bmp8 = Write("eight.bmp", eightBit);
    // The expected bit count follows the background alone. A colour JPEG or a 24-bit bitmap there
    // gives 24; a palette or grey picture gives 8, even when the source is in colour, as with
    // true.bmp over four.bmp.
    const struct { std::string source, background; std::uint16_t bits; } cases[] = {
        {deepPng, colourJpeg, 24},
        {deepPng, palettePng, 8},
        {greyJpeg, bmp24, 24},
        {bmp24, bmp4, 8},
        {bmp8, greyJpeg, 8},
        {colourJpeg, bmp8, 8},
        {bmp4, deepPng, 8},
    };
    for (const auto& c : cases) {
        const std::string name = c.source + " over " + c.background;
        const std::string output = folder_.File("out.bmp");
        const ProcessResult run = Cli({"--depth", "7", c.source, c.background, output});
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const Bytes tool = ReadBytes(output);
        // A bitmap starts with a 14-byte file header and a 40-byte information header, 54 bytes
        // together; a file no longer than that holds no pixels.
        ASSERT_GT(tool.size(), 54u) << name;
        // If the header cannot be read, value_or puts a default one in its place, so the case is
        // reported by name and the loop goes on instead of ending in an exception.
        EXPECT_EQ(reference::ReadHeader(tool).value_or(reference::Header{}).bitCount, c.bits) << name;
        EXPECT_EQ(EngineResult(c.source, c.background, 7), tool) << name;
    }
}

TEST_F(CliTest, DepthOptionSpellings)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string background = kExamples + "/Bcgrnd.bmp";
    // Long and short options, with the value joined on or given separately. "--" ends the options,
    // "09" is decimal nine and not a faulty octal number, and "--dep" is an abbreviation. The
    // depths are all different, so each case writes a file of its own and none overwrites k6.bmp
    // or k16.bmp, which are compared after the loop.
    const struct { std::vector<std::string> options; int k; } cases[] = {
        {{"--depth", "10"}, 10},
        {{"--depth=16"}, 16},
        {{"-d", "6"}, 6},
        {{"--depth", "12", "--"}, 12},
        {{"-d8"}, 8},
        {{"--depth=09"}, 9},
        {{"--dep", "11"}, 11},
    };
    for (const auto& c : cases) {
        const std::string output = folder_.File("k" + std::to_string(c.k) + ".bmp");
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {source, background, output});
        const ProcessResult run = Cli(arguments);
        ASSERT_EQ(run.exitCode, 0) << c.options[0] << ": " << run.err;
        EXPECT_EQ(ReadBytes(output), EngineResult(source, background, c.k)) << c.options[0];
    }
    // If the engine ignored the depth, the tool and EngineResult would still agree in each case
    // above. Two depths that give different files rule that out.
    EXPECT_NE(ReadBytes(folder_.File("k6.bmp")), ReadBytes(folder_.File("k16.bmp")));
}

TEST_F(CliTest, HelpAndVersion)
{
    const ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quovist-cli (Quovist) 1.02\n");
    const ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: quovist-cli [OPTION]... SOURCE BACKGROUND OUTPUT\n", 0), 0u) << help.out;
    // The last entry is a heading of the help text and not an option; it shows that the exit codes
    // are explained there too.
    for (const char* option : {"--depth=K", "--format=FMT", "--jobs=N", "--help", "--version", "Exit status:"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");
}

TEST_F(CliTest, WrongCommandLinesGetUsageAndExit2)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string background = kExamples + "/Bcgrnd.bmp";
    const std::string output = folder_.File("never.bmp");
    // `problem` is only a part of the message, the part that names the mistake and the offending
    // text. Depths 5 and 17 lie just outside the accepted range of 6 to 16, and -j0 just below the
    // smallest number of jobs.
    const struct { const char* name; std::vector<std::string> arguments; const char* problem; } cases[] = {
        {"depth 5", {"--depth", "5", source, background, output}, "from 6 to 16, not '5'"},
        {"depth 17", {"--depth=17", source, background, output}, "from 6 to 16, not '17'"},
        {"depth not a number", {"-d", "x", source, background, output}, "not 'x'"},
        {"depth with a sign", {"--depth", "+8", source, background, output}, "not '+8'"},
        {"depth without a value", {source, background, output, "--depth"}, "option '--depth' needs a value"},
        {"nothing", {}, "missing SOURCE, BACKGROUND and OUTPUT"},
        {"no background", {source}, "missing BACKGROUND and OUTPUT"},
        {"no output", {source, background}, "missing OUTPUT"},
        {"too many", {source, background, output, "extra"}, "too many operands, starting at 'extra'"},
        {"unknown option", {"--frobnicate", source, background, output}, "unknown option '--frobnicate'"},
        {"unknown format", {"--format=gif", source, background, output}, "'bmp' or 'png', not 'gif'"},
        {"no jobs", {"-j0", source, background, output}, "from 1 to 1024, not '0'"},
        {"both inputs from standard input", {"-", "-", output}, "only one of SOURCE and BACKGROUND"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = Cli(c.arguments);
        // Exit code 2 marks a command line that cannot be understood; a run that starts and then
        // fails gives 1, as the tests below expect.
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_EQ(run.err.rfind("quovist-cli: ", 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("Usage: quovist-cli [OPTION]... SOURCE BACKGROUND OUTPUT"), std::string::npos)
            << c.name;
        // The usage text belongs on standard error here. On standard output it could end up in a
        // pipe that waits for a picture.
        EXPECT_EQ(run.out, "") << c.name;
    }
    // One check after the loop is enough, since the cases that name an output all name this same
    // path.
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A failed run writes nothing: a new OUTPUT is not created, an old one keeps
// its bytes, and no temporary file is left beside it.
TEST_F(CliTest, FailedRunsLeaveTheOutputAlone)
{
    BmpFixture good;
    good.width = 8;
    good.height = 4;
    // The faulty bitmaps are copies of the good one with a single field changed, so that field is
    // what makes the run fail.
    BmpFixture sixtyFourBit = good;
    sixtyFourBit.bitCount = 64;
    BmpFixture zeroWide = good;
    zeroWide.width = 0;
    const std::string goodPath = Write("good.bmp", good);
    const std::string sixtyFourBitPath = Write("rgb64.bmp", sixtyFourBit);
    const std::string zeroWidePath = Write("zero.bmp", zeroWide);
    const std::string missing = folder_.File("missing.bmp");
    Bytes cutShort = good.Build();
    // The header still promises the whole picture, but the file ends 5 bytes early.
    cutShort.resize(cutShort.size() - 5);
    const std::string cutShortPath = folder_.Write("cut.bmp", cutShort);

    // Each message as it starts: the file and the reason.
    const struct { const char* name; std::string source, background, message; } cases[] = {
        {"missing source", missing, goodPath, missing + ": cannot open file: No such file or directory"},
        {"64-bit background", goodPath, sixtyFourBitPath, sixtyFourBitPath + ": "},
        {"source cut short", cutShortPath, goodPath, cutShortPath + ": "},
        {"background of width 0", goodPath, zeroWidePath,
         zeroWidePath + ": a pattern 0 pixels wide cannot be repeated (division by zero)"},
    };
    // These bytes begin neither like a bitmap nor like a PNG, so an old file that survives cannot
    // be mistaken for a new picture.
    const Bytes old(333, 0x77);
    for (const auto& c : cases) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", output existed" : ", no output before"));
            const std::string output = folder_.File("out.bmp");
            // The cases share one path. Removing the file first makes "no output before" true
            // whatever the previous round left there.
            std::filesystem::remove(output);
            if (existed)
                WriteBytes(output, old);
            // Counts the folder's entries; the empty braces stand for the end iterator. The count
            // must come after the old file is in place, so that the same number is expected after
            // the run and a leftover temporary file would raise it.
            const auto before = std::distance(std::filesystem::directory_iterator(folder_.path()), {});

            const ProcessResult run = Cli({c.source, c.background, output});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.starts_with("quovist-cli: " + c.message)) << run.err;
            // Exactly one line: the text ends in a newline, and the first newline found is that
            // last character.
            EXPECT_TRUE(run.err.ends_with("\n") && run.err.find('\n') == run.err.size() - 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(std::filesystem::exists(output), existed);
            if (existed) {
                EXPECT_EQ(ReadBytes(output), old);
            }
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), before);
        }
    }
}

// A PNG large enough to be compressed in pieces on several threads: the
// same file whatever --jobs says, read back as the picture built; a disk
// that fills while pieces are still being compressed leaves nothing written
// and an older file as it was.
TEST_F(CliTest, LargePngOutputOnAnyJobsAndAFullDiskMidStream)
{
    BmpFixture depth;
    depth.width = 1500;
    depth.height = 1000;
    depth.pixels.resize(1500 * 1000);
    // Five steps across and four down, at most 4 * 40 + 3 * 10 = 190, so nothing wraps. The pixel
    // in row 500, column 1000 gets 3 * 40 + 2 * 10 = 140.
    for (std::size_t i = 0; i < depth.pixels.size(); ++i)
        depth.pixels[i] = static_cast<std::uint8_t>((i % 1500) / 300 * 40 + (i / 1500) / 250 * 10);
    BmpFixture texture;
    texture.width = 64;
    texture.height = 64;
    texture.bitCount = 24;
    texture.pixels.resize(64 * 64 * 3);
    // A fixed seed gives the same noise in every run. The unsigned state wraps at 32 bits, which
    // is well defined, and its top byte is used; the first byte comes out as 204. Noise compresses
    // badly, which keeps the PNG large.
    std::uint32_t state = 7;
    for (auto& byte : texture.pixels)
        byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    const std::string source = Write("depth.bmp", depth);
    const std::string background = Write("texture.bmp", texture);

    const std::string one = folder_.File("one.png");
    const std::string four = folder_.File("four.png");
    ASSERT_EQ(Cli({"--jobs=1", source, background, one}).exitCode, 0);
    ASSERT_EQ(Cli({"--jobs=4", source, background, four}).exitCode, 0);
    const Bytes file = ReadBytes(one);
    EXPECT_TRUE(ReadBytes(four) == file) << "--jobs 4 wrote another file";
    ASSERT_EQ(Cli({source, background, folder_.File("built.bmp")}).exitCode, 0);
    const auto png = OpenImage(OpenInputFile(one));
    const auto bitmap = OpenImage(OpenInputFile(folder_.File("built.bmp")));
    // The stereogram is wider than its depth picture by one width of the pattern: 1500 + 64.
    ASSERT_EQ(png->info().width, 1564u);
    ASSERT_EQ(png->info().height, 1000u);
    // Three bytes a pixel, because the texture is in true colour. Both pictures are read into
    // buffers of the same layout, so they can be compared byte for byte although the two file
    // formats differ.
    std::vector<std::uint8_t> pngRows(std::size_t{1564} * 3 * 1000), bitmapRows(pngRows.size());
    png->ReadRows(0, 1000, pngRows.data(), 1564 * 3);
    png->CheckRest();
    bitmap->ReadRows(0, 1000, bitmapRows.data(), 1564 * 3);
    EXPECT_TRUE(pngRows == bitmapRows) << "the PNG holds another picture than the bitmap";

    const Bytes old(333, 0x77);
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "output existed" : "no output before");
        const std::string output = folder_.File("full.png");
        std::filesystem::remove(output);
        if (existed)
            WriteBytes(output, old);
        const auto before = std::distance(std::filesystem::directory_iterator(folder_.path()), {});
        testing::ProcessOptions options;
        // A third of the real file's size, not a fixed number, so that the limit still strikes in
        // the middle of the output if the compression ratio changes.
        options.fileSizeBytes = file.size() / 3;
        const ProcessResult run = RunCli({"--jobs=4", source, background, output}, options);
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        EXPECT_TRUE(run.err.starts_with("quovist-cli: " + output + ": ")) << run.err;
        EXPECT_EQ(std::filesystem::exists(output), existed);
        if (existed) {
            EXPECT_EQ(ReadBytes(output), old);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), before);
    }
}

TEST_F(CliTest, OutputThatCannotBeCreated)
{
    // Several folders on the path are missing. The run has to fail rather than create them.
    const std::string output = folder_.File("no/such/folder/out.bmp");
    const ProcessResult run = Cli({kExamples + "/Ishod.bmp", kExamples + "/Bcgrnd.bmp", output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quovist-cli: " + output + ": cannot create file: No such file or directory\n");
}

TEST_F(CliTest, OutputMayReplaceAnInput)
{
    // Both inputs are read whole before anything is written.
    const std::string source = folder_.File("depth.bmp");
    // A copy, since the run overwrites its own source and the example must stay intact for the
    // other tests.
    std::filesystem::copy_file(kExamples + "/Ishod.bmp", source);
    // This has to come before the run: afterwards the depth picture no longer exists under that
    // path.
    const Bytes expected = EngineResult(source, kExamples + "/Bcgrnd.bmp", 6);
    const ProcessResult run = Cli({source, kExamples + "/Bcgrnd.bmp", source});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(source), expected);
}

// OUTPUT that is not a plain file: a link is followed to the file it names,
// a named pipe and a device are written into, and each stays what it was.
TEST_F(CliTest, OutputThatIsNotAPlainFile)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string background = kExamples + "/Bcgrnd.bmp";
    const Bytes expected = EngineResult(source, background, 6);

    // The link and its target lie in different folders, so the new file must appear in the
    // target's folder and not beside the link.
    TempDir other;
    const std::string link = folder_.File("link.bmp");
    const std::string target = other.File("made.bmp");
    // The target does not exist yet, which symlink allows; the run has to create it through the
    // link.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ProcessResult run = Cli({source, background, link});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // is_symlink looks at the link itself and does not follow it, so it would fail if the save had
    // put a plain file in the link's place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(target), expected);

    const std::string fifo = folder_.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader must exist before the tool starts, because opening a named pipe for writing
    // normally waits until somebody opens it for reading.
    testing::PipeReader reader(fifo);
    run = Cli({source, background, fifo});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(reader.Finish() == expected);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // A node of its own for root, so that a faulty save cannot replace the
    // system's /dev/null.
    std::string null = "/dev/null";
    // Major 1, minor 3 is the null device on Linux. Even root may be refused mknod, in a container
    // for instance; the path then stays /dev/null.
    if (::geteuid() == 0 && ::mknod(folder_.File("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        null = folder_.File("null");
    run = Cli({source, background, null});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(::stat(null.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // st_rdev tells which device the node stands for, so this notices a replacement by another
    // device as well as by a plain file.
    EXPECT_EQ(status.st_rdev, ::makedev(1, 3));
}

// Another user may not replace root's file, though the folder lets anyone
// create files: the file stays root's, with its old bytes.
TEST_F(CliTest, AnotherUsersFileIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    // Others need search permission on the outer folder to reach the shared one inside it.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    const std::filesystem::path shared = folder_ / "shared";
    std::filesystem::create_directory(shared);
    // Set by chmod because the umask trims the mode a new folder gets. Without the sticky bit, the
    // system itself would let the other user rename a new file over root's. The refusal expected
    // below therefore has to come from the tool, not from the folder's permissions.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string output = (shared / "out.bmp").string();
    const Bytes old(333, 0x77);
    WriteBytes(output, old);
    // Placed in the shared folder, the inputs can be reached by the other user even when the
    // examples' own folder is closed to them.
    for (const char* input : {"Ishod.bmp", "Bcgrnd.bmp"})
        std::filesystem::copy_file(kExamples + "/" + input, shared / input);

    testing::ProcessOptions options;
    options.user = 65534;
    const ProcessResult run = RunCli({(shared / "Ishod.bmp").string(), (shared / "Bcgrnd.bmp").string(), output}, options);
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(output), old);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    // The two inputs and the old output, with no temporary file beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 3);
}

TEST_F(CliTest, RelativePathsAreTakenFromTheWorkingFolder)
{
    std::filesystem::copy_file(kExamples + "/Ishod.bmp", folder_.File("Ishod.bmp"));
    std::filesystem::copy_file(kExamples + "/Bcgrnd.bmp", folder_.File("Bcgrnd.bmp"));
    const ProcessResult run = Cli({"Ishod.bmp", "Bcgrnd.bmp", "Example.bmp"}, folder_.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The message repeats the path as it was typed and does not turn it into an absolute one.
    EXPECT_EQ(run.out.rfind("Example.bmp: 768 x 400, built in ", 0), 0u) << run.out;
    EXPECT_TRUE(std::filesystem::exists(folder_.File("Example.bmp")));
}

}  // namespace
}  // namespace quovist

namespace quovist {
namespace {

// "-" as OUTPUT: the picture alone on standard output, the closing line on
// standard error; "-" as an input reads standard input.
TEST(StandardStreams, PictureOnStandardOutputAndInputFromStandardInput)
{
    const std::string source = QUOVIST_EXAMPLES_DIR "/Ishod.bmp";
    const std::string background = QUOVIST_EXAMPLES_DIR "/Bcgrnd.bmp";
    const Bytes expected = EngineResult(source, background, 6);

    const ProcessResult toStdout = RunCli({source, background, "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    // Comparing the whole of standard output also proves that no text is mixed in: a single extra
    // line would make the sizes differ.
    EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), expected);
    EXPECT_TRUE(toStdout.err.starts_with("-: 768 x 400, built in ")) << toStdout.err;
    // Standard output by another name carries the picture alone too.
    const ProcessResult toDevStdout = RunCli({source, background, "/dev/stdout"});
    ASSERT_EQ(toDevStdout.exitCode, 0) << toDevStdout.err;
    EXPECT_EQ(Bytes(toDevStdout.out.begin(), toDevStdout.out.end()), expected);
    EXPECT_TRUE(toDevStdout.err.starts_with("/dev/stdout: 768 x 400, built in ")) << toDevStdout.err;

    testing::ProcessOptions fromStdin;
    // `input` is the path of the file the child gets as its standard input.
    fromStdin.input = source;
    const ProcessResult sourceFromStdin = RunCli({"-", background, "-"}, fromStdin);
    ASSERT_EQ(sourceFromStdin.exitCode, 0) << sourceFromStdin.err;
    EXPECT_EQ(Bytes(sourceFromStdin.out.begin(), sourceFromStdin.out.end()), expected);

    // The same options are used again, now with the pattern on standard input and the depth
    // picture named by its path.
    fromStdin.input = background;
    // "-" has no ending to choose a format by, so PNG has to be asked for.
    const ProcessResult png = RunCli({"--format=png", source, "-", "-"}, fromStdin);
    ASSERT_EQ(png.exitCode, 0) << png.err;
    EXPECT_TRUE(png.out.starts_with("\x89PNG\r\n\x1a\n")) << "not a PNG on standard output";
}

// A depth picture read from the top (PNG) for a bitmap written to a pipe,
// which must go out from the bottom row: the depths are set aside in an
// unnamed temporary file once they pass a few megabytes, or kept in memory
// when the temporary folder cannot hold one. The bytes are those of the
// same picture saved to a file either way, and nothing is left behind.
TEST(StandardStreams, TopDownDepthsForABottomUpPipe)
{
    TempDir folder;
    const std::string depth = folder.File("depth.png");
    {
        // The inner block frees the samples and the chunks before the first run; otherwise they
        // would count towards the child's measured peak.
        testing::PngFixture png;
        png.width = 4000;  // 4000 x 3000 depths, 12 MB: past what is held in memory
        png.height = 3000;
        png.samples.resize(std::size_t{png.width} * png.height);
        // The mask keeps each depth in 8 bits. At x = 100, y = 50 the sum is 14 + 10 + 8 = 32.
        for (std::uint32_t y = 0; y < png.height; ++y)
            for (std::uint32_t x = 0; x < png.width; ++x)
                png.samples[std::size_t{y} * png.width + x] =
                    static_cast<std::uint16_t>((x / 7 + y / 5 + (x * y) % 13) & 0xff);
        // The image data in chunks of 64 KB, as encoders write it.
        std::vector<testing::PngChunk> chunks;
        // Other chunks are passed on in their place, so the header stays in front and the end
        // marker last. Image data may be cut at any byte, since a PNG reader joins consecutive
        // IDAT chunks into one stream.
        for (const testing::PngChunk& chunk : png.Chunks()) {
            if (chunk.type != "IDAT") {
                chunks.push_back(chunk);
                continue;
            }
            // The last piece takes what is left: 150000 bytes would become 65536, 65536 and 18928.
            for (std::size_t at = 0; at < chunk.data.size(); at += 65536) {
                const auto from = chunk.data.begin() + static_cast<std::ptrdiff_t>(at);
                chunks.push_back({"IDAT", testing::ImageBytes(from, from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                             65536, chunk.data.size() - at)))});
            }
        }
        WriteBytes(depth, testing::PngFixture::AssemblePng(chunks));
    }

    // What they print is put in files and compared at the end, so that the
    // test holds nothing large when each run starts: a child's peak memory
    // counts the test's own at that moment.
    const std::string scratch = folder.File("scratch");
    std::filesystem::create_directory(scratch);
    // The second folder is never created, so no temporary file can be opened there and the depths
    // must stay in memory. The index here is also that of `peak` and of the piped files: 0 with a
    // scratch file, 1 without.
    const std::string temporaries[] = {scratch, folder.File("missing")};
    std::uint64_t peak[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("TMPDIR=" + temporaries[i]);
        testing::ProcessOptions options;
        options.environment = {"TMPDIR=" + temporaries[i]};
        // The same threads for both: how many the tool picks by itself
        // follows the machine's load at that moment.
        ProcessResult piped = RunCli({"--jobs=2", "--random-dots=5", depth, "-"}, options);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        WriteBytes(folder.File("piped" + std::to_string(i) + ".bmp"), Bytes(piped.out.begin(), piped.out.end()));
        EXPECT_TRUE(std::filesystem::is_empty(scratch));
        peak[i] = piped.peakKilobytes;
    }
    // Memory follows the width: the scratch file takes the 12 MB of depths
    // out of memory (the sanitizers' own memory hides it).
    if (!kSanitized) {
        // The depths take 12,000,000 bytes, about 11,700 KB. Asking for a difference of 8192 KB
        // leaves some 3,500 KB for ordinary variation between two runs.
        EXPECT_GT(peak[1], peak[0] + 8 * 1024) << "with a scratch file " << peak[0] << " KB, without " << peak[1]
                                               << " KB";
    }
    const std::string saved = folder.File("saved.bmp");
    // The same --random-dots value as in the piped runs, since the files are compared byte for
    // byte. --jobs is left out here, so the comparison also requires that the number of threads
    // does not change the picture.
    const ProcessResult toFile = RunCli({"--random-dots=5", depth, saved});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.Describe();
    const Bytes expected = ReadBytes(saved);
    EXPECT_TRUE(ReadBytes(folder.File("piped0.bmp")) == expected) << "the picture piped past a scratch file differs";
    EXPECT_TRUE(ReadBytes(folder.File("piped1.bmp")) == expected) << "the picture piped from memory differs";
}

// The output's kind follows its name unless --format says otherwise.
TEST(OutputFormat, ByNameOrByOption)
{
    TempDir folder;
    const std::string source = QUOVIST_EXAMPLES_DIR "/Ishod.bmp";
    const std::string background = QUOVIST_EXAMPLES_DIR "/Bcgrnd.bmp";
    // The ending counts in any case, a name without one gives a bitmap, and in the last two cases
    // the option wins over the name.
    const struct { std::vector<std::string> options; const char* name; bool png; } cases[] = {
        {{}, "out.png", true},
        {{}, "OUT.PNG", true},
        {{}, "out.bmp", false},
        {{}, "out", false},
        {{"--format=bmp"}, "out.png", false},
        {{"-f", "png"}, "out.bmp", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        const std::string output = folder.File(c.name);
        arguments.insert(arguments.end(), {source, background, output});
        const ProcessResult run = RunCli(arguments);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        const Bytes bytes = ReadBytes(output);
        ASSERT_GE(bytes.size(), 8u);
        // Two bytes are enough to tell the formats apart. Testing for both means that a file of
        // neither kind fails too, where a single test would let it pass as "not a PNG".
        EXPECT_EQ(bytes[0] == 0x89 && bytes[1] == 'P', c.png) << c.name;
        EXPECT_EQ(bytes[0] == 'B' && bytes[1] == 'M', !c.png) << c.name;
        // Some names occur twice in the table. Without the removal, a run that wrote nothing could
        // be judged by the file of an earlier case.
        std::filesystem::remove(output);
    }
}

}  // namespace
}  // namespace quovist
