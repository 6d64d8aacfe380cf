// Every file of the BMP Suite (tests/data/bmpsuite) through the engine and
// the command-line tool. The 8-bit uncompressed files build, as the source
// and as the background, exactly the stereogram that the same picture gives
// in the program's own layout, decoded here independently of the engine;
// every other file is built alike by the window's run and the tool where
// the reader reads it, and refused by both with a message naming it
// otherwise, nothing written.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "error.h"
#include "files.h"
#include "front/picture.h"
#include "front/window_run.h"
#include "run/stereogram_run.h"
#include "io/input_file.h"
#include "process.h"
#include "message_of.h"
#include "progress.h"
#include "reference_bitmap.h"
#include "io/byte_io.h"
#include "formats/image.h"

namespace quovist {
namespace {

using testing::RunCli;
using testing::TempDir;

std::filesystem::path SuiteFolder() { return testing::DataFolder() / "bmpsuite"; }

// Relative paths of every suite image, sorted.
std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SuiteFolder()))
        if (entry.path().extension() == ".bmp")
            files.push_back(std::filesystem::relative(entry.path(), SuiteFolder()).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The 8-bit uncompressed files with a Windows-sized header. The "q" ones are
// questionable for readers in general but plain for this one: pixels at an
// unusual offset, and OS/2 2.x headers of 40 and 64 bytes, whose first 40
// bytes are laid out as Windows'.
const std::set<std::string> kBuildable = {
    "g/pal8-0.bmp",   "g/pal8.bmp",      "g/pal8gs.bmp",      "g/pal8nonsquare.bmp", "g/pal8topdown.bmp",
    "g/pal8v4.bmp",   "g/pal8v5.bmp",    "g/pal8w124.bmp",    "g/pal8w125.bmp",      "g/pal8w126.bmp",
    "q/pal8offs.bmp", "q/pal8os2v2.bmp", "q/pal8os2v2-sz.bmp", "q/pal8os2v2-40sz.bmp",
};

TEST(BmpSuite, HoldsEveryFileTheTestsExpectToBuild)
{
    const auto files = SuiteFiles();
    for (const auto& name : kBuildable)
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name;
}

// A depth image and a pattern, for the other side of each run.
reference::Bitmap Depth()
{
    reference::Bitmap bitmap;
    bitmap.width = 150;
    bitmap.height = 50;
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
            bitmap.pixels.push_back(static_cast<std::uint8_t>((x > 40 && x < 110 && y > 10 && y < 40) ? 220 : x));
    return bitmap;
}

reference::Bitmap Pattern()
{
    reference::Bitmap bitmap;
    bitmap.width = 37;
    bitmap.height = 9;
    for (std::uint32_t i = 0; i < 1024; ++i)
        bitmap.palette[i] = static_cast<std::uint8_t>(i * 29);
    for (std::uint32_t i = 0; i < bitmap.width * bitmap.height; ++i)
        bitmap.pixels.push_back(static_cast<std::uint8_t>(i * 97 % 256));
    return bitmap;
}

// The picture the window's run builds, as its Save writes it.
std::vector<std::uint8_t> WindowResult(const std::string& source, const std::string& background, int k)
{
    testing::RecordingProgress observer;
    CreateStereogram({source, background, k}, observer);
    return EncodeSavedFile(observer.picture);
}

class SuiteFile : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        path_ = (SuiteFolder() / GetParam()).string();
        depth_ = (folder_ / "depth.bmp").string();
        pattern_ = (folder_ / "pattern.bmp").string();
        testing::WriteBytes(depth_, testing::EncodeProgramLayout(Depth()));
        testing::WriteBytes(pattern_, testing::EncodeProgramLayout(Pattern()));
    }

    // Builds with the command-line tool and returns the saved file.
    std::vector<std::uint8_t> Build(const std::string& source, const std::string& background)
    {
        const auto output = folder_ / "out.bmp";
        const auto result = RunCli({"--depth", "7", source, background, output.string()});
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.Describe();
        EXPECT_EQ(result.err, "");
        return std::filesystem::exists(output) ? testing::ReadBytes(output) : std::vector<std::uint8_t>{};
    }

    TempDir folder_;
    std::string path_;
    std::string depth_;
    std::string pattern_;
};

