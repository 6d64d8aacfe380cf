// libFuzzer target: arbitrary bytes become a source file, a background file
// and a depth coefficient, and go through the whole run (checking both files,
// building the rows, decoding the result) and the saved-file writer, first in
// memory and then once more through real files. Both files also go through
// the picture readers of every format (CheckImageReaders).
//
// Input layout: SOURCE, then optionally the separator, one byte for the depth
// coefficient and BACKGROUND. Without the separator the same bytes serve as
// both files, so that any bitmap file on its own is a useful seed.
//
// Besides the sanitizers' own reports, the target aborts when the engine
// breaks one of its promises: a rejected input's message names the file, an
// accepted pair builds, decodes and saves, every row equals the literal row
// rules, and the file entry gives the same bytes and messages as the memory one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap_layout.h"
#include "error.h"
#include "generation_run.h"
#include "image.h"
#include "picture.h"
#include "reference.h"
#include "stereo_row.h"

namespace {

constexpr std::string_view kSeparator = "QUOVIST|";

// Huge results are valid; they are covered by the huge-input tests. Here
// they would only slow the search down or trip libFuzzer's memory limit.
constexpr std::uint64_t kMaxOutputBytes = 8u << 20;
constexpr std::uint64_t kMaxRowWork = 64u << 20;
// Rows are compared with the literal row rules up to this many byte copies.
constexpr std::uint64_t kMaxReferenceWork = 4u << 20;

#define FUZZ_CHECK(condition, ...)                                                        \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "quovist fuzz check failed: %s\n  ", #condition);       \
            std::fprintf(stderr, __VA_ARGS__);                                            \
            std::fprintf(stderr, "\n");                                                   \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

struct FuzzCase {
    std::span<const std::uint8_t> source;
    std::span<const std::uint8_t> background;
    int depthCoefficient = quovist::kMinDepthCoefficient;
};

FuzzCase Split(std::span<const std::uint8_t> data)
{
    constexpr int kRange = quovist::kMaxDepthCoefficient - quovist::kMinDepthCoefficient + 1;
    const auto at = std::search(data.begin(), data.end(), kSeparator.begin(), kSeparator.end());
    if (at == data.end())
        return {data, data, quovist::kMinDepthCoefficient + static_cast<int>(data.size() % kRange)};
    const auto split = static_cast<std::size_t>(at - data.begin());
    auto rest = data.subspan(split + kSeparator.size());
    int depth = quovist::kMinDepthCoefficient;
    if (!rest.empty()) {
        depth += rest.front() % kRange;
        rest = rest.subspan(1);
    }
    return {data.first(split), rest, depth};
}

quovist::ByteBuffer Copy(std::span<const std::uint8_t> bytes)
{
    auto buffer = quovist::ByteBuffer::Uninitialized(bytes.size());
    if (!bytes.empty())
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
}

// Records the run's effects so that their order can be checked.
class RecordingObserver : public quovist::RunObserver {
public:
    void SetProgressMaximum(std::uint32_t rows) override { events += "M" + std::to_string(rows); advances = 0; }
    void AdvanceProgress() override { ++advances; }
    void ShowPicture(quovist::Picture shown) override
    {
        events += "A" + std::to_string(advances) + "P";
        picture = std::move(shown);
    }
    void ResetProgress() override { events += "R"; }
    void ShowBuildTime(std::chrono::milliseconds) override { events += "T"; }
    void EnableSave() override { events += "S"; }

