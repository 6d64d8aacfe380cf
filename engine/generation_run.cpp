/*
 * Turns a depth bitmap and a pattern bitmap into a stereogram, by two separate routes.
 * BuildStereogram takes bitmaps already loaded and inspected, builds the rows itself and returns
 * one finished bitmap stream with its build time. CreateStereogram starts from paths, lets
 * RunStereogram fill a PictureWriter, and then hands the picture to the observer. On both routes
 * the input is checked before the first row is built, and the time covers the row work without the
 * loading.
 */
#include "generation_run.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "error.h"
#include "file_io.h"
#include "stereo_row.h"
#include "stereogram_run.h"
#include "formats/readers.h"

namespace quovist {

// The bytes are moved into the result before they are inspected, so the span and the name passed
// on are those of the result; the parameters are already emptied by then.
InputBitmap InspectInputBitmap(std::string name, ByteBuffer bytes)
{
    InputBitmap input{std::move(name), std::move(bytes), {}};
    input.info = InspectBitmap(input.bytes.span(), input.name);
    return input;
}

InputBitmap LoadInputBitmap(const std::string& path)
{
    return InspectInputBitmap(path, LoadFile(path));
}

BuiltStereogram BuildStereogram(const InputBitmap& source, const InputBitmap& background,
                                int depthCoefficient, RunObserver& progress)
{
    // A coefficient below 1 is a caller's mistake and throws std::invalid_argument, whereas bad
    // picture data throws Error.
    if (depthCoefficient < 1)
        throw std::invalid_argument("depth coefficient below 1");
    const std::uint32_t sourceWidth = source.info.width;
    const std::uint32_t height = source.info.height;
    const std::uint32_t backgroundWidth = background.info.width;
    const std::uint32_t backgroundHeight = background.info.height;
    if (backgroundWidth == 0)
        throw Error(messages::kDivisionByZero);

    // Each output row is one pattern width longer than the depth row: a depth picture 640 wide
    // with a pattern 100 wide gives 740.
    const std::uint32_t width = sourceWidth + backgroundWidth;
    const std::uint64_t stride = Stride(width);
    BuiltStereogram result;
    try {
        StereoRowBuilder builder(sourceWidth, backgroundWidth, depthCoefficient);
        const Header header = BuildHeader(background.bytes.span(), background.info, width, height);
        try {
            // The buffer starts with indeterminate bytes, so header, tail, pixels and row padding
            // must all be written below. This allocation has its own handler, to report the stream
            // apart from the smaller buffers that the outer handler covers.
            result.stream = ByteBuffer::Uninitialized(OutputLength(width, height));
        } catch (const std::bad_alloc&) {
            throw Error(messages::kOutOfMemoryExpandingStream);
        }
        std::uint8_t* out = result.stream.data();
        std::memcpy(out, header.data(), header.size());
        std::memset(out + result.stream.size() - kTailSize, 0, kTailSize);

        progress.SetProgressMaximum(height);
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t row = 0; row < height; ++row) {
            std::uint8_t* place = out + OutputRowOffset(result.stream.size(), width, row);
            // The pattern repeats downwards: with a pattern 100 rows high, output row 250 takes
            // pattern row 50, while the depth comes from row 250 itself.
            builder.Build(background.bytes.data() + background.info.RowOffset(row % backgroundHeight),
                          source.bytes.data() + source.info.RowOffset(row), place);
            // Clears the bytes between the pixels and the end of the padded row, which would
            // otherwise keep whatever the memory held.
            std::memset(place + width, 0, stride - width);
            progress.AdvanceProgress();
        }
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    } catch (const std::bad_alloc&) {
        throw Error(messages::kOutOfMemoryBuffers);
    }
    return result;
}

namespace {

// Interim: the file layer will read files in place.
std::unique_ptr<ByteSource> OpenInput(const std::string& path)
{
    return std::make_unique<MemorySource>(path, LoadFile(path));
}

}  // namespace

// Checks the signature before the headers are parsed, so that an empty file and a file of another
// kind each get their own message. ReadAt may return fewer bytes than asked for, so a one-byte
// file is refused by the count.
std::unique_ptr<ImageReader> OpenEightBitBitmap(const std::string& path)
{
    auto source = OpenInput(path);
    std::uint8_t signature[2] = {};
    const std::size_t got = source->ReadAt(0, signature);
    if (got == 0)
        throw Error(path + ": the file is empty");
    if (got < 2 || signature[0] != 'B' || signature[1] != 'M')
        throw Error(path + ": not a bitmap file (it does not start with \"BM\")");
    auto reader = OpenBitmap(std::move(source));
    // The depth of colour is known only once the headers are parsed, hence this check comes after
    // OpenBitmap.
    if (!reader->info().indexIsDepth)
        throw Error(reader->name() + ": " + reader->info().storage +
                    "; only 8-bit (256-colour) bitmaps can be used");
    return reader;
}

void CreateStereogram(const RunSettings& settings, RunObserver& observer)
{
    std::chrono::milliseconds elapsed{};
    Picture picture;
    {
        // The inputs are let go before the picture is shown, so that a front
        // end copying the picture does not hold them all at once.
        const auto source = OpenEightBitBitmap(settings.sourcePath);
        // The reader is a temporary that lasts until LoadPattern returns; only the pattern is
        // kept.
        const PatternImage pattern = LoadPattern(*OpenEightBitBitmap(settings.backgroundPath));
        PictureWriter writer(DescribeResult(source->info(), pattern));
        StereogramOptions options;
        options.depthCoefficient = settings.depthCoefficient;
        options.threads = 0;
        const auto start = std::chrono::steady_clock::now();
        RunStereogram(*source, pattern, options, writer, observer);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The picture has to be taken while the writer still exists, and is declared outside the
        // block to outlive it.
        picture = writer.Take();
    }
    observer.ShowPicture(std::move(picture));
    observer.ResetProgress();
    observer.ShowBuildTime(elapsed);
    observer.EnableSave();
}

}  // namespace quovist