TEST_P(SuiteFile, BuildsTheRightPictureOrIsRefusedByName)
{
    const auto bytes = testing::ReadBytes(path_);
    if (!kBuildable.contains(GetParam())) {
        // What the reader makes of it: read whole, and taken as a pattern.
        bool readable = false, pattern = false;
        const std::string message = testing::MessageOf([&] {
            auto reader = OpenImage(OpenInputFile(path_));
            LoadPattern(*reader);
        });
        if (message == testing::kNoError) {
            readable = pattern = true;
        } else {
            EXPECT_TRUE(message.starts_with(path_ + ": ") || message == "Division by zero") << message;
            // Refused only as a pattern: the depth image may still be read whole.
            readable = testing::MessageOf([&] {
                           auto reader = OpenImage(OpenInputFile(path_));
                           std::vector<std::uint8_t> rows(std::size_t{reader->info().width} *
                                                          BytesPerPixel(reader->info().format) * reader->info().height);
                           reader->ReadRows(0, reader->info().height, rows.data(),
                                            static_cast<std::ptrdiff_t>(std::size_t{reader->info().width} *
                                                                        BytesPerPixel(reader->info().format)));
                       }) == testing::kNoError;
        }
        // The window's run and the command-line tool build what the reader
        // reads, alike, and refuse the rest by name.
        for (const bool asSource : {true, false}) {
            const std::string source = asSource ? path_ : depth_;
            const std::string background = asSource ? pattern_ : path_;
            const bool buildable = asSource ? readable : pattern;
            std::vector<std::uint8_t> window;
            const std::string refusal = testing::MessageOf([&] { window = WindowResult(source, background, 6); });
            if (refusal == testing::kNoError) {
                EXPECT_TRUE(buildable) << (asSource ? "as source: " : "as pattern: ") << "the window built it";
            } else {
                EXPECT_FALSE(buildable) << refusal;
                EXPECT_TRUE((refusal.starts_with(path_ + ": ") && refusal.size() > path_.size() + 2) ||
                            refusal == "Division by zero")
                    << refusal;
            }
            const auto output = folder_ / "out.bmp";
            std::filesystem::remove(output);
            const auto result = RunCli({source, background, output.string()});
            if (buildable) {
                EXPECT_TRUE(result.exited && result.exitCode == 0) << (asSource ? "as source: " : "as pattern: ") << result.Describe();
                EXPECT_TRUE(std::filesystem::exists(output));
                EXPECT_EQ(testing::ReadBytes(output), window) << (asSource ? "as source" : "as pattern");
                continue;
            }
            EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
            // The tool names the file even where the window keeps "Division by zero".
            EXPECT_TRUE(result.err.starts_with("quovist-cli: " + path_ + ": ")) << result.err;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        return;
    }

    // The engine finds the same rows that a plain reader finds at bfOffBits.
    const auto decoded = reference::Decode(bytes);
    ASSERT_TRUE(decoded);
    const auto input = OpenImage(OpenInputFile(path_));
    ASSERT_TRUE(input->info().indexIsDepth);
    ASSERT_EQ(input->info().width, decoded->width);
    ASSERT_EQ(input->info().height, decoded->height);
    std::vector<std::uint8_t> row(decoded->width);
    for (std::uint32_t y = 0; y < decoded->height; ++y) {
        input->ReadRows(y, 1, row.data(), 0);
        ASSERT_TRUE(std::equal(decoded->Row(y), decoded->Row(y) + decoded->width, row.begin())) << "row " << y;
    }

    // Built either way round, the stereogram is the clean copy's. The copy
    // keeps the resolution and important-colour count, which the saved file
    // takes from the background.
    const auto clean = (folder_ / "clean.bmp").string();
    auto cleanBytes = testing::EncodeProgramLayout(*decoded);
    std::copy_n(bytes.begin() + 38, 8, cleanBytes.begin() + 38);
    std::copy_n(bytes.begin() + 50, 4, cleanBytes.begin() + 50);
    testing::WriteBytes(clean, cleanBytes);
    const auto asSource = Build(path_, pattern_);
    EXPECT_FALSE(asSource.empty());
    EXPECT_EQ(asSource, Build(clean, pattern_));
    const auto asBackground = Build(depth_, path_);
    EXPECT_FALSE(asBackground.empty());
    EXPECT_EQ(asBackground, Build(depth_, clean));

    // The colours are the file's own, where its header says they are.
    const auto result = reference::Decode(asBackground);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->palette, decoded->palette);
}

