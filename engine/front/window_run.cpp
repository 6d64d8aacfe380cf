#include "front/window_run.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "error.h"
#include "io/input_file.h"
#include "rows/row_simd.h"
#include "run/stereogram_run.h"

namespace quovist {

namespace {

// The window holds its result as well as the depth; a depth picture past
// this is refused as memory it cannot have, before anything is allocated.
constexpr std::uint64_t kLargestHeldImage = std::uint64_t{1} << 30;

// A picture read whole when opened. Rows of PNG and JPEG files, and of
// bitmaps other than 8-bit ones (a pixel without a colour), may turn out bad
// only while they are read; read up front, they fail before the window has
// seen anything of the run. The window builds with whole-pixel shifts, so
// 16-bit colours are held as the 8-bit ones they are built as.
class HeldImage final : public ImageReader {
public:
    explicit HeldImage(ImageReader& reader)
        : ImageReader(reader.name()),
          rowBytes_(std::uint64_t{reader.info().width} * BytesPerPixel(Held(reader.info().format))),
          readBytes_(std::uint64_t{reader.info().width} * BytesPerPixel(reader.info().format))
    {
        info_ = reader.info();
        info_.format = Held(info_.format);
        if (rowBytes_ * info_.height > kLargestHeldImage) {
            // Read through a row at a time first: a file cut short or damaged
            // is refused for that, as it would be if it were smaller.
            std::vector<std::uint8_t> row(readBytes_);
            for (std::uint32_t y = 0; y < info_.height; ++y)
                reader.ReadRows(y, 1, row.data(), static_cast<std::ptrdiff_t>(readBytes_));
            throw Error(name() + ": " + std::to_string(rowBytes_ * info_.height) +
                        " bytes of pixels, more than the window can hold (1 GiB)");
        }
        try {
            pixels_ = ByteBuffer::Uninitialized(rowBytes_ * info_.height);
        } catch (const std::bad_alloc&) {
            throw Error(messages::OutOfMemoryLoading(name()));
        }
        if (pixels_.empty())
            return;
        if (readBytes_ == rowBytes_) {
            reader.ReadRows(0, info_.height, pixels_.data(), static_cast<std::ptrdiff_t>(rowBytes_));
            return;
        }
        std::vector<std::uint8_t> row(readBytes_);
        for (std::uint32_t y = 0; y < info_.height; ++y) {
            reader.ReadRows(y, 1, row.data(), static_cast<std::ptrdiff_t>(readBytes_));
            ReduceSamples(row.data(), readBytes_ / 2, false, pixels_.data() + rowBytes_ * y);
        }
    }

    bool randomAccess() const override { return true; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        if (first > info_.height || count > info_.height - first)
            throw std::out_of_range("rows past the picture asked for");
        if (rowBytes_ == 0)
            return;  // a picture of width 0: no bytes, and no buffers to copy between
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (first + i) * rowBytes_, rowBytes_);
    }

private:
    // 16-bit greys stay whole: they are two bytes, not six, and the run
    // reduces them as it reads them.
    static PixelFormat Held(PixelFormat format)
    {
        return format == PixelFormat::Rgb48 ? PixelFormat::Rgb24 : format;
    }

    std::uint64_t rowBytes_;
    std::uint64_t readBytes_;  // a row as the reader gives it
    ByteBuffer pixels_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenDepthImage(std::unique_ptr<ByteSource> source)
{
    auto reader = OpenImage(std::move(source));
    if (reader->info().indexIsDepth)
        return reader;
    return std::make_unique<HeldImage>(*reader);
}

void CreateStereogram(const RunSettings& settings, RunObserver& observer)
{
    std::chrono::milliseconds elapsed{};
    Picture picture;
    {
        // The inputs are let go before the picture is shown, so that a front
        // end copying the picture does not hold them all at once.
        const auto source = OpenDepthImage(OpenInputFile(settings.sourcePath));
        const PatternImage pattern = LoadPattern(*OpenImage(OpenInputFile(settings.backgroundPath)));
        PictureWriter writer(DescribeResult(source->info(), pattern));
        StereogramOptions options;
        options.depthCoefficient = settings.depthCoefficient;
        options.threads = 0;
        const auto start = std::chrono::steady_clock::now();
        RunStereogram(*source, pattern, options, writer, observer);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        picture = writer.Take();
    }
    observer.ShowPicture(std::move(picture));
    observer.ResetProgress();
    observer.ShowBuildTime(elapsed);
    observer.EnableSave();
}

}  // namespace quovist
