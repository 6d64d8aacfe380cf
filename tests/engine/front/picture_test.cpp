// The saved file's bytes, and the file reads and all-or-nothing writes
// underneath.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "message_of.h"
#include "formats/bitmap_layout.h"
#include "bmp_fixture.h"
#include "formats/formats.h"
#include "io/byte_io.h"
#include "error.h"
#include "io/input_file.h"
#include "front/picture.h"
#include "reference_bitmap.h"

namespace quovist {
namespace {

using testing::Bytes;
using testing::MessageOf;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A picture of 8-bit indices over the fixtures' default colours, rows made
// of multiples of 7, whose header fields a saved file must carry.
Picture SamplePicture(std::uint32_t width = 5, std::uint32_t height = 3)
{
    ResultInfo result;
    result.width = width;
    result.height = height;
    // Each palette entry takes four bytes, the layout that a bitmap file uses for its colour
    // table.
    for (std::uint32_t colour = 0; colour < kPaletteEntries; ++colour)
        for (int channel = 0; channel < 4; ++channel)
            result.palette[colour * 4 + static_cast<std::uint32_t>(channel)] = testing::DefaultPaletteByte(colour, channel);
    // In the saved header these become the two resolution fields and the number of important
    // colours, which HeaderFields looks for at offsets 38, 42 and 50.
    result.extras = {2835, 3780, 200};
    Bytes pixels;
    // The cast keeps the low eight bits, so the values wrap: pixel 36 is 252 and pixel 37 is 259 -
    // 256 = 3.
    for (std::uint32_t i = 0; i < width * height; ++i)
        pixels.push_back(static_cast<std::uint8_t>(i * 7));
    // Given bottom row first: the writer takes rows in any order.
    PictureWriter writer(result);
    // The test comes before the decrement, so a height of 3 gives rows 2, 1, 0 and the unsigned
    // counter ends the loop properly. With one row per call there is no next row to step to, so
    // the stride may be 0.
    for (std::uint32_t y = height; y-- > 0;)
        writer.WriteRows(y, 1, pixels.data() + std::size_t{y} * width, 0);
    return writer.Take();
}

// A saved file read back as the window's run reads a picture: through the
// bitmap reader into a PictureWriter.
Picture ReadBack(const Bytes& file)
{
    const auto reader = OpenBitmap(MemorySource::Borrowing("saved.bmp", file));
    const ImageInfo& info = reader->info();
    ResultInfo result;
    result.width = info.width;
    result.height = info.height;
    result.format = info.format;
    result.palette = info.palette;
    result.extras = info.extras;
    // Rows lie close together without the file's padding, so the size divided by the height is the
    // stride for both reading and writing. The picture needs at least one row for that division.
    Bytes rows(std::size_t{info.width} * BytesPerPixel(info.format) * info.height);
    reader->ReadRows(0, info.height, rows.data(), static_cast<std::ptrdiff_t>(rows.size() / info.height));
    PictureWriter writer(result);
    writer.WriteRows(0, info.height, rows.data(), static_cast<std::ptrdiff_t>(rows.size() / info.height));
    return writer.Take();
}

TEST(SavedFile, HeaderFields)
{
    const Picture picture = SamplePicture(5, 3);  // stride 8
    const Bytes file = EncodeSavedFile(picture);
    // 14 bytes of file header, 40 of info header and 256 colours of 4 bytes make 1078. Three rows
    // of 5 pixels, each padded to 8 bytes, add 24.
    ASSERT_EQ(file.size(), 1078u + 24);
    // Multi-byte fields are little-endian. In the first case the shift binds before the OR, so B
    // is the low byte and comes first in the file.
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
        const std::uint32_t value = c.size == 2 ? reference::Get16(file, c.offset) : reference::Get32(file, c.offset);
        EXPECT_EQ(value, c.value) << c.field;
    }
    // The colour table begins at 54, after both headers. One channel of each entry is compared
    // here.
    for (std::uint32_t colour = 0; colour < 256; ++colour)
        ASSERT_EQ(file[54 + colour * 4], testing::DefaultPaletteByte(colour, 0)) << colour;
    // Rows bottom-up, padded with zeros.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.begin() + 1086), (Bytes{70, 77, 84, 91, 98, 0, 0, 0}));
    // The last 8 bytes are the top row, pixels 0 to 4. The first 8, checked above, are the bottom
    // row: pixels 10 to 14, so 70 to 98.
    EXPECT_EQ(Bytes(file.begin() + 1094, file.end()), (Bytes{0, 7, 14, 21, 28, 0, 0, 0}));
}

TEST(SavedFile, SizesUseTheWhole32BitFields)
{
    // 300 is 256 + 44 and needs a second byte, 65535 is the most that two bytes hold, and 70000 is
    // 0x11170 and needs a third.
    const struct { std::uint32_t width; Bytes bytes; } cases[] = {
        {300, {44, 1, 0, 0}},
        {65535, {0xFF, 0xFF, 0, 0}},
        {70000, {0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        const Bytes file = EncodeSavedFile(SamplePicture(c.width, 3));
        EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 22), c.bytes) << c.width;
        EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 26), (Bytes{3, 0, 0, 0})) << c.width;
    }
}