    std::string events;
    std::uint64_t advances = 0;
    quovist::Picture picture;
};

// What the in-memory run gave: the saved file, or the failure's message.
struct Outcome {
    std::optional<std::vector<std::uint8_t>> saved;
    std::string message;
    bool skipped = false;
};

std::optional<quovist::InputBitmap> Inspect(const std::string& name,
                                            std::span<const std::uint8_t> bytes, Outcome& outcome)
{
    try {
        return quovist::InspectInputBitmap(name, Copy(bytes));
    } catch (const quovist::Error& error) {
        outcome.message = error.what();
        FUZZ_CHECK(outcome.message.starts_with(name + ": ") && outcome.message.size() > name.size() + 2,
                   "a rejection must name the file and a reason: '%s'", outcome.message.c_str());
        return std::nullopt;
    }
}

// Where a file's length leaves no doubt, rows begin at bfOffBits as in any
// standard reader.
void CheckRowsMatchStandardReader(std::span<const std::uint8_t> file, const quovist::BitmapInfo& info)
{
    const std::uint64_t offBits = quovist::ReadU32(file, quovist::field::kOffBits);
    const std::uint64_t rows = info.height * info.stride;
    if (file.size() != offBits + rows && file.size() != offBits + rows + quovist::kTailSize)
        return;
    FUZZ_CHECK(info.rowsBegin == offBits, "rows at %llu, bfOffBits %llu",
               static_cast<unsigned long long>(info.rowsBegin), static_cast<unsigned long long>(offBits));
    const auto decoded = quovist::reference::Decode(file);
    FUZZ_CHECK(decoded && decoded->width == info.width && decoded->height == info.height,
               "a file the engine accepts must be a readable bitmap");
    for (std::uint32_t y = 0; y < info.height; ++y)
        FUZZ_CHECK(std::equal(decoded->Row(y), decoded->Row(y) + info.width, file.data() + info.RowOffset(y)),
                   "row %u differs from a standard reader's", y);
}

void CheckPalette(const quovist::Picture& picture, std::span<const std::uint8_t> background,
                  const quovist::BitmapInfo& info)
{
    const std::size_t stored = std::size_t{info.paletteEntries} * 4;
    const auto table = background.subspan(quovist::kFileHeaderSize + info.infoHeaderSize, stored);
    const auto& palette = picture.palette();
    FUZZ_CHECK(std::equal(table.begin(), table.end(), palette.begin()),
               "the result's colours must be the background's");
    FUZZ_CHECK(std::all_of(palette.begin() + static_cast<std::ptrdiff_t>(stored), palette.end(),
                           [](std::uint8_t b) { return b == 0; }),
               "colours the background lacks must be black");
}

void CheckRows(const quovist::Picture& picture, const quovist::InputBitmap& source,
               const quovist::InputBitmap& background, int depthCoefficient)
{
    const auto& s = source.info;
    const auto& b = background.info;
    if (std::uint64_t{s.height} * quovist::reference::StereoRowCost(s.width, b.width) > kMaxReferenceWork)
        return;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        const auto* pattern = background.bytes.data() + b.RowOffset(y % b.height);
        const auto* depth = source.bytes.data() + s.RowOffset(y);
        const auto expected = quovist::reference::StereoRow({pattern, b.width}, {depth, s.width}, depthCoefficient);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), picture.Row(y)),
                   "row %u of %u x %u over %u: not what the row rules give", y, s.width, s.height, b.width);
    }
}

void CheckSavedFile(const std::vector<std::uint8_t>& saved, const quovist::Picture& picture)
{
    FUZZ_CHECK(saved.size() == quovist::kHeaderSize + picture.height() * picture.stride(),
               "saved file of %zu bytes", saved.size());
    // The saved file is itself a valid input, in the standard layout.
    const auto again = quovist::InspectBitmap(saved, "saved");
    FUZZ_CHECK(again.width == picture.width() && again.height == picture.height() && again.HasProgramHeader() &&
                   !again.topDown && again.rowsBegin == quovist::kHeaderSize,
               "the saved file must read back as it was written");
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        FUZZ_CHECK(std::equal(picture.Row(y), picture.Row(y) + picture.width(), saved.data() + again.RowOffset(y)),
                   "saved row %u differs", y);
}

