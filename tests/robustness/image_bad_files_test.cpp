// The bad PNG and JPEG files (tests/data/bad/catalogue-png-jpeg.txt): each
// is refused by its reader, on opening or while its rows are read, with the
// catalogued message, by the window's run before the window hears anything,
// and by the command-line tool; and every such file in the folder is
// catalogued.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_of.h"
#include "error.h"
#include "formats/image.h"
#include "front/picture.h"
#include "front/window_run.h"
#include "bmp_fixture.h"
#include "files.h"
#include "process.h"
#include "progress.h"

namespace quovist {
namespace {

struct Entry {
    std::string file;
    std::string role;      // "source" or "background"
    std::string expected;  // "{file}: TEXT"
};

void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.file; }

std::filesystem::path BadFolder() { return testing::DataFolder() / "bad"; }

std::vector<Entry> LoadEntries()
{
    std::vector<Entry> entries;
    std::ifstream in(BadFolder() / "catalogue-png-jpeg.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        std::istringstream fields(line);
        Entry entry;
        std::string role;
        fields >> entry.file >> role >> std::ws;
        entry.role = role;
        std::getline(fields, entry.expected);
        entries.push_back(entry);
    }
    return entries;
}

class BadImageFile : public ::testing::TestWithParam<Entry> {};

TEST_P(BadImageFile, RefusedByItsReaderWithItsMessage)
{
    const std::string path = (BadFolder() / GetParam().file).string();
    const auto bytes = testing::ReadBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const std::string message = testing::MessageOf([&] {
        const auto reader = OpenImage(std::make_unique<MemorySource>(path, bytes));
        const ImageInfo& info = reader->info();
        std::vector<std::uint8_t> row(std::size_t{info.width} * BytesPerPixel(info.format));
        for (std::uint32_t y = 0; y < info.height; ++y)
            reader->ReadRows(y, 1, row.data(), static_cast<std::ptrdiff_t>(row.size()));
    });
    const std::string marker = "{file}: ";
    ASSERT_TRUE(GetParam().expected.starts_with(marker)) << GetParam().expected;
    const std::string text = GetParam().expected.substr(marker.size());
    EXPECT_TRUE(message.starts_with(path + ": ") && message.find(text, path.size() + 2) != std::string::npos)
        << "message '" << message << "', expected '" << path << ": ...' containing '" << text << "'";
}

// The window's run: a file found bad only while its rows are read fails the
// run all the same before the window has seen any of it.
TEST_P(BadImageFile, WindowRunFailsWithItsMessageBeforeTheWindowHearsAnything)
{
    testing::RecordingProgress observer;
    const std::string path = (BadFolder() / GetParam().file).string();
    testing::TempDir folder;
    const auto good = (folder / "good.bmp").string();
    testing::BmpFixture fixture;
    fixture.width = 8;
    fixture.height = 4;
    testing::WriteBytes(good, fixture.Build());
    const bool asSource = GetParam().role == "source";
    const std::string message =
        testing::MessageOf([&] { CreateStereogram({asSource ? path : good, asSource ? good : path, 6}, observer); });
    const std::string text = GetParam().expected.substr(std::string("{file}: ").size());
    EXPECT_TRUE(message.starts_with(path + ": ") && message.find(text, path.size() + 2) != std::string::npos)
        << "message '" << message << "', expected '" << path << ": ...' containing '" << text << "'";
    EXPECT_TRUE(observer.events.empty());
}

// The whole tool: in its role, the file fails the run with its message,
// exit status 1, and nothing written.
TEST_P(BadImageFile, CliExitsOneWithItsMessageAndWritesNothing)
{
    const std::string path = (BadFolder() / GetParam().file).string();
    testing::TempDir folder;
    const auto good = (folder / "good.bmp").string();
    testing::BmpFixture fixture;
    fixture.width = 8;
    fixture.height = 4;
    testing::WriteBytes(good, fixture.Build());
    const bool asSource = GetParam().role == "source";
    const auto output = (folder / "out.png").string();
    const auto result = testing::RunCli({asSource ? path : good, asSource ? good : path, output});
    EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
    const std::string text = GetParam().expected.substr(std::string("{file}: ").size());
    EXPECT_TRUE(result.err.starts_with("quovist-cli: " + path + ": ") && result.err.find(text) != std::string::npos)
        << result.err;
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"good.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadImageFile, ::testing::ValuesIn(LoadEntries()), [](const auto& test) {
    std::string name = test.param.file;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

TEST(BadImageFileCatalogue, ListsEveryPngAndJpegOnce)
{
    std::vector<std::string> listed;
    for (const auto& entry : LoadEntries())
        listed.push_back(entry.file);
    std::vector<std::string> present;
    for (const auto& file : std::filesystem::directory_iterator(BadFolder()))
        if (file.path().extension() == ".png" || file.path().extension() == ".jpg")
            present.push_back(file.path().filename().string());
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(listed, present);
}

}  // namespace
}  // namespace quovist