INSTANTIATE_TEST_SUITE_P(AllFiles, SuiteFile, ::testing::ValuesIn(SuiteFiles()), [](const auto& test) {
    std::string name = test.param.substr(0, test.param.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

}  // namespace
}  // namespace quovist

namespace quovist {
namespace {

// The bitmap reader on its own, over every suite file: good files give what
// the plain decoder of reference_bitmap.h sees; questionable ones that it
// refuses are named here with their reason; bad ones are refused.
const std::set<std::string> kRefusedQuestionable = {
    "q/pal1huffmsb.bmp",     // Huffman 1D
    "q/pal8oversizepal.bmp", // 300 colours for 8 bits
    "q/rgb24jpeg.bmp",       // an embedded JPEG
    "q/rgb24png.bmp",        // an embedded PNG
    "q/rgb24rle24.bmp",      // RLE24
    "q/rgba64.bmp",          // 64 bits a pixel
};

struct ReadResult {
    ImageInfo info;
    std::vector<std::uint8_t> pixels;
};

// Opens `path` and reads all its rows, in two halves, bottom half first.
ReadResult ReadWhole(const std::string& path)
{
    auto reader = OpenImage(std::make_unique<MemorySource>(path, testing::ReadBytes(path)));
    ReadResult result{reader->info(), {}};
    const std::size_t rowBytes = std::size_t{result.info.width} * BytesPerPixel(result.info.format);
    result.pixels.resize(rowBytes * result.info.height);
    const std::uint32_t half = result.info.height / 2;
    const auto pitch = static_cast<std::ptrdiff_t>(rowBytes);
    reader->ReadRows(half, result.info.height - half, result.pixels.data() + half * rowBytes, pitch);
    reader->ReadRows(0, half, result.pixels.data(), pitch);
    return result;
}

class SuiteFileReader : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteFileReader, ReadsWhatAPlainDecoderSeesOrRefusesByName)
{
    const std::string name = GetParam();
    const std::string path = (SuiteFolder() / name).string();
    const bool good = name.starts_with("g/") || (name.starts_with("q/") && !kRefusedQuestionable.contains(name));
    // Its pixels use indices past its colour table: a depth image may, a
    // pattern may not (the pattern's loader refuses it).
    const bool badIndex = name == "b/pal8badindex.bmp";
    if (!good && !badIndex) {
        const std::string message = testing::MessageOf([&] { ReadWhole(path); });
        EXPECT_TRUE(message.starts_with(path + ": ") && message.size() > path.size() + 2)
            << "the reader took it or did not name it: " << message;
        return;
    }
    const auto expected = reference::Decode(testing::ReadBytes(path));
    ASSERT_TRUE(expected) << "the plain decoder cannot read it";
    const ReadResult got = ReadWhole(path);
    EXPECT_EQ(got.info.width, expected->width);
    EXPECT_EQ(got.info.height, expected->height);
    EXPECT_EQ(got.info.format == PixelFormat::Indexed8, expected->indexed);
    EXPECT_TRUE(got.pixels == expected->pixels);
    if (expected->indexed) {
        EXPECT_EQ(got.info.colours, expected->colours);
        EXPECT_TRUE(std::equal(expected->palette.begin(), expected->palette.end(), got.info.palette.begin()));
    }
    const std::string stem = name.substr(name.find('/') + 1);
    EXPECT_EQ(got.info.indexIsDepth, stem.starts_with("pal8"));
    if (badIndex) {
        EXPECT_TRUE(std::any_of(got.pixels.begin(), got.pixels.end(),
                                [&](std::uint8_t index) { return index >= got.info.colours; }));
    }
}

INSTANTIATE_TEST_SUITE_P(AllFiles, SuiteFileReader, ::testing::ValuesIn(SuiteFiles()), [](const auto& test) {
    std::string name = test.param.substr(0, test.param.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// The same pictures compressed and not: the same rows and colours.
TEST(SuiteFileReader, CompressedFilesGiveTheirUncompressedTwinsRows)
{
    for (const auto& [compressed, plain] : {std::pair{"g/pal8rle.bmp", "g/pal8.bmp"}, std::pair{"g/pal4rle.bmp", "g/pal4.bmp"}}) {
        const ReadResult a = ReadWhole((SuiteFolder() / compressed).string());
        const ReadResult b = ReadWhole((SuiteFolder() / plain).string());
        EXPECT_TRUE(a.pixels == b.pixels) << compressed;
        EXPECT_EQ(a.info.palette, b.info.palette) << compressed;
        EXPECT_EQ(a.info.colours, b.info.colours) << compressed;
        EXPECT_EQ(a.info.indexIsDepth, b.info.indexIsDepth) << compressed;
    }
}

}  // namespace
}  // namespace quovist