Outcome RunInMemory(const FuzzCase& input, const std::string& sourceName, const std::string& backgroundName)
{
    Outcome outcome;
    const auto source = Inspect(sourceName, input.source, outcome);
    if (!source)
        return outcome;
    CheckRowsMatchStandardReader(input.source, source->info);
    const auto background = Inspect(backgroundName, input.background, outcome);
    if (!background)
        return outcome;
    CheckRowsMatchStandardReader(input.background, background->info);

    const std::uint64_t width = std::uint64_t{source->info.width} + background->info.width;
    const std::uint64_t height = source->info.height;
    if (quovist::OutputLength(width, height) > kMaxOutputBytes ||
        (background->info.width > 0 &&
         height * quovist::reference::StereoRowCost(source->info.width, background->info.width) > kMaxRowWork)) {
        outcome.skipped = true;
        return outcome;
    }

    RecordingObserver progress;
    quovist::BuiltStereogram built;
    try {
        built = quovist::BuildStereogram(*source, *background, input.depthCoefficient, progress);
    } catch (const quovist::Error& error) {
        outcome.message = error.what();
        FUZZ_CHECK(background->info.width == 0 && outcome.message == quovist::messages::kDivisionByZero,
                   "only a background of width 0 may fail the build: '%s'", outcome.message.c_str());
        return outcome;
    }
    FUZZ_CHECK(background->info.width > 0, "a background of width 0 must fail");
    FUZZ_CHECK(progress.events == "M" + std::to_string(height) && progress.advances == height,
               "progress: %s then %llu rows", progress.events.c_str(),
               static_cast<unsigned long long>(progress.advances));
    FUZZ_CHECK(built.stream.size() == quovist::OutputLength(width, height), "stream of %zu bytes",
               built.stream.size());

    quovist::Picture picture;
    try {
        picture = quovist::DecodePicture(std::move(built.stream));
    } catch (const quovist::Error& error) {
        FUZZ_CHECK(false, "the engine's own result must decode: '%s'", error.what());
    }
    FUZZ_CHECK(picture.width() == width && picture.height() == height, "picture %u x %u", picture.width(),
               picture.height());
    CheckPalette(picture, input.background, background->info);
    CheckRows(picture, *source, *background, input.depthCoefficient);

    outcome.saved = quovist::EncodeSavedFile(picture);
    CheckSavedFile(*outcome.saved, picture);
    return outcome;
}

constexpr const char* kFileNames[] = {"source.bmp", "background.bmp", "output.bmp"};

std::string& Folder()
{
    static std::string folder;
    return folder;
}

void RemoveFolder()
{
    for (const char* name : kFileNames)
        ::unlink((Folder() + "/" + name).c_str());
    ::rmdir(Folder().c_str());
}

// A private folder for the file runs, removed when the fuzzer exits.
const std::string& TemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    Folder() = std::string(base && *base ? base : "/tmp") + "/quovist-fuzz.XXXXXX";
    FUZZ_CHECK(::mkdtemp(Folder().data()) != nullptr, "cannot make a temporary folder");
    std::atexit(RemoveFolder);
    return Folder();
}

void WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write %s", path.c_str());
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
               "cannot write %s", path.c_str());
    std::fclose(file);
}

