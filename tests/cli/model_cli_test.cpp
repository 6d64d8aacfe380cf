// quovist-cli with 3-D models as SOURCE and --depth-out: the depth map a
// build used, written as a 16-bit grey PNG, held against a rasterization
// done here; turning and sizing the view; the stereogram of a model read
// back against its depth; bad models and wrong values refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "formats/image.h"
#include "io/input_file.h"
#include "bmp_fixture.h"
#include "model_fixture.h"
#include "process.h"

namespace quovist {
namespace {

using testing::ProcessResult;
using testing::RunCli;
using testing::TempDir;
using testing::TestMesh;
using testing::ToBytes;

// Runs the command-line program on small models and bitmaps made in a temporary folder, then
// judges it by exit code, error text and the files it leaves. Depth maps and stereograms are read
// back through the library's own image reader into plain pixel arrays. Depth maps are held against
// computed levels, stereograms against the distance at which their rows repeat. Size checks are
// fatal where pixels are then looked up by position, since the lookups have no range check of
// their own.
struct Grey16 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> levels;
    std::uint16_t At(std::uint32_t x, std::uint32_t y) const { return levels[std::size_t{y} * width + x]; }
};

// A 16-bit grey PNG as the depth-out file holds it.
Grey16 ReadDepthPng(const std::string& path)
{
    const auto reader = OpenImage(OpenInputFile(path));
    EXPECT_EQ(reader->info().format, PixelFormat::Grey16) << path;
    Grey16 picture{reader->info().width, reader->info().height, {}};
    picture.levels.resize(std::size_t{picture.width} * picture.height);
    // The stride is in bytes, two for each pixel, while the vector counts 16-bit levels. It must
    // be sized before this call, which writes straight into its storage.
    reader->ReadRows(0, picture.height, reinterpret_cast<std::uint8_t*>(picture.levels.data()),
                     static_cast<std::ptrdiff_t>(picture.width * 2));
    return picture;
}

// One byte per pixel with no padding between rows. A pointer from Row points into the vector, so
// the picture must outlive it.
struct Indices {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + std::size_t{y} * width; }
};

// Keeps the palette indices and never looks up colours, so rows are later compared index by index.
Indices ReadIndices(const std::string& path)
{
    const auto reader = OpenImage(OpenInputFile(path));
    EXPECT_EQ(reader->info().format, PixelFormat::Indexed8) << path;
    Indices picture{reader->info().width, reader->info().height, {}};
    picture.pixels.resize(std::size_t{picture.width} * picture.height);
    reader->ReadRows(0, picture.height, picture.pixels.data(), picture.width);
    return picture;
}

// The separation at which the row repeats around column x: the smallest
// s in [16, 256] for which the 24 pixels from x on equal those from x - s.
int SeparationAt(const std::uint8_t* row, std::uint32_t x)
{
    // Going upwards matters: a row that repeats every 86 pixels also repeats every 172, and only
    // the first hit is the true separation.
    for (int s = 16; s <= 256; ++s) {
        // Keeps x - s from wrapping below zero, as the columns are unsigned. The caller must see
        // to the other end: x + 23 has to lie within the row.
        bool same = static_cast<std::uint32_t>(s) <= x;
        for (std::uint32_t i = 0; same && i < 24; ++i)
            same = row[x + i] == row[x + i - static_cast<std::uint32_t>(s)];
        if (same)
            return s;
    }
    // No repeat found. Zero cannot be mistaken for a separation, as the search starts at 16.
    return 0;
}

class ModelCliTest : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& arguments) { return RunCli(arguments); }
    // GoogleTest makes a new fixture for each test, so each test has its own folder and file names
    // may recur between tests.
    TempDir folder_;
};

TEST_F(ModelCliTest, DepthOutOfTwoBoxesMatchesAnIndependentRasterization)
{
    TestMesh boxes;
    // The front faces lie at z 1.7 and 0.6 and do not overlap in x, so a face-on view shows two
    // flat levels. The backs at z 0 are hidden and do not count towards the depth range: 0.6 is
    // the farthest surface seen.
    boxes.AddBox({-3, -1, 0}, {-0.5, 1.5, 1.7});
    boxes.AddBox({0.25, -2, 0}, {2.75, 0.3, 0.6});
    const std::string model = folder_.Write("boxes.stl", boxes.BinaryStl());
    const std::string depth = folder_.File("depth.png");
    const ProcessResult run = Cli({"--random-dots=1", "--depth-out=" + depth, model, folder_.File("out.bmp")});
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const Grey16 written = ReadDepthPng(depth);
    // Fatal, because the loop below indexes the written levels by the reference's size.
    ASSERT_EQ(written.width, 1024u);
    ASSERT_EQ(written.height, 768u);
    const std::vector<std::uint16_t> reference = testing::ReferenceDepth(boxes, 1024, 768);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        equal += written.levels[i] == reference[i];
    // A matching pixel must match exactly, but one in a hundred may differ: of 786432 pixels at
    // least 778567 have to agree.
    EXPECT_GE(equal, reference.size() * 99 / 100) << equal << " of " << reference.size();
    const auto nearest = std::count(written.levels.begin(), written.levels.end(), 65535);
    // 16384 is 25 percent of 65535, rounded, the low end of the default 25:100 range. Background
    // pixels are 0 and fall in neither count.
    const auto farthest = std::count(written.levels.begin(), written.levels.end(), 16384);
    EXPECT_GT(nearest, 50000);
    EXPECT_GT(farthest, 50000);
}

