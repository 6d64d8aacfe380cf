// The depth recorder behind --depth-out: whatever order the build's writer
// wants and however many threads build, the depth picture gets every row
// once, top-down, as 16-bit depths.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "formats/formats.h"
#include "formats/image.h"
#include "progress.h"
#include "run/depth_record.h"
#include "run/stereogram_run.h"

namespace quovist {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An ImageReader over pixels held in memory, with rows packed end to end without padding. It
// allows random access, so any refusal of an out-of-order read in these tests comes from the
// recorder wrapped around it.
class MemoryReader final : public ImageReader {
public:
    MemoryReader(ImageInfo info, Bytes pixels) : ImageReader("depth"), pixels_(std::move(pixels))
    {
        // Assigned in the body because info_ is inherited, and a constructor's initialiser list
        // can only name the class's own members.
        info_ = std::move(info);
    }
    bool randomAccess() const override { return true; }
    // Callers must keep first + count within the height, since the range is not checked here.
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        // Widening the width before multiplying keeps the product in std::size_t.
        const std::size_t rowBytes = std::size_t{info_.width} * BytesPerPixel(info_.format);
        // The source advances by packed rows and the destination by pitch, so a caller's row
        // padding is left untouched. The signed cast of i lets a negative pitch step backwards.
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (first + i) * rowBytes, rowBytes);
    }

private:
    Bytes pixels_;
};

// Takes rows in the order it names, and keeps nothing.
class NullWriter final : public ImageWriter {
public:
    // The order given here is what the run sees as its output's wish; the depth picture must come
    // out the same for each.
    explicit NullWriter(RowOrder order) : order_(order) {}
    RowOrder order() const override { return order_; }
    void WriteRows(std::uint32_t, std::uint32_t, const std::uint8_t*, std::ptrdiff_t) override {}
    void Finish() override {}

private:
    RowOrder order_;
};

// Reads a finished PNG back through the ordinary image reader, so that recorded depths can be
// compared as numbers.
std::vector<std::uint16_t> DecodeGrey16(const std::vector<std::uint8_t>& png)
{
    const auto reader = OpenImage(std::make_unique<MemorySource>("depth.png", png));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_EQ(reader->info().format, PixelFormat::Grey16);
    std::vector<std::uint16_t> levels(std::size_t{reader->info().width} * reader->info().height);
    // The pitch is in bytes, two for each sample.
    reader->ReadRows(0, reader->info().height, reinterpret_cast<std::uint8_t*>(levels.data()),
                     static_cast<std::ptrdiff_t>(reader->info().width * 2));
    return levels;
}

TEST(DepthRecorder, EveryRowOnceTopDownWhateverTheBuildsOrder)
{
    constexpr std::uint32_t kWidth = 37, kHeight = 300;
    // A true-colour picture: depths are luminances, spread to 16 bits.
    ImageInfo info;
    info.width = kWidth;
    info.height = kHeight;
    info.format = PixelFormat::Rgb24;
    Bytes pixels(std::size_t{kWidth} * kHeight * 3);
    std::vector<std::uint16_t> expected;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
        // The casts wrap at 256, so neighbouring rows differ: pixel 0 is (0, 5, 0), while pixel
        // 37, the first of row 1, is (3, 230, 12). A row repeated, lost or moved would show.
        pixels[3 * i] = static_cast<std::uint8_t>(i * 7);
        pixels[3 * i + 1] = static_cast<std::uint8_t>(i * 13 + 5);
        pixels[3 * i + 2] = static_cast<std::uint8_t>(i / 3);
        // Multiplying by 257 repeats the byte in both halves of the sample, so 0 stays 0 and 255
        // becomes 65535.
        expected.push_back(static_cast<std::uint16_t>(Luminance(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]) * 257));
    }
    PatternImage pattern;
    pattern.info.width = 16;
    pattern.info.height = 1;
    pattern.info.format = PixelFormat::Rgb24;
    // 16 pixels of 3 bytes make 48; the buffer starts uninitialised and has to be filled before
    // the run.
    pattern.pixels = ByteBuffer::Uninitialized(48);
    std::memset(pattern.pixels.data(), 9, 48);
    for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp, RowOrder::Any})
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, order " + std::to_string(static_cast<int>(order)));
            MemoryReader depth(info, pixels);
            MemorySink sink;
            const auto depthWriter = MakePngWriter(sink, DescribeDepthPicture(info));
            DepthRecorder recorder(depth, *depthWriter);
            NullWriter writer(order);
            StereogramOptions options;
            options.threads = threads;
            options.crossEyed = threads == 2;  // the file holds the depth map either way
            testing::RecordingProgress progress;
            // The recorder takes the place of the depth reader, so the run's own reads are what
            // feed the depth picture.
            RunStereogram(recorder, pattern, options, writer, progress);
            EXPECT_TRUE(recorder.complete());
            // The PNG has to be finished before the sink's bytes are decoded.
            depthWriter->Finish();
            EXPECT_EQ(DecodeGrey16(sink.bytes()), expected);
        }
}