std::vector<std::uint8_t> ReadWhole(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

// The same case through CreateStereogram and SavePicture, as the program and
// the command-line tool run it.
void RunThroughFiles(const FuzzCase& input, const Outcome& expected, const std::string& sourcePath,
                     const std::string& backgroundPath, const std::string& outputPath)
{
    WriteWhole(sourcePath, input.source);
    WriteWhole(backgroundPath, input.background);
    ::unlink(outputPath.c_str());

    RecordingObserver observer;
    try {
        quovist::CreateStereogram({sourcePath, backgroundPath, input.depthCoefficient}, observer);
        quovist::SavePicture(outputPath, observer.picture);
    } catch (const quovist::Error& error) {
        FUZZ_CHECK(!expected.saved && error.what() == expected.message, "file run: '%s', memory run: '%s'",
                   error.what(), expected.message.c_str());
        FUZZ_CHECK(::access(outputPath.c_str(), F_OK) != 0, "a failed run must write nothing");
        return;
    }
    FUZZ_CHECK(expected.saved.has_value(), "the file run built what the memory run refused: '%s'",
               expected.message.c_str());
    const std::string events = "M" + std::to_string(observer.picture.height()) + "A" +
                               std::to_string(observer.picture.height()) + "PRTS";
    FUZZ_CHECK(observer.events == events, "window effects %s", observer.events.c_str());
    FUZZ_CHECK(ReadWhole(outputPath) == *expected.saved, "the saved file differs from EncodeSavedFile");
}


// ---- PNG and JPEG readers -------------------------------------------------
// Any bytes through OpenImage: a refusal names the file; an accepted picture
// keeps to what ImageInfo promises, gives every row, and, when small, comes
// back unchanged through the PNG writer.

// Rows are read up to this many bytes of pixels; the header is always read.
constexpr std::uint64_t kMaxDecodedBytes = 16u << 20;

void CheckRefusal(const quovist::Error& error, const std::string& name)
{
    const std::string message = error.what();
    FUZZ_CHECK(message.starts_with(name + ": ") && message.size() > name.size() + 2,
               "a refused picture's message must name the file and a reason: '%s'", message.c_str());
}

std::optional<std::vector<std::uint8_t>> DecodeAll(quovist::ImageReader& reader)
{
    const quovist::ImageInfo& info = reader.info();
    const std::size_t rowBytes = std::size_t{info.width} * quovist::BytesPerPixel(info.format);
    std::vector<std::uint8_t> pixels(rowBytes * info.height);
    try {
        for (std::uint32_t y = 0; y < info.height; ++y)
            reader.ReadRows(y, 1, pixels.data() + y * rowBytes, static_cast<std::ptrdiff_t>(rowBytes));
    } catch (const quovist::Error& error) {
        CheckRefusal(error, reader.name());
        return std::nullopt;
    }
    return pixels;
}

void CheckImageReaders(std::span<const std::uint8_t> bytes)
{
    const std::string name = "picture";
    std::unique_ptr<quovist::ImageReader> reader;
    try {
        reader = quovist::OpenImage(std::make_unique<quovist::MemorySource>(name, bytes));
    } catch (const quovist::Error& error) {
        CheckRefusal(error, name);
        return;
    }
    const quovist::ImageInfo info = reader->info();
    FUZZ_CHECK(info.width <= quovist::kMaxDimension && info.height <= quovist::kMaxDimension, "%u x %u",
               info.width, info.height);
    FUZZ_CHECK(!info.storage.empty(), "a picture must say how it is stored");
    if (info.format == quovist::PixelFormat::Indexed8)
        FUZZ_CHECK(info.colours <= quovist::kPaletteEntries &&
                       std::all_of(info.palette.begin() + 4 * info.colours, info.palette.end(),
                                   [](std::uint8_t b) { return b == 0; }),
                   "%u colours and entries past them", info.colours);
    if (info.grey)
        for (std::uint32_t i = 0; i < quovist::kPaletteEntries; ++i)
            FUZZ_CHECK(info.palette[4 * i] == i && info.palette[4 * i + 1] == i && info.palette[4 * i + 2] == i,
                       "grey palette entry %u", i);
    const std::uint64_t decoded = std::uint64_t{info.width} * info.height * quovist::BytesPerPixel(info.format);
    if (decoded > kMaxDecodedBytes || info.width == 0 || info.height == 0)
        return;
    const auto pixels = DecodeAll(*reader);
    if (!pixels || (info.format == quovist::PixelFormat::Indexed8 && info.colours == 0))
        return;

    quovist::ResultInfo result;
    result.width = info.width;
    result.height = info.height;
    result.format = info.format;
    result.palette = info.palette;
    result.grey = info.grey;
    quovist::MemorySink sink;
    try {
        const auto writer = quovist::MakeWriter(quovist::FileFormat::Png, sink, result);
        writer->WriteRows(0, info.height, pixels->data(),
                          static_cast<std::ptrdiff_t>(std::size_t{info.width} * quovist::BytesPerPixel(info.format)));
        writer->Finish();
    } catch (const quovist::Error& error) {
        FUZZ_CHECK(false, "writing a decoded picture as PNG failed: '%s'", error.what());
    }
    const auto again = quovist::OpenImage(std::make_unique<quovist::MemorySource>("written", sink.bytes()));
    FUZZ_CHECK(again->info().width == info.width && again->info().height == info.height &&
                   again->info().format == info.format && again->info().grey == info.grey,
               "the written PNG describes another picture");
    // The colours, without the bitmap's fourth byte, which PNG does not hold.
    for (std::uint32_t i = 0; i < info.colours; ++i)
        FUZZ_CHECK(std::equal(info.palette.begin() + 4 * i, info.palette.begin() + 4 * i + 3,
                              again->info().palette.begin() + 4 * i),
                   "colour %u of the written PNG differs", i);
    FUZZ_CHECK(DecodeAll(*again) == pixels, "the written PNG holds other pixels");
}
// ---- end of PNG and JPEG readers ------------------------------------------

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = TemporaryFolder();
    static const std::string sourcePath = folder + "/" + kFileNames[0];
    static const std::string backgroundPath = folder + "/" + kFileNames[1];
    static const std::string outputPath = folder + "/" + kFileNames[2];

    const FuzzCase input = Split({data, size});
    CheckImageReaders(input.source);
    if (input.background.data() != input.source.data())
        CheckImageReaders(input.background);
    const Outcome outcome = RunInMemory(input, sourcePath, backgroundPath);
    if (!outcome.skipped)
        RunThroughFiles(input, outcome, sourcePath, backgroundPath, outputPath);
    return 0;
}