TEST_F(ModelCliTest, TheStereogramOfAModelShowsItsDepth)
{
    // A cube face-on: one square at the nearest depth over the far plane.
    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    const std::string model = folder_.Write("cube.obj", ToBytes(cube.Obj()));
    const std::string output = folder_.File("cube.bmp");
    const ProcessResult run =
        Cli({"--random-dots=3", "--colours=256", "--size=400x300", model, output});
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const Indices picture = ReadIndices(output);
    // As wide as the depth picture and the 128-column dots together.
    ASSERT_EQ(picture.width, 528u);
    ASSERT_EQ(picture.height, 300u);
    // The square spans rows and columns 15 .. 284 (270 of 300) of the depth
    // picture, columns 65 .. 334; in the stereogram, columns shift by half a
    // pattern (64). Nearest (255) at K 6 shifts 42: separation 128 - 42.
    for (std::uint32_t y : {40u, 150u, 260u}) {
        const std::uint8_t* row = picture.Row(y);
        std::map<int, int> inside, outside;
        // The square lands on columns 129 to 398 of the stereogram. These 29 samples run from 164
        // to 360, so each 24-pixel window stays inside it.
        for (std::uint32_t x = 64 + 100; x < 64 + 300; x += 7)
            ++inside[SeparationAt(row, x)];
        // Starts at column 414, right of the square, and stops while the window still fits in the
        // row, which gives 13 samples.
        for (std::uint32_t x = 64 + 350; x + 24 < 528; x += 7)
            ++outside[SeparationAt(row, x)];
        // Looking up a separation that was never seen adds it with a count of 0, so a missing one
        // fails the check cleanly.
        EXPECT_GE(inside[86], 20) << "row " << y;
        EXPECT_GE(outside[128], 5) << "row " << y;
    }
    // Row 5 lies above the square, which starts at row 15. With no depth step anywhere in the row,
    // every sample must show the full 128, not just a share of them.
    const std::uint8_t* above = picture.Row(5);
    for (std::uint32_t x = 200; x < 400; x += 7)
        EXPECT_EQ(SeparationAt(above, x), 128) << "above the cube, column " << x;
}

