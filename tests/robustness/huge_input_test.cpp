// Inputs at the size limits. A full 65535 x 65535 build needs about 4 GB
// for the source and as much again for the result, too much for a test run,
// so the limits are reached in three cheaper ways: the size arithmetic at
// its largest values (a 65535 x 65535 file is opened by the bitmap reader
// through a memory map of a sparse file, which costs no memory); builds
// that are as wide or as tall as allowed but one or two rows or columns
// thin; and the
// out-of-memory paths, reached by running the command-line tool under an
// address-space limit.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sanitized.h"
#include "bmp_fixture.h"
#include "message_of.h"
#include "formats/bitmap_layout.h"
#include "formats/bmp_reader.h"
#include "io/byte_io.h"
#include "error.h"
#include "files.h"
#include "front/window_run.h"
#include "formats/formats.h"
#include "process.h"
#include "reference_bitmap.h"
#include "reference_rows.h"
#include "rows/stereo_row.h"

namespace quovist {
namespace {

using testing::Bytes;
using testing::RunCli;
using testing::WriteBytes;

testing::ProcessOptions Limits(std::chrono::seconds timeout, std::optional<std::uint64_t> addressSpace)
{
    testing::ProcessOptions options;
    options.timeout = timeout;
    options.addressSpaceBytes = addressSpace;
    return options;
}
using testing::TempDir;

// Writes an 8-bit bitmap file with a full colour table whose rows are all 0
// except the ones written later with WriteRow; the file system keeps the
// zeros as holes, so even a 4 GB file costs nothing.
class SparseBitmap {
public:
    SparseBitmap(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                 std::uint32_t tail = 0)
        : path_(path), width_(width), height_(height)
    {
        reference::Bitmap header;
        header.width = width;
        header.height = 0;  // header and colour table only
        for (std::uint32_t i = 0; i < 1024; ++i)
            header.palette[i] = static_cast<std::uint8_t>(i);
        auto bytes = testing::Encode(header);
        reference::Put32(bytes, 22, height);
        length_ = bytes.size() + reference::StrideOf(width) * height + tail;
        reference::Put32(bytes, 2, static_cast<std::uint32_t>(length_));
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(length_)), 0);
    }
    ~SparseBitmap() { ::close(fd_); }

