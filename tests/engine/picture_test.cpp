// The picture view's bitmap reader, the saved file's bytes, and the file
// reads and all-or-nothing writes underneath.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "formats/bitmap_layout.h"
#include "bmp_fixture.h"
#include "error.h"
#include "io/input_file.h"
#include "front/picture.h"

namespace quovist {
namespace {

using testing::BmpFixture;
using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The buffer starts without defined contents, so the copy has to fill all of it; it does, as the
// size is taken from the same bytes.
ByteBuffer ToBuffer(const Bytes& bytes)
{
    ByteBuffer buffer = ByteBuffer::Uninitialized(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return buffer;
}

Picture SamplePicture(std::uint32_t width = 5, std::uint32_t height = 3)
{
    BmpFixture fixture;
    fixture.width = static_cast<std::int32_t>(width);
    fixture.height = static_cast<std::int32_t>(height);
    fixture.clrImportant = 200;
    // Pixels go in top row first, each 7 more than the one before, kept to a byte: in a 5 by 3
    // picture the last row starts at i = 10 with 70, and in larger ones i = 37 gives 259, stored
    // as 3.
    for (std::uint32_t i = 0; i < width * height; ++i)
        fixture.pixels.push_back(static_cast<std::uint8_t>(i * 7));
    fixture.tail = true;
    return DecodePicture(ToBuffer(fixture.Build()));
}

// Turns a thrown Error into its text, so that a test can compare the exact message. Exceptions of
// other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST(DecodePicture, TakesRowsRightAfterTheColourTable)
{
    // A standard file: colour table of 252 entries, no tail.
    BmpFixture fixture;
    fixture.width = 3;
    fixture.height = 2;
    fixture.clrUsed = 252;
    fixture.pixels = {1, 2, 3, 4, 5, 6};
    const Picture picture = DecodePicture(ToBuffer(fixture.Build()));
    ASSERT_EQ(picture.width(), 3u);
    ASSERT_EQ(picture.height(), 2u);
    EXPECT_EQ(Bytes(picture.Row(0), picture.Row(0) + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(picture.Row(1), picture.Row(1) + 3), (Bytes{4, 5, 6}));
    // A colour takes four bytes, so entry 251, the last of the 252 in the table, starts at byte
    // 1004, and entry 252 is the first one the file does not give.
    EXPECT_EQ(picture.palette()[251 * 4], testing::DefaultPaletteByte(251, 0));
    EXPECT_EQ(picture.palette()[252 * 4 + 1], 0) << "colours beyond the table are black";
}

TEST(DecodePicture, Refusals)
{
    // Rows four pixels wide need no padding, so dropping the file's last byte cuts into the
    // pixels.
    const Bytes good = [] { BmpFixture f; f.width = 4; f.height = 2; return f.Build(); }();
    // Each case damages its own copy of the good file. Byte 26 is the low byte of the plane count;
    // 30 bytes end inside the 40-byte header that starts at 14, and 600 bytes end inside the
    // colour table that starts at 54.
    const struct { const char* name; std::function<Bytes()> file; const char* message; } cases[] = {
        {"no signature", [&] { Bytes b = good; b[0] = 'X'; return b; }, "Bitmap image is not valid"},
        {"two planes", [&] { Bytes b = good; b[26] = 2; return b; }, "Bitmap image is not valid"},
        {"header cut short", [&] { return Bytes(good.begin(), good.begin() + 30); }, "Stream read error"},
        {"colour table cut short", [&] { return Bytes(good.begin(), good.begin() + 600); }, "Stream read error"},
        {"rows cut short", [&] { return Bytes(good.begin(), good.end() - 1); }, "Stream read error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { DecodePicture(ToBuffer(c.file())); }), c.message) << c.name;
}

TEST(SavedFile, HeaderFields)
{
    const Picture picture = SamplePicture(5, 3);  // stride 8
    const Bytes file = EncodeSavedFile(picture);
    // 14 + 40 bytes of headers and 256 colours of 4 bytes make 1078; three rows of 8 bytes make
    // 24.
    ASSERT_EQ(file.size(), 1078u + 24);
    const struct { const char* field; std::size_t offset, size; std::uint32_t value; } cases[] = {
        {"bfType", 0, 2, 'B' | 'M' << 8},
        {"bfSize", 2, 4, 1102},
        {"reserved", 6, 4, 0},
        {"bfOffBits", 10, 4, 1078},
        {"biSize", 14, 4, 40},
        {"biWidth", 18, 4, 5},
        {"biHeight", 22, 4, 3},
        {"biPlanes", 26, 2, 1},
        {"biBitCount", 28, 2, 8},
        {"biCompression", 30, 4, 0},
        {"biSizeImage", 34, 4, 24},
        {"biXPelsPerMeter", 38, 4, 2835},
        {"biYPelsPerMeter", 42, 4, 3780},
        {"biClrUsed", 46, 4, 256},  // also when the source of the colours said 0
        {"biClrImportant", 50, 4, 200},
    };
    for (const auto& c : cases) {
        // Two-byte fields need their own read: four bytes from offset 26 would take in biBitCount
        // as well and give 1 + 8 * 65536.
        const std::uint32_t value = c.size == 2 ? ReadU16(file, c.offset) : ReadU32(file, c.offset);
        EXPECT_EQ(value, c.value) << c.field;
    }
    for (std::uint32_t colour = 0; colour < 256; ++colour)
        ASSERT_EQ(file[54 + colour * 4], testing::DefaultPaletteByte(colour, 0)) << colour;
    // Rows bottom-up, padded with zeros.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.begin() + 1086), (Bytes{70, 77, 84, 91, 98, 0, 0, 0}));
    // The file's third row starts at 1078 + 2 * 8 = 1094 and is the picture's top one, i = 0 to 4;
    // the row at 1078 is the bottom one, i = 10 to 14.
    EXPECT_EQ(Bytes(file.begin() + 1094, file.end()), (Bytes{0, 7, 14, 21, 28, 0, 0, 0}));
}

TEST(SavedFile, ReadsBackAsTheSamePicture)
{
    // Width 13 gives rows padded to 16 bytes, so the reader has to skip the padding to find the
    // next row.
    const Picture picture = SamplePicture(13, 4);
    const Picture again = DecodePicture(ToBuffer(EncodeSavedFile(picture)));
    EXPECT_EQ(EncodeSavedFile(again), EncodeSavedFile(picture));
}

class FileTest : public ::testing::Test {
protected:
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir folder_;
};

TEST_F(FileTest, SaveWritesTheSavedFileAndReplacesWhatWasThere)
{
    const std::string path = folder_.File("out");  // no extension: the name is used as given
    // Longer than the 1102 bytes that replace it, so old bytes left after the new ones would show.
    WriteBytes(path, Bytes(5000, 0x55));
    const Picture picture = SamplePicture();
    SavePicture(path, picture);
    EXPECT_EQ(ReadBytes(path), EncodeSavedFile(picture));
    EXPECT_EQ(Entries(), std::vector<std::string>{"out"}) << "a temporary file was left behind";
}

TEST_F(FileTest, SaveKeepsTheModeOfTheFileItReplaces)
{
    const std::string path = folder_.File("shared.bmp");
    WriteBytes(path, Bytes(10, 1));
    // Set with chmod because the mode given when a file is created is subject to the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SavePicture(path, SamplePicture());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type, which st_mode holds beside the permission bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(FileTest, SaveOfAnEmptyPictureFailsAndWritesNothing)
{
    const std::string path = folder_.File("nothing.bmp");
    EXPECT_EQ(ErrorOf([&] { SavePicture(path, Picture{}); }),
              "Cannot create file " + path + ": there is no picture to save");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileTest, SaveWhereNoFileCanBeCreated)
{
    // A parent folder that does not exist, a path that is itself a folder, and a name whose
    // trailing slash asks for a folder.
    const std::string intoMissingFolder = folder_.File("missing/out.bmp");
    const std::string ontoFolder = folder_.path().string();
    const std::string endsInSlash = folder_.File("out.bmp/");
    for (const std::string& path : {intoMissingFolder, ontoFolder, endsInSlash})
        EXPECT_EQ(ErrorOf([&] { SavePicture(path, SamplePicture()); }), "Cannot create file " + path);
    EXPECT_TRUE(Entries().empty());
}

// A write that fails part-way (here: the file-size limit is reached) leaves
// the old file as it was and no temporary file behind.
TEST_F(FileTest, FailedWriteLeavesTheOldFileWhole)
{
    const std::string path = folder_.File("old.bmp");
    const Bytes old(100, 0x42);
    WriteBytes(path, old);
    // The size limit holds for a whole process, so it is set in a child and the test's own process
    // keeps writing freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process at the limit; ignored, it lets the write return
        // an error that SavePicture can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The new file would be 1078 + 100 * 100 = 11078 bytes, so the limit falls after the
        // colour table, among the rows.
        const rlimit limit{1500, 1500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child's result reaches the parent only as its exit status. Leaving through _exit
        // skips destructors and exit handlers, so the child does not clean up what the parent
        // still uses.
        const std::string message = ErrorOf([&] { SavePicture(path, SamplePicture(100, 100)); });
        ::_exit(message == "Stream write error" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // counts as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as expected";
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"old.bmp"});
}

TEST_F(FileTest, LoadReadsTheWholeFile)
{
    const std::string path = folder_.File("any.bin");
    // More than 65536 bytes, so a read that stopped at 64 KiB would be noticed.
    Bytes bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    WriteBytes(path, bytes);
    const ByteBuffer loaded = LoadFile(path);
    EXPECT_EQ(Bytes(loaded.data(), loaded.data() + loaded.size()), bytes);
}

TEST_F(FileTest, LoadRefusesWhatIsNotAReadableFile)
{
    const std::string missing = folder_.File("missing.bmp");
    const std::string folder = folder_.path().string();
    // On Linux a folder can be opened for reading, so a successful open alone does not show that
    // the path is a file.
    for (const std::string& path : {missing, folder, std::string("/dev/null/x"), std::string()})
        EXPECT_EQ(ErrorOf([&] { LoadFile(path); }), "Cannot open file " + path);
}

}  // namespace
}  // namespace quovist
