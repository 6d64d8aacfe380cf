// The bad-file catalogue (tests/data/bad/catalogue.txt): each file, given as
// the source or the background beside a good file, fails the run with its
// message before the window hears anything, and the command-line tool exits 1
// with that same message, writes nothing and leaves an existing OUTPUT alone;
// the files that are merely of another kind build in both, alike.
// Paths that cannot be read at all, and the layouts that must build (top-down,
// short colour tables, longer headers), are here too.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "error.h"
#include "files.h"
#include "front/window_run.h"
#include "front/picture.h"
#include "message_of.h"
#include "process.h"
#include "progress.h"
#include "io/byte_io.h"
#include "formats/image.h"
#include "formats/formats.h"
#include "reference_bitmap.h"
#include "reference_rows.h"

namespace quovist {
namespace {

using testing::RunCli;
using testing::TempDir;

struct CatalogueEntry {
    std::string file;
    bool asSource = true;
    std::string expected;  // "{file}: TEXT" or a whole message
    // Refused by the bitmap reader itself; otherwise only where the role
    // says (as a pattern), or not at all.
    bool readerRefuses = true;
    // Read and built by the window and the tool; `expected` is then how the
    // reader describes the file.
    bool builds = false;
};

void PrintTo(const CatalogueEntry& entry, std::ostream* out)
{
    *out << entry.file << " as " << (entry.asSource ? "source" : "background");
}

std::filesystem::path BadFolder() { return testing::DataFolder() / "bad"; }

std::vector<CatalogueEntry> LoadCatalogue()
{
    std::vector<CatalogueEntry> entries;
    std::ifstream in(BadFolder() / "catalogue.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        std::istringstream fields(line);
        CatalogueEntry entry;
        std::string role;
        fields >> entry.file >> role >> std::ws;
        std::getline(fields, entry.expected);
        entry.asSource = role == "source" || role == "read-source";
        entry.readerRefuses = role == "source" || role == "background";
        entry.builds = role.starts_with("read-");
        entries.push_back(entry);
    }
    return entries;
}

std::string TestName(const ::testing::TestParamInfo<CatalogueEntry>& info)
{
    std::string name = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// A good 8 x 4 file with depths 0 to 255 and 256 colours, as the other file
// of each run.
std::vector<std::uint8_t> GoodFile()
{
    reference::Bitmap bitmap;
    bitmap.width = 8;
    bitmap.height = 4;
    for (int i = 0; i < 1024; ++i)
        bitmap.palette[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i * 5);
    for (std::uint32_t i = 0; i < 32; ++i)
        bitmap.pixels.push_back(static_cast<std::uint8_t>(i * 8));
    return testing::Encode(bitmap);
}

// Checks `message` against a catalogue expectation for the file at `path`.
::testing::AssertionResult MessageMatches(const std::string& message, const std::string& expected,
                                          const std::string& path)
{
    const std::string marker = "{file}: ";
    if (!expected.starts_with(marker)) {
        if (message == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "message '" << message << "', expected '" << expected << "'";
    }
    const std::string prefix = path + ": ";
    const std::string text = expected.substr(marker.size());
    if (message.starts_with(prefix) && message.find(text, prefix.size()) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message '" << message << "', expected '" << prefix << "...'"
                                         << " containing '" << text << "'";
}

class BadFile : public ::testing::TestWithParam<CatalogueEntry> {
protected:
    void SetUp() override
    {
        good_ = folder_ / "good.bmp";
        testing::WriteBytes(good_, GoodFile());
        bad_ = (BadFolder() / GetParam().file).string();
        ASSERT_TRUE(std::filesystem::is_regular_file(bad_)) << bad_;
    }
    std::string SourcePath() const { return GetParam().asSource ? bad_ : good_.string(); }
    std::string BackgroundPath() const { return GetParam().asSource ? good_.string() : bad_; }

    TempDir folder_;
    std::filesystem::path good_;
    std::string bad_;
};

TEST_P(BadFile, WindowRunFailsBeforeShowingAnythingOrBuildsAsTheTool)
{
    testing::RecordingProgress observer;
    const std::string message = testing::MessageOf([&] { CreateStereogram({SourcePath(), BackgroundPath(), 9}, observer); });
    if (message != testing::kNoError) {
        EXPECT_FALSE(GetParam().builds) << message;
        EXPECT_TRUE(MessageMatches(message, GetParam().expected, bad_));
        EXPECT_TRUE(observer.events.empty());
        return;
    }
    EXPECT_TRUE(GetParam().builds) << "the run built a picture";
    // A file of another kind builds what the command-line tool builds of it.
    const auto output = folder_ / "out.bmp";
    const auto built = RunCli({"--depth", "9", SourcePath(), BackgroundPath(), output.string()});
    EXPECT_TRUE(built.exited && built.exitCode == 0) << built.Describe();
    EXPECT_FALSE(observer.picture.empty());
    EXPECT_EQ(testing::ReadBytes(output), EncodeSavedFile(observer.picture));
}

TEST_P(BadFile, CliExitsOneWithTheRunsMessageAndWritesNothing)
{
    const auto output = folder_ / "out.bmp";
    if (GetParam().builds) {
        // The command-line tool reads every common kind of bitmap.
        const auto built = RunCli({"--depth", "9", SourcePath(), BackgroundPath(), output.string()});
        EXPECT_TRUE(built.exited && built.exitCode == 0) << built.Describe();
        EXPECT_TRUE(std::filesystem::exists(output));
        return;
    }
    // Once with no OUTPUT yet, once with an OUTPUT that must stay as it was.
    for (const bool existed : {false, true}) {
        const std::vector<std::uint8_t> before = {'o', 'l', 'd'};
        if (existed)
            testing::WriteBytes(output, before);
        const auto result = RunCli({"--depth", "9", SourcePath(), BackgroundPath(), output.string()});
        EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
        const std::string prefix = "quovist-cli: ";
        ASSERT_TRUE(result.err.starts_with(prefix) && result.err.ends_with("\n")) << result.err;
        // The window keeps its "Division by zero"; the tool names the file.
        const std::string expected =
            GetParam().expected == messages::kDivisionByZero
                ? "{file}: a pattern 0 pixels wide cannot be repeated (division by zero)"
                : GetParam().expected;
        EXPECT_TRUE(MessageMatches(result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1),
                                   expected, bad_));
        EXPECT_EQ(result.out, "");
        if (existed)
            EXPECT_EQ(testing::ReadBytes(output), before);
        else
            EXPECT_FALSE(std::filesystem::exists(output));
        // No temporary file left behind either.
        EXPECT_EQ(folder_.Entries(), (existed ? std::vector<std::string>{"good.bmp", "out.bmp"}
                                              : std::vector<std::string>{"good.bmp"}));
    }
}

// The bitmap reader alone: the files refused wherever they go fail with
// their message, on opening or while their rows are read; the others open
// and give all their rows.
TEST_P(BadFile, BitmapReaderRefusesOnlyTheFilesItMust)
{
    const auto bytes = testing::ReadBytes(bad_);
    std::string storage;
    const std::string message = testing::MessageOf([&] {
        auto reader = OpenBitmap(std::make_unique<MemorySource>(bad_, bytes));
        const ImageInfo& info = reader->info();
        std::vector<std::uint8_t> rows(std::size_t{info.width} * BytesPerPixel(info.format) * info.height);
        reader->ReadRows(0, info.height, rows.data(),
                         static_cast<std::ptrdiff_t>(std::size_t{info.width} * BytesPerPixel(info.format)));
        storage = info.storage;
    });
    if (message == testing::kNoError) {
        EXPECT_FALSE(GetParam().readerRefuses) << "the reader took it";
        if (GetParam().builds) {
            EXPECT_EQ(storage, GetParam().expected);
        }
    } else {
        EXPECT_TRUE(GetParam().readerRefuses) << message;
        if (GetParam().readerRefuses) {
            EXPECT_TRUE(MessageMatches(message, GetParam().expected, bad_));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadFile, ::testing::ValuesIn(LoadCatalogue()), TestName);

TEST(BadFileCatalogue, ListsEveryBadFileOnce)
{
    std::vector<std::string> listed;
    for (const auto& entry : LoadCatalogue())
        listed.push_back(entry.file);
    std::vector<std::string> present;
    for (const auto& file : std::filesystem::directory_iterator(BadFolder()))
        if (file.path().extension() == ".bmp")
            present.push_back(file.path().filename().string());
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(listed, present);
}

// Paths that cannot be opened as files, made where the test runs.
class UnopenablePath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        good_ = (folder_ / "good.bmp").string();
        testing::WriteBytes(good_, GoodFile());
    }

    // `user`: the tool runs as that user, and the window's run, which
    // cannot, is left out.
    void ExpectCannotOpen(const std::string& path, std::optional<uid_t> user = std::nullopt)
    {
        const bool asSource = GetParam();
        const std::string source = asSource ? path : good_;
        const std::string background = asSource ? good_ : path;
        const std::string message = "Cannot open file " + path;
        const auto before = folder_.Entries();

        if (!user) {
            testing::RecordingProgress observer;
            EXPECT_EQ(testing::MessageOf([&] { CreateStereogram({source, background, 6}, observer); }), message)
                << "reading " << path;
            EXPECT_TRUE(observer.events.empty());
        }

        const auto output = (folder_ / "out.bmp").string();
        testing::ProcessOptions options;
        options.user = user;
        const auto result = RunCli({source, background, output}, options);
        EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
        // The tool says why as well.
        EXPECT_TRUE(result.err.starts_with("quovist-cli: " + path + ": cannot open file: ")) << result.err;
        EXPECT_GT(result.err.size(), ("quovist-cli: " + path + ": cannot open file: \n").size()) << result.err;
        EXPECT_EQ(folder_.Entries(), before);
    }

    TempDir folder_;
    std::string good_;
};

TEST_P(UnopenablePath, Directory)
{
    std::filesystem::create_directory(folder_ / "folder.bmp");
    ExpectCannotOpen((folder_ / "folder.bmp").string());
}

TEST_P(UnopenablePath, MissingFile) { ExpectCannotOpen((folder_ / "missing.bmp").string()); }

// A path that runs through a regular file as if it were a folder fails with
// ENOTDIR for every user, root included.
TEST_P(UnopenablePath, PathThroughAFile) { ExpectCannotOpen(good_ + "/inner.bmp"); }

// Root reads files whatever their permissions, so as root the tool runs as
// another user, who may read the good file and the folder but not this one.
TEST_P(UnopenablePath, FileWithoutReadPermission)
{
    const auto locked = folder_ / "locked.bmp";
    testing::WriteBytes(locked, GoodFile());
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    if (::geteuid() != 0) {
        ExpectCannotOpen(locked.string());
        return;
    }
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(good_.c_str(), 0644), 0);
    ExpectCannotOpen(locked.string(), 65534);
    EXPECT_EQ(testing::RunCli({locked.string(), good_, (folder_ / "out.bmp").string()}).exitCode, 0)
        << "root should read what another user may not";
}

TEST_P(UnopenablePath, DevNull) { ExpectCannotOpen("/dev/null"); }

// Opening a pipe for reading waits for a writer; none comes.
TEST_P(UnopenablePath, NamedPipe)
{
    const auto pipe = folder_ / "pipe.bmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ExpectCannotOpen(pipe.string());
}

INSTANTIATE_TEST_SUITE_P(AsSourceOrBackground, UnopenablePath, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Source" : "Background"; });

// Layouts that are not the program's own but hold a good 8-bit picture: each
// must build exactly what the same picture gives in the program's layout,
// as the source and as the background.
struct GoodLayout {
    const char* name;
    testing::BitmapLayout layout;
    std::uint32_t colours;  // pixel values stay below this
};

void PrintTo(const GoodLayout& param, std::ostream* out) { *out << param.name; }

class GoodLayoutBuilds : public ::testing::TestWithParam<GoodLayout> {};

// Colours from `colours` on are black, as the result gives them when a
// background holds only `colours` entries.
reference::Bitmap Sample(std::uint32_t width, std::uint32_t height, std::uint32_t colours, unsigned salt)
{
    reference::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (std::uint32_t i = 0; i < 1024; ++i)
        bitmap.palette[i] = i % 4 == 3 || i / 4 >= colours ? 0 : static_cast<std::uint8_t>(i * 13 + salt);
    for (std::uint32_t i = 0; i < width * height; ++i)
        bitmap.pixels.push_back(static_cast<std::uint8_t>((i * 37 + i / width * 11 + salt) % colours));
    return bitmap;
}

TEST_P(GoodLayoutBuilds, SameSavedFileAsTheProgramLayout)
{
    const auto& param = GetParam();
    TempDir folder;
    // A 13 x 5 source and a 6 x 3 pattern: odd widths, so rows are padded.
    const auto depth = Sample(13, 5, param.colours, 1);
    const auto pattern = Sample(6, 3, param.colours, 2);
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        testing::WriteBytes(folder / name, bytes);
        return (folder / name).string();
    };
    const auto cleanDepth = write("clean-depth.bmp", testing::EncodeProgramLayout(depth));
    const auto cleanPattern = write("clean-pattern.bmp", testing::EncodeProgramLayout(pattern));
    const auto oddDepth = write("odd-depth.bmp", testing::Encode(depth, param.layout));
    const auto oddPattern = write("odd-pattern.bmp", testing::Encode(pattern, param.layout));

    const auto build = [&](const std::string& source, const std::string& background, const char* output) {
        const auto result = RunCli({"--depth", "6", source, background, (folder / output).string()});
        EXPECT_TRUE(result.exited && result.exitCode == 0) << source << " over " << background << ": "
                                                            << result.Describe();
        return testing::ReadBytes(folder / output);
    };
    const auto expected = build(cleanDepth, cleanPattern, "expected.bmp");
    EXPECT_EQ(build(oddDepth, cleanPattern, "odd-source.bmp"), expected);
    EXPECT_EQ(build(cleanDepth, oddPattern, "odd-background.bmp"), expected);

    // And the picture is the row rules' own, row by row.
    const auto saved = reference::Decode(expected);
    ASSERT_TRUE(saved);
    for (std::uint32_t y = 0; y < depth.height; ++y) {
        const auto row = reference::StereoRow({pattern.Row(y % pattern.height), pattern.width},
                                              {depth.Row(y), depth.width}, 6);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), saved->Row(y))) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GoodLayoutBuilds,
    ::testing::Values(GoodLayout{"StandardNoTail", {}, 256},
                      GoodLayout{"TopDown", {.topDown = true}, 256},
                      GoodLayout{"TopDownProgramTail", {.topDown = true, .tail = 2}, 256},
                      GoodLayout{"SixteenColours", {.clrUsed = 16}, 16},
                      GoodLayout{"OneColour", {.clrUsed = 1}, 1},
                      GoodLayout{"TopDownTwoColours", {.clrUsed = 2, .topDown = true}, 2},
                      GoodLayout{"V4Header", {.infoSize = 108, .clrUsed = 100}, 100},
                      GoodLayout{"V5HeaderTopDown", {.infoSize = 124, .topDown = true}, 256},
                      GoodLayout{"GapBeforeRows", {.clrUsed = 20, .gap = 12}, 20},
                      GoodLayout{"ColoursSaidTo256", {.clrUsed = 256}, 256}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quovist
