#include "front/window_run.h"

#include "error.h"
#include "io/file_io.h"
#include "run/stereogram_run.h"
#include "formats/formats.h"

namespace quovist {

std::unique_ptr<ImageReader> OpenEightBitBitmap(const std::string& path)
{
    return OpenEightBitBitmap(OpenInputFile(path));
}

std::unique_ptr<ImageReader> OpenEightBitBitmap(std::unique_ptr<ByteSource> source)
{
    const std::string path = source->name();
    std::uint8_t signature[2] = {};
    const std::size_t got = source->ReadAt(0, signature);
    if (got == 0)
        throw Error(path + ": the file is empty");
    if (got < 2 || signature[0] != 'B' || signature[1] != 'M')
        throw Error(path + ": not a bitmap file (it does not start with \"BM\")");
    auto reader = OpenBitmap(std::move(source));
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
        const PatternImage pattern = LoadPattern(*OpenEightBitBitmap(settings.backgroundPath));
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