    // Row `y` from the top.
    void WriteRow(std::uint32_t y, std::span<const std::uint8_t> pixels)
    {
        const std::uint64_t at = kHeaderSize + (height_ - 1 - std::uint64_t{y}) * reference::StrideOf(width_);
        EXPECT_EQ(::pwrite(fd_, pixels.data(), pixels.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(pixels.size()));
    }

    std::uint64_t length() const { return length_; }
    std::string path() const { return path_.string(); }
    int fd() const { return fd_; }

private:
    std::filesystem::path path_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint64_t length_ = 0;
    int fd_ = -1;
};

// The largest sizes, with values worked out by hand: any 32-bit step in the
// arithmetic would give a different number.
TEST(SizeArithmetic, LargestOutput)
{
    EXPECT_EQ(Stride(65535), 65536u);
    EXPECT_EQ(Stride(131070), 131072u);
    // 65535 + 65535 columns, 65535 rows: 1078 + 65535 * 131072 bytes in
    // indices; 54 + 65535 * (393210 + 2) in true colour.
    ResultInfo result;
    result.width = 131070;
    result.height = 65535;
    EXPECT_EQ(BitmapFileSize(result), 8'589'804'598u);
    result.format = PixelFormat::Rgb24;
    EXPECT_EQ(BitmapFileSize(result), 25'769'148'474u);
}

TEST(SizeArithmetic, LargestTiling)
{
    EXPECT_EQ(TileCount(65535, 1), 131070u);
    EXPECT_EQ(TileCount(65535, 2), 65536u);
    EXPECT_EQ(TileCount(65535, 65535), 2u);
    EXPECT_EQ(TileCount(1, 65535), 2u);
    const StereoRowBuilder builder(65535, 65535, 6);
    EXPECT_EQ(builder.outputWidth(), 131070u);
}

// A 65535 x 65535 file, mapped rather than read: the engine's checks and
// row offsets at the largest picture a file may hold.
struct LargestFileCase {
    const char* name;
    std::uint32_t tail;
    bool topDown;
    std::uint64_t topRowOffset;
    std::uint64_t bottomRowOffset;
};

void PrintTo(const LargestFileCase& param, std::ostream* out) { *out << param.name; }

class LargestFile : public ::testing::TestWithParam<LargestFileCase> {};

TEST_P(LargestFile, RowsAreFoundWithoutOverflow)
{
    const auto& param = GetParam();
    TempDir folder;
    SparseBitmap file(folder / "huge.bmp", 65535, 65535, param.tail);
    if (param.topDown) {
        std::vector<std::uint8_t> height(4);
        reference::Put32(height, 0, static_cast<std::uint32_t>(-65535));
        ASSERT_EQ(::pwrite(file.fd(), height.data(), 4, field::kHeight), 4);
    }
    void* map = ::mmap(nullptr, file.length(), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    ASSERT_NE(map, MAP_FAILED);
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), file.length());

    const auto reader = OpenBitmapReader(MemorySource::Borrowing("huge.bmp", bytes));
    const BitmapLayout& layout = reader->layout();
    EXPECT_EQ(layout.width, 65535u);
    EXPECT_EQ(layout.height, 65535u);
    EXPECT_EQ(layout.stride, 65536u);
    EXPECT_EQ(layout.RowOffset(0), param.topRowOffset);
    EXPECT_EQ(layout.RowOffset(65534), param.bottomRowOffset);
    ::munmap(map, file.length());
}

// 65535 rows of 65536 bytes = 4'294'901'760 bytes after the 1078-byte header.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LargestFile,
    ::testing::Values(LargestFileCase{"Standard", 0, false, 4'294'837'302u, 1078u},
                      LargestFileCase{"ProgramTail", 2, false, 4'294'837'302u, 1078u},
                      LargestFileCase{"TopDown", 0, true, 1078u, 4'294'837'302u}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LargestFile, CutShortIsRefusedWithTheTrueSizes)
{
    TempDir folder;
    SparseBitmap file(folder / "huge.bmp", 65535, 65535);
    ASSERT_EQ(::ftruncate(file.fd(), 4'000'000'000), 0);
    void* map = ::mmap(nullptr, 4'000'000'000, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    ASSERT_NE(map, MAP_FAILED);
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), 4'000'000'000);
    EXPECT_EQ(testing::MessageOf([&] { OpenBitmapReader(MemorySource::Borrowing("huge.bmp", bytes)); }),
              "huge.bmp: the file is too short for its 65535 rows of 65535 pixels "
              "(it has 4000000000 bytes, 4294902838 are needed)")
        << "a file without its last rows";
    ::munmap(map, 4'000'000'000);
}

std::vector<std::uint8_t> Ramp(std::uint32_t length, std::uint32_t seed)
{
    std::vector<std::uint8_t> values(length);
    for (std::uint32_t i = 0; i < length; ++i)
        values[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i / 300) * 50) % 256);
    return values;
}

// Builds with the command-line tool and checks every row of the saved file
// against the row rules.
void ExpectBuiltByTheRowRules(const std::vector<std::vector<std::uint8_t>>& depthRows,
                              const std::vector<std::vector<std::uint8_t>>& patternRows, int depthCoefficient)
{
    TempDir folder;
    const auto width = static_cast<std::uint32_t>(depthRows.front().size());
    const auto height = static_cast<std::uint32_t>(depthRows.size());
    SparseBitmap source(folder / "source.bmp", width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        source.WriteRow(y, depthRows[y]);
    const auto patternWidth = static_cast<std::uint32_t>(patternRows.front().size());
    const auto patternHeight = static_cast<std::uint32_t>(patternRows.size());
    SparseBitmap background(folder / "background.bmp", patternWidth, patternHeight, 2);
    for (std::uint32_t y = 0; y < patternHeight; ++y)
        background.WriteRow(y, patternRows[y]);

    const auto output = (folder / "out.bmp").string();
    const auto result = RunCli({"--depth", std::to_string(depthCoefficient), source.path(), background.path(), output},
                               Limits(std::chrono::seconds(600), std::nullopt));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.Describe();

    const auto saved = testing::ReadBytes(output);
    const std::uint64_t outputWidth = std::uint64_t{width} + patternWidth;
    ASSERT_EQ(saved.size(), 1078 + reference::StrideOf(outputWidth) * height);
    // The whole width in the header, not its low 16 bits.
    const auto header = reference::ReadHeader(saved);
    ASSERT_TRUE(header);
    EXPECT_EQ(static_cast<std::uint32_t>(header->width), outputWidth);
    EXPECT_EQ(static_cast<std::uint32_t>(header->height), height);
    const auto picture = reference::Decode(saved);
    ASSERT_TRUE(picture);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto expected = reference::StereoRow(patternRows[y % patternHeight], depthRows[y], depthCoefficient);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), picture->Row(y))) << "row " << y;
    }
}

TEST(WidestSource, BuildsOverAPattern)
{
    ExpectBuiltByTheRowRules({Ramp(65535, 1), Ramp(65535, 2)}, {Ramp(128, 3), Ramp(128, 4), Ramp(128, 5)}, 6);
}

TEST(WidestSource, BuildsOverTheWidestPattern)
{
    ExpectBuiltByTheRowRules({Ramp(65535, 1)}, {Ramp(65535, 2)}, 16);
}

TEST(TallestSource, BuildsEveryRow)
{
    std::vector<std::vector<std::uint8_t>> depth;
    for (std::uint32_t y = 0; y < 65535; ++y)
        depth.push_back({static_cast<std::uint8_t>(y * 5)});
    ExpectBuiltByTheRowRules(depth, {Ramp(3, 1), Ramp(3, 2), Ramp(3, 3), Ramp(3, 4)}, 6);
}

// Memory: the tool under a 1 GiB address-space limit. A sanitizer runtime
// reserves far more address space than that at start-up, so these run in
// the plain build only.
using testing::kSanitized;
constexpr std::uint64_t kAddressSpace = 1ull << 30;

// A picture larger than a bitmap file can hold is refused before any work,
// whatever memory it would take, and nothing is written.
void ExpectTooLargeForABitmap(const std::string& source, const std::string& background)
{
    TempDir folder;
    const auto output = (folder / "out.bmp").string();
    const auto result = RunCli({source, background, output}, Limits(std::chrono::seconds(120), kAddressSpace));
    EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
    EXPECT_EQ(result.err, "quovist-cli: " + output + ": cannot create file: " + kBitmapTooLarge + "\n");
    EXPECT_TRUE(folder.Entries().empty());
}

TEST(TooLarge, LargestSourceIsRefusedAtOnce)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    SparseBitmap source(folder / "source.bmp", 65535, 65535);
    SparseBitmap background(folder / "background.bmp", 16, 16);
    ExpectTooLargeForABitmap(source.path(), background.path());
}

// A source of width 0 costs no bytes however tall it is, yet with the
// widest background it asks for a result of 65535 rows of 65536 bytes: just
// under what a bitmap file can hold, and four times the address space. Rows
// go out as they are made, so it builds.
TEST(Streaming, WidestResultBuildsWithinTheAddressSpace)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    SparseBitmap source(folder / "source.bmp", 0, 65535);
    SparseBitmap background(folder / "background.bmp", 65535, 1);
    const auto result = RunCli({source.path(), background.path(), "/dev/null"},
                               Limits(std::chrono::seconds(300), kAddressSpace));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.Describe();
    EXPECT_TRUE(result.out.starts_with("/dev/null: 65535 x 65535, built in ")) << result.out;
}

// The tool reads and writes rows as it builds them: a 1.3 GB depth image
// builds within a 1 GiB address space. The result goes to a device, which
// is written straight into, so the test costs no disk.
TEST(Streaming, PictureLargerThanTheAddressSpaceBuilds)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    SparseBitmap source(folder / "source.bmp", 65535, 20000);
    source.WriteRow(0, Ramp(65535, 1));
    source.WriteRow(19999, Ramp(65535, 2));
    SparseBitmap background(folder / "background.bmp", 128, 128);
    const auto result = RunCli({source.path(), background.path(), "/dev/null"},
                               Limits(std::chrono::seconds(300), kAddressSpace));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.Describe();
    EXPECT_EQ(result.err, "");
}

// Threads take no address space of their own for their allocations: a
// 4096 x 3072 true-colour PNG on eight threads builds within 256 MB, which
// its buffers fit in many times over, where eight arenas of 64 MB would not.
TEST(Streaming, ThreadsShareTheAddressSpace)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    SparseBitmap source(folder / "source.bmp", 4096, 3072);
    for (std::uint32_t y = 0; y < 3072; y += 97)
        source.WriteRow(y, Ramp(4096, y));
    testing::BmpFixture colours;
    colours.width = 64;
    colours.height = 64;
    colours.bitCount = 24;
    colours.pixels = Ramp(64 * 64 * 3, 7);
    const std::string background = (folder / "colours.bmp").string();
    WriteBytes(background, colours.Build());
    const auto result = RunCli({"--jobs=8", "--format=png", source.path(), background, "/dev/null"},
                               Limits(std::chrono::seconds(120), std::uint64_t{256} << 20));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.Describe();
    EXPECT_TRUE(result.out.starts_with("/dev/null: 4160 x 3072, built in ")) << result.out;
}