TEST_F(ModelCliTest, RotateTurnsTheModelAndSizeAndModelDepthShapeThePicture)
{
    // A plate with a block standing on it at its +x, +z corner.
    TestMesh plate;
    // The plate's top is at y 0 and the block's at 0.6. Seen from above these are the farthest and
    // nearest surfaces, hence 16384 and 65535, or 6554 and 39321 with 10:60. From below only the
    // flat underside shows, and a single depth takes the nearest level.
    plate.AddBox({-1, -0.2, -1}, {1, 0, 1});
    plate.AddBox({0.2, 0, 0.2}, {1, 0.6, 1});
    const std::string model = folder_.Write("plate.ply", ToBytes(plate.AsciiPly()));
    struct Case {
        std::vector<std::string> options;
        std::uint32_t side;
        // Keys are x and y after turning, with y upwards. The point 1.05, 1.05 is just off the
        // model but still in the picture, so it must read as background, 0.
        std::map<std::pair<double, double>, std::uint16_t> expected;  // at turned-model points
    };
    // With +90 about X the top faces the viewer and +Z runs down the picture:
    // the block is near, lower right. -90 shows the plate's underside only.
    const std::vector<Case> cases = {
        {{"--rotate=90,0,0", "--size=200x200"}, 200,
         {{{0.6, -0.6}, 65535}, {{-0.6, 0.6}, 16384}, {{0.6, 0.6}, 16384}, {{1.05, 1.05}, 0}}},
        {{"--rotate=-90,0,0", "--size=200x200"}, 200, {{{0.6, -0.6}, 65535}, {{-0.6, 0.6}, 65535}}},
        {{"--rotate=90,0,0", "--size=100x100", "--model-depth=10:60"}, 100,
         {{{0.6, -0.6}, 39321}, {{-0.6, 0.6}, 6554}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        const std::string depth = folder_.File("plate-depth.png");
        arguments.insert(arguments.end(), {"--depth-out=" + depth, "--random-dots=1", model, folder_.File("p.bmp")});
        const ProcessResult run = Cli(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.Describe();
        const Grey16 written = ReadDepthPng(depth);
        ASSERT_EQ(written.width, c.side);
        ASSERT_EQ(written.height, c.side);
        // Pixels per model unit: the turned plate is 2 units wide and fills 90 percent of the
        // side. At side 200 that is 90, so the point 0.6, -0.6 falls near column 154, row 154; y
        // is subtracted because rows run downwards.
        const double scale = 0.9 * c.side / 2;
        for (const auto& [point, level] : c.expected)
            EXPECT_EQ(written.At(static_cast<std::uint32_t>(c.side / 2.0 + point.first * scale),
                                 static_cast<std::uint32_t>(c.side / 2.0 - point.second * scale)),
                      level)
                << c.options[0] << " at " << point.first << ", " << point.second;
    }
}

TEST_F(ModelCliTest, DepthOutOfAPictureIsTheDepthTheBuildUsed)
{
    // An 8-bit bitmap, whose indices are its depths, 0, 100 and 255: built
    // cross-eyed the file still holds the depth map, not its reversal;
    // --invert changes the depth itself, so the file holds it inverted.
    testing::BmpFixture steps;
    steps.width = 3;
    steps.pixels = {0, 100, 255};
    const std::string source = folder_.Write("steps.bmp", steps.Build());
    // An 8-bit depth d becomes d * 257, which takes 255 exactly to 65535. Inverting comes first,
    // so 100 turns into 155 and then 155 * 257.
    const struct {
        const char* option;
        std::vector<std::uint16_t> levels;
    } cases[] = {
        {"--cross-eyed", {0, 100 * 257, 65535}},
        {"--invert", {65535, 155 * 257, 0}},
    };
    for (const auto& c : cases) {
        const std::string depth = folder_.File("steps-depth.png");
        const ProcessResult run =
            Cli({c.option, "--random-dots=1", "--depth-out=" + depth, source, folder_.File("s.bmp")});
        ASSERT_EQ(run.exitCode, 0) << c.option << ": " << run.Describe();
        EXPECT_EQ(ReadDepthPng(depth).levels, c.levels) << c.option;
    }
}

// Each frame is named after its source with .bmp in the batch folder, so the two models need
// different base names.
TEST_F(ModelCliTest, ModelFramesInABatch)
{
    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    const std::string a = folder_.Write("a.obj", ToBytes(cube.Obj()));
    const std::string b = folder_.Write("b.stl", cube.BinaryStl());
    const std::string out = folder_.File("frames");
    const ProcessResult run = Cli({"--batch=" + out, "--random-dots=4", "--size=320x200", "--rotate=0,30,0", a, b});
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const Indices first = ReadIndices(out + "/a.bmp"), second = ReadIndices(out + "/b.bmp");
    EXPECT_EQ(first.width, 320u + 128u);
    EXPECT_EQ(first.height, 200u);
    // Holds only if both formats yield the same depth and both frames get the same dots. A pattern
    // that changed from frame to frame would break it.
    EXPECT_EQ(first.pixels, second.pixels);
}

TEST_F(ModelCliTest, BadModelsFailByNameAndLeaveNoFiles)
{
    const std::string depth = folder_.File("depth.png");
    const std::string output = folder_.File("out.bmp");
    // An earlier depth file stands in the way on purpose: a failed run must leave its content
    // untouched, not merely avoid creating a new one.
    testing::WriteBytes(depth, ToBytes("old depth"));
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"empty.stl", "", "the file is empty"},
        {"points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "no triangles"},
        {"line.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\n", "all its points lie on one line"},
    };
    for (const auto& c : cases) {
        const std::string model = folder_.Write(c.name, ToBytes(c.content));
        const ProcessResult run = Cli({"--random-dots=1", "--depth-out=" + depth, model, output});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        // Searching backwards from position 0 can match only at the start, so the message has to
        // begin with the program name and the model's full path.
        EXPECT_EQ(run.err.rfind("quovist-cli: " + model + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.name;
        EXPECT_EQ(testing::ReadBytes(depth), ToBytes("old depth")) << c.name;
    }
    // Three models and the old depth file make four entries. A temporary file left behind by a
    // failed run would raise the count.
    EXPECT_EQ(folder_.Entries().size(), std::size(cases) + 1);
}

// A model Assimp aborts on fails by name alone: nothing Assimp prints
// reaches the terminal, and no file is written. The same tool reads a good
// model from standard input.
TEST_F(ModelCliTest, AModelThatCrashesItsReaderFailsByNameAndQuietly)
{
    const std::string output = folder_.File("out.bmp");
    const std::string model = folder_.Write(
        "empty-face.ply", ToBytes("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                                  "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                  "end_header\n0 0 0\n1 0 0\n0 1 0\n1 1 1\n3 0 1 2\n0\n"));
    const ProcessResult crashed = Cli({"--random-dots=1", model, output});
    EXPECT_EQ(crashed.exitCode, 1) << crashed.Describe();
    EXPECT_EQ(crashed.err, "quovist-cli: " + model + ": the model cannot be read: its reader failed on it (Aborted)\n");
    EXPECT_FALSE(std::filesystem::exists(output));

    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    testing::ProcessOptions options;
    options.input = folder_.Write("cube.obj", ToBytes(cube.Obj()));
    const ProcessResult fromInput = RunCli({"--random-dots=1", "--size=64x48", "-", output}, options);
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.Describe();
    EXPECT_TRUE(std::filesystem::exists(output));
}

// A SOURCE that starts as a PNG's first two bytes is meant as a picture: cut
// inside its signature, it is refused as a picture, whatever its name,
// except a binary STL's (its header may start with anything). One byte is
// not enough to tell, so it is neither picture nor model.
TEST_F(ModelCliTest, APngCutInsideItsSignatureIsRefusedAsAPicture)
{
    const std::string output = folder_.File("out.bmp");
    const std::string notPicture =
        "not a picture this program can read: it does not start with \"BM\" and is no PNG or JPEG file either";
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"cut.png", "\x89PNG\r", notPicture},
        {"two-bytes.png", "\x89P", notPicture},
        {"cut.obj", "\x89PNG\r\n", notPicture},
        {"cut", "\x89PNG", notPicture},
        {"cut.stl", "\x89PNG\r", "the binary STL file is cut short: it ends inside its 84-byte header"},
        {"one-byte.png", "\x89",
         "not a picture or 3-D model this program can read: it does not start with \"BM\", is no PNG or JPEG "
         "file, and no STL, OBJ, PLY or glTF model either"},
    };
    for (const auto& c : cases) {
        const std::string source = folder_.Write(c.name, ToBytes(c.content));
        const ProcessResult run = Cli({"--random-dots=1", source, output});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(run.err, "quovist-cli: " + source + ": " + c.message + "\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.name;
    }
}

TEST_F(ModelCliTest, HelpTellsOfModelsAndTheirOptions)
{
    const ProcessResult help = Cli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    // The texts are matched letter for letter, so rewording or rewrapping the help breaks this
    // test. The default size is also the one the two-box test relies on.
    for (const char* text : {"--rotate=X,Y,Z", "--size=WxH", "--model-depth=LO:HI", "--depth-out=FILE",
                             "SOURCE may also be a 3-D model: STL, OBJ, PLY,", "(default 1024x768)",
                             "(default 25:100)", "90,0,0 shows its top"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST_F(ModelCliTest, WrongViewValuesGetUsageAndExit2)
{
    TestMesh cube;
    cube.AddBox({-1, -1, -1}, {1, 1, 1});
    const std::string model = folder_.Write("cube.obj", ToBytes(cube.Obj()));
    const std::string output = folder_.File("never.bmp");
    // OUTPUT under other names: the depth map would replace the picture.
    const std::string link = folder_.File("link.bmp");
    ASSERT_EQ(::symlink("never.bmp", link.c_str()), 0);
    std::filesystem::create_directory(folder_.File("sub"));
    const struct {
        std::string option;
        const char* problem;
    } cases[] = {
        {"--rotate=90", "--rotate"},
        {"--rotate=1,2,x", "--rotate"},
        {"--rotate=1,2,3,4", "--rotate"},
        {"--rotate=nan,0,0", "--rotate"},
        {"--size=0x10", "--size"},
        {"--size=640", "--size"},
        {"--size=20000x10", "--size"},
        {"--model-depth=60:20", "--model-depth"},
        {"--model-depth=20:101", "--model-depth"},
        {"--model-depth=20", "--model-depth"},
        {"--depth-out=" + output, "--depth-out"},
        {"--depth-out=" + folder_.File("sub/../never.bmp"), "--depth-out"},
        {"--depth-out=" + link, "--depth-out"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = Cli({c.option, "--random-dots=1", model, output});
        EXPECT_EQ(run.exitCode, 2) << c.option << ": " << run.err;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << c.option << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.option;
    }
}

}  // namespace
}  // namespace quovist