TEST(DepthRecorder, SixteenBitDepthsKeepTheirPrecisionAndRowsMustComeInOrder)
{
    ImageInfo info;
    info.width = 3;
    info.height = 2;
    info.format = PixelFormat::Grey16;
    // Values such as 1 and 300 would not survive a trip through 8 bits.
    const std::vector<std::uint16_t> levels = {0, 1, 65535, 16384, 300, 40000};
    Bytes pixels(levels.size() * 2);
    std::memcpy(pixels.data(), levels.data(), pixels.size());
    MemoryReader depth(info, pixels);
    MemorySink sink;
    const auto writer = MakePngWriter(sink, DescribeDepthPicture(info));
    DepthRecorder recorder(depth, *writer);
    // False although the reader underneath allows random access: rows are passed on to the PNG as
    // they are read.
    EXPECT_FALSE(recorder.randomAccess());
    std::vector<std::uint8_t> row(6);
    // Row 1 is refused while row 0 is still due, and the refusal must leave the recorder usable,
    // as the next read takes row 0.
    EXPECT_THROW(recorder.ReadRows(1, 1, row.data(), 6), std::logic_error);
    recorder.ReadRows(0, 1, row.data(), 6);
    EXPECT_FALSE(recorder.complete());
    recorder.ReadRows(1, 1, row.data(), 6);
    EXPECT_TRUE(recorder.complete());
    writer->Finish();
    EXPECT_EQ(DecodeGrey16(sink.bytes()), levels);
}

TEST(DepthRecorder, InvertedSixteenBitDepthsAreWrittenAsTheBuildUsesThem)
{
    ImageInfo info;
    info.width = 4;
    info.height = 1;
    info.format = PixelFormat::Grey16;
    const std::vector<std::uint16_t> levels = {0, 1, 40000, 65535};
    Bytes pixels(levels.size() * 2);
    std::memcpy(pixels.data(), levels.data(), pixels.size());
    MemoryReader depth(info, pixels);
    MemorySink sink;
    const auto writer = MakePngWriter(sink, DescribeDepthPicture(info));
    // With true as the last argument each recorded level becomes 65535 minus itself, so 40000 is
    // written as 25535.
    DepthRecorder recorder(depth, *writer, true);
    std::vector<std::uint8_t> row(8);
    recorder.ReadRows(0, 1, row.data(), 8);
    writer->Finish();
    // The build itself still reads the depths as the file has them: the run
    // inverts them on its own.
    EXPECT_EQ(std::memcmp(row.data(), pixels.data(), row.size()), 0);
    EXPECT_EQ(DecodeGrey16(sink.bytes()), (std::vector<std::uint16_t>{65535, 65534, 25535, 0}));
}

}  // namespace
}  // namespace quovist