TEST(SavedFile, ReadsBackAsTheSamePicture)
{
    // 13 pixels are padded to 16 bytes in the file, so the reader has to drop three bytes from
    // each row to get the picture back.
    const Picture picture = SamplePicture(13, 4);
    const Bytes saved = EncodeSavedFile(picture);
    const Picture again = ReadBack(saved);
    ASSERT_EQ(again.width(), 13u);
    ASSERT_EQ(again.height(), 4u);
    // Comparing the encoded files covers the colours and the extra header fields along with the
    // pixels.
    EXPECT_EQ(EncodeSavedFile(again), saved);
}

class FileTest : public ::testing::Test {
protected:
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no set order, so they are sorted to be
        // comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir folder_;
};

TEST_F(FileTest, SaveWritesTheSavedFileAndReplacesWhatWasThere)
{
    const std::string path = folder_.File("out");  // no extension: the name is used as given
    // Longer than the 1102 bytes of the new file, so old bytes left at the end would show up in
    // the comparison.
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
    // A new file takes its mode from the process's umask, so the save has to carry these bits over
    // from the file it replaces.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SavePicture(path, SamplePicture());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // would fail the test too.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(FileTest, SaveOfAnEmptyPictureFailsAndWritesNothing)
{
    const std::string path = folder_.File("nothing.bmp");
    EXPECT_EQ(MessageOf([&] { SavePicture(path, Picture{}); }),
              "Cannot create file " + path + ": there is no picture to save");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileTest, SaveWhereNoFileCanBeCreated)
{
    // Three ways to fail: the folder does not exist, the path is itself a folder, and the name
    // ends in a slash.
    const std::string intoMissingFolder = folder_.File("missing/out.bmp");
    const std::string ontoFolder = folder_.path().string();
    const std::string endsInSlash = folder_.File("out.bmp/");
    for (const std::string& path : {intoMissingFolder, ontoFolder, endsInSlash})
        EXPECT_EQ(MessageOf([&] { SavePicture(path, SamplePicture()); }), "Cannot create file " + path);
    // Neither the missing folder nor a temporary file may have been created on the way.
    EXPECT_TRUE(Entries().empty());
}

// A write that fails part-way (here: the file-size limit is reached) leaves
// the old file as it was and no temporary file behind.
TEST_F(FileTest, FailedWriteLeavesTheOldFileWhole)
{
    const std::string path = folder_.File("old.bmp");
    const Bytes old(100, 0x42);
    WriteBytes(path, old);
    // The limit applies to a whole process and lowers the hard limit too, which an ordinary
    // process cannot raise again. A child takes it on, so the test program itself stays unlimited.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process. Ignored, it lets the write fail with
        // an error that the code can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The picture needs 1078 + 100 * 100 = 11078 bytes, so the limit is reached after the
        // headers, in the middle of the rows.
        const rlimit limit{1500, 1500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit status. It leaves by _exit, which runs no
        // destructors, so its copy of the fixture cannot clean up the folder that the parent is
        // still to check.
        const std::string message = MessageOf([&] { SavePicture(path, SamplePicture(100, 100)); });
        ::_exit(message == "Stream write error" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as expected";
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"old.bmp"});
}

TEST_F(FileTest, LoadReadsTheWholeFile)
{
    const std::string path = folder_.File("any.bin");
    // More than 64 KiB, with a pattern that runs through all 256 byte values before it repeats, as
    // 31 is odd.
    Bytes bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    WriteBytes(path, bytes);
    const ByteBuffer loaded = LoadFile(path);
    EXPECT_EQ(Bytes(loaded.data(), loaded.data() + loaded.size()), bytes);
}

TEST_F(FileTest, LoadRefusesWhatIsNotAReadableFile)
{
    // No such file, a folder, a path that leads through something that is no folder, and the empty
    // path, for which the message ends right after the word file and a space.
    const std::string missing = folder_.File("missing.bmp");
    const std::string folder = folder_.path().string();
    for (const std::string& path : {missing, folder, std::string("/dev/null/x"), std::string()})
        EXPECT_EQ(MessageOf([&] { LoadFile(path); }), "Cannot open file " + path);
}

}  // namespace
}  // namespace quovist