// A depth picture of runs, `height` rows of 8000: bands, and a disc nearer
// than them.
Bytes RunsDepth(std::uint32_t height)
{
    constexpr std::uint32_t kWidth = 8000;
    Bytes pixels(std::size_t{kWidth} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::int64_t dx = std::int64_t{x} - 4000, dy = std::int64_t{y} - 3000;
            pixels[std::size_t{y} * kWidth + x] =
                dx * dx + dy * dy < 2000 * 2000 ? 200 : static_cast<std::uint8_t>((x / 250 + y / 150) * 3);
        }
    return pixels;
}

// An RLE depth picture is decoded as its rows are asked for: an 8000 x 6000
// one (a small file, 48 MB of pixels) builds in about the memory of an
// 8000 x 600 one, into a bitmap (rows asked for from the bottom) and into a
// PNG (from the top), and its results are those of the same picture
// uncompressed.
TEST(Streaming, RleDepthBuildsInMemoryOfItsWidth)
{
    TempDir folder;
    // The files are written before any run, so that the test holds nothing
    // large when a child starts: its peak memory counts the test's own.
    for (const std::uint32_t height : {600u, 6000u}) {
        const Bytes pixels = RunsDepth(height);
        testing::BmpFixture rle;
        rle.width = 8000;
        rle.height = static_cast<std::int32_t>(height);
        rle.compression = 1;
        rle.stream = testing::Rle8Runs(pixels, 8000, height);
        WriteBytes(folder.File("rle" + std::to_string(height) + ".bmp"), rle.Build());
        if (height == 6000) {
            testing::BmpFixture plain;
            plain.width = 8000;
            plain.height = 6000;
            plain.pixels = pixels;
            WriteBytes(folder.File("plain.bmp"), plain.Build());
        }
    }
    ASSERT_LT(std::filesystem::file_size(folder.File("rle6000.bmp")), 2u << 20);
    testing::BmpFixture pattern;
    pattern.width = 128;
    pattern.height = 128;
    pattern.pixels.resize(128 * 128);
    for (std::size_t i = 0; i < pattern.pixels.size(); ++i)
        pattern.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 128 * 3);
    const std::string background = folder.Write("pattern.bmp", pattern.Build());

    // Every run first, and the results compared after, for the same reason.
    const std::string kinds[] = {".bmp", ".png"};
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        std::uint64_t peak[2] = {};
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string name = i == 0 ? "rle600" : "rle6000";
            // The same threads for both: how many the tool picks by itself
            // follows the machine's load at that moment.
            const auto result =
                RunCli({"--jobs=2", folder.File(name + ".bmp"), background, folder.File(name + ".out" + kind)});
            ASSERT_TRUE(result.exited && result.exitCode == 0) << result.Describe();
            peak[i] = result.peakKilobytes;
        }
        // Held whole, the taller picture's rows would take 43 MB more.
        if (!kSanitized) {
            EXPECT_LT(peak[1], peak[0] + 8 * 1024) << "8000 x 600: " << peak[0] << " KB, 8000 x 6000: " << peak[1]
                                                   << " KB";
        }
        const auto plain = RunCli({folder.File("plain.bmp"), background, folder.File("plain.out" + kind)});
        ASSERT_TRUE(plain.exited && plain.exitCode == 0) << plain.Describe();
    }
    for (const std::string& kind : kinds)
        EXPECT_TRUE(testing::ReadBytes(folder.File("rle6000.out" + kind)) ==
                    testing::ReadBytes(folder.File("plain.out" + kind)))
            << kind << ": the RLE picture's result differs from the uncompressed one's";
}

}  // namespace
}  // namespace quovist
