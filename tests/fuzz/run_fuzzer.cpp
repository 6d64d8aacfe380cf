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
// Each file also goes through the image reader on its own (OpenImage and
// ReadRows over every row), whatever its kind.
//
// Besides the sanitizers' own reports, the target aborts when the engine
// breaks one of its promises: a rejected input's message names the file, an
// accepted pair builds, decodes and saves, every row equals the literal row
// rules, and the file entry gives the same bytes and messages as the memory one.
// The image reader names the file in every refusal, gives the same rows
// however they are asked for, and gives what the plain bitmap decoder of
// tests/support/reference_bitmap.h gives for every bitmap both take.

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

#include "formats/bitmap_layout.h"
#include "formats/bmp_reader.h"
#include "formats/formats.h"
#include "io/byte_io.h"
#include "error.h"
#include "front/window_run.h"
#include "formats/image.h"
#include "front/picture.h"
#include "message_of.h"
#include "progress.h"
#include "reference_bitmap.h"
#include "reference_rows.h"
#include "rows/row_simd.h"
#include "rows/stereo_row.h"
#include "run/stereogram_run.h"

namespace {

using quovist::testing::kNoError;
using quovist::testing::MessageOf;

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

// What the general run reports for `rows` rows, in order.
std::vector<std::string> RunEvents(std::uint32_t rows)
{
    std::vector<std::string> events{"maximum " + std::to_string(rows)};
    events.insert(events.end(), rows, "advance");
    return events;
}

// What the in-memory run gave: the saved file, or the failure's message.
struct Outcome {
    std::optional<std::vector<std::uint8_t>> saved;
    std::string message;
    bool skipped = false;
};

// Opens a file as the window does (a source with OpenDepthImage, a
// background with OpenImage); a refusal names the file.
std::unique_ptr<quovist::ImageReader> Open(const std::string& name, std::span<const std::uint8_t> bytes,
                                           Outcome& outcome, bool asSource)
{
    std::unique_ptr<quovist::ImageReader> reader;
    const std::string refusal = MessageOf([&] {
        auto file = std::make_unique<quovist::MemorySource>(name, bytes);
        reader = asSource ? quovist::OpenDepthImage(std::move(file)) : quovist::OpenImage(std::move(file));
    });
    if (refusal == kNoError)
        return reader;
    outcome.message = refusal;
    FUZZ_CHECK(outcome.message.starts_with(name + ": ") && outcome.message.size() > name.size() + 2,
               "a rejection must name the file and a reason: '%s'", outcome.message.c_str());
    return nullptr;
}

// The depths of every row, as the run reads them from the depth image.
std::vector<std::uint8_t> AllDepths(quovist::ImageReader& reader)
{
    const auto& info = reader.info();
    const std::size_t rowBytes = std::size_t{info.width} * quovist::BytesPerPixel(info.format);
    std::vector<std::uint8_t> rows(rowBytes * info.height);
    reader.ReadRows(0, info.height, rows.data(), static_cast<std::ptrdiff_t>(rowBytes));
    std::vector<std::uint8_t> depths(std::size_t{info.width} * info.height);
    const quovist::DepthConverter converter(info, false);
    for (std::uint32_t y = 0; y < info.height; ++y)
        converter.Convert(rows.data() + rowBytes * y, info.width, depths.data() + std::size_t{info.width} * y);
    return depths;
}

void CheckRows(const quovist::Picture& picture, const std::vector<std::uint8_t>& depths,
               const quovist::PatternImage& pattern, int depthCoefficient)
{
    const std::uint32_t width = picture.width() - pattern.info.width;
    if (std::uint64_t{picture.height()} * quovist::reference::StereoRowCost(width, pattern.info.width) >
        kMaxReferenceWork)
        return;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        const auto* depth = depths.data() + std::size_t{width} * y;
        const auto expected = quovist::reference::StereoRow({pattern.Row(y % pattern.info.height), pattern.info.width},
                                                            {depth, width}, depthCoefficient);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), picture.Row(y)),
                   "row %u of %u x %u over %u: not what the row rules give", y, width, picture.height(),
                   pattern.info.width);
    }
}

void CheckSavedFile(const std::vector<std::uint8_t>& saved, const quovist::Picture& picture)
{
    FUZZ_CHECK(saved.size() == 1078 + picture.height() * quovist::reference::StrideOf(picture.width()),
               "saved file of %zu bytes", saved.size());
    // Rows bottom-up right after the 1078-byte header.
    const auto header = quovist::reference::ReadHeader(saved);
    FUZZ_CHECK(header && header->offBits == 1078 && header->width == static_cast<std::int32_t>(picture.width()) &&
                   header->height == static_cast<std::int32_t>(picture.height()),
               "the saved file's size fields");
    const auto plain = quovist::reference::Decode(saved);
    FUZZ_CHECK(plain && plain->indexed, "the plain decoder cannot read the saved file");
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        FUZZ_CHECK(std::equal(picture.Row(y), picture.Row(y) + picture.width(), plain->Row(y)),
                   "saved row %u differs", y);
    // A result no wider than an input may be is itself a valid input.
    if (picture.width() > quovist::kMaxDimension)
        return;
    const auto again = quovist::OpenBitmapReader(quovist::MemorySource::Borrowing("saved", saved));
    const quovist::BitmapLayout& layout = again->layout();
    FUZZ_CHECK(layout.width == picture.width() && layout.height == picture.height() &&
                   layout.infoSize == quovist::kInfoHeaderSize && layout.colours == quovist::kPaletteEntries &&
                   layout.plainEightBit() && !layout.topDown && layout.pixelOffset == quovist::kHeaderSize,
               "the saved file must read back as it was written");
    std::vector<std::uint8_t> row(picture.width());
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        again->ReadRows(y, 1, row.data(), 0);
        FUZZ_CHECK(std::equal(row.begin(), row.end(), picture.Row(y)), "saved row %u reads back otherwise", y);
    }
}

Outcome RunInMemory(const FuzzCase& input, const std::string& sourceName, const std::string& backgroundName)
{
    Outcome outcome;
    const auto source = Open(sourceName, input.source, outcome, true);
    if (!source)
        return outcome;
    const auto background = Open(backgroundName, input.background, outcome, false);
    if (!background)
        return outcome;

    const std::uint64_t width = std::uint64_t{source->info().width} + background->info().width;
    const std::uint64_t height = source->info().height;
    const std::uint64_t patternBytes = std::uint64_t{background->info().width} * background->info().height *
                                       quovist::BytesPerPixel(background->info().format);
    quovist::ResultInfo largest;  // the result at its largest: true colour
    largest.width = static_cast<std::uint32_t>(width);
    largest.height = static_cast<std::uint32_t>(height);
    largest.format = quovist::PixelFormat::Rgb24;
    if (quovist::BitmapFileSize(largest) > kMaxOutputBytes || patternBytes > kMaxOutputBytes ||
        (background->info().width > 0 &&
         height * quovist::reference::StereoRowCost(source->info().width, background->info().width) > kMaxRowWork)) {
        outcome.skipped = true;
        return outcome;
    }

    quovist::PatternImage pattern;
    if (const std::string refusal = MessageOf([&] { pattern = quovist::LoadPattern(*background); });
        refusal != kNoError) {
        outcome.message = refusal;
        FUZZ_CHECK(outcome.message == quovist::messages::kDivisionByZero ||
                       outcome.message.starts_with(backgroundName + ": "),
                   "a pattern's refusal must name it: '%s'", outcome.message.c_str());
        return outcome;
    }
    std::vector<std::uint8_t> depths;
    if (const std::string refusal = MessageOf([&] { depths = AllDepths(*source); }); refusal != kNoError) {
        outcome.message = refusal;
        FUZZ_CHECK(outcome.message.starts_with(sourceName + ": "), "'%s'", outcome.message.c_str());
        return outcome;
    }

    quovist::testing::RecordingProgress progress;
    quovist::PictureWriter writer(quovist::DescribeResult(source->info(), pattern));
    quovist::StereogramOptions options;
    options.depthCoefficient = input.depthCoefficient;
    const std::string failure = MessageOf([&] { quovist::RunStereogram(*source, pattern, options, writer, progress); });
    FUZZ_CHECK(failure == kNoError, "a run whose files were both accepted failed: '%s'", failure.c_str());
    FUZZ_CHECK(progress.events == RunEvents(static_cast<std::uint32_t>(height)), "progress: %u events, %llu rows",
               static_cast<unsigned>(progress.events.size()), static_cast<unsigned long long>(progress.advances));
    const quovist::Picture picture = writer.Take();
    FUZZ_CHECK(picture.width() == width && picture.height() == height, "picture %u x %u", picture.width(),
               picture.height());
    FUZZ_CHECK(picture.format() == pattern.info.format, "the result's pixels must be the pattern's kind");
    outcome.saved = quovist::EncodeSavedFile(picture);
    // A true-colour picture is held against the file run alone.
    if (picture.format() != quovist::PixelFormat::Indexed8)
        return outcome;
    FUZZ_CHECK(picture.palette() == pattern.info.palette, "the result's colours must be the pattern's");
    CheckRows(picture, depths, pattern, input.depthCoefficient);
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

    quovist::testing::RecordingProgress observer;
    const std::string refusal = MessageOf([&] {
        quovist::CreateStereogram({sourcePath, backgroundPath, input.depthCoefficient}, observer);
        quovist::SavePicture(outputPath, observer.picture);
    });
    if (refusal != kNoError) {
        FUZZ_CHECK(!expected.saved && refusal == expected.message, "file run: '%s', memory run: '%s'",
                   refusal.c_str(), expected.message.c_str());
        FUZZ_CHECK(::access(outputPath.c_str(), F_OK) != 0, "a failed run must write nothing");
        return;
    }
    FUZZ_CHECK(expected.saved.has_value(), "the file run built what the memory run refused: '%s'",
               expected.message.c_str());
    std::vector<std::string> events = RunEvents(observer.picture.height());
    events.insert(events.end(), {"picture", "reset", "time", "save"});
    FUZZ_CHECK(observer.events == events, "window effects: %u events", static_cast<unsigned>(observer.events.size()));
    FUZZ_CHECK(ReadWhole(outputPath) == *expected.saved, "the saved file differs from EncodeSavedFile");
}


// ---- PNG and JPEG readers -------------------------------------------------
// Any bytes through OpenImage: a refusal names the file; an accepted picture
// keeps to what ImageInfo promises, gives every row, and, when small, comes
// back unchanged through the PNG writer (16-bit colours as their 8-bit
// roundings).

// Rows are read up to this many bytes of pixels; the header is always read.
constexpr std::uint64_t kMaxDecodedBytes = 16u << 20;

void CheckRefusal(const std::string& message, const std::string& name)
{
    FUZZ_CHECK(message.starts_with(name + ": ") && message.size() > name.size() + 2,
               "a refused picture's message must name the file and a reason: '%s'", message.c_str());
}

std::optional<std::vector<std::uint8_t>> DecodeAll(quovist::ImageReader& reader)
{
    const quovist::ImageInfo& info = reader.info();
    const std::size_t rowBytes = std::size_t{info.width} * quovist::BytesPerPixel(info.format);
    std::vector<std::uint8_t> pixels(rowBytes * info.height);
    const std::string refusal = MessageOf([&] {
        for (std::uint32_t y = 0; y < info.height; ++y)
            reader.ReadRows(y, 1, pixels.data() + y * rowBytes, static_cast<std::ptrdiff_t>(rowBytes));
    });
    if (refusal != kNoError) {
        CheckRefusal(refusal, reader.name());
        return std::nullopt;
    }
    return pixels;
}

void CheckImageReaders(std::span<const std::uint8_t> bytes, const std::string& name)
{
    std::unique_ptr<quovist::ImageReader> reader;
    if (const std::string refusal =
            MessageOf([&] { reader = quovist::OpenImage(std::make_unique<quovist::MemorySource>(name, bytes)); });
        refusal != kNoError) {
        CheckRefusal(refusal, name);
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
    FUZZ_CHECK(info.height > 0, "a picture without rows was accepted");
    const std::size_t rowBytes = std::size_t{info.width} * quovist::BytesPerPixel(info.format);
    const std::uint64_t decoded = std::uint64_t{rowBytes} * info.height;
    if (decoded > kMaxDecodedBytes) {
        // Too large to hold here: the top row and, where rows come in any
        // order, the bottom one.
        std::vector<std::uint8_t> row(rowBytes);
        if (const std::string refusal = MessageOf([&] {
                reader->ReadRows(0, 1, row.data(), 0);
                if (reader->randomAccess())
                    reader->ReadRows(info.height - 1, 1, row.data(), 0);
            });
            refusal != kNoError)
            CheckRefusal(refusal, name);
        return;
    }
    if (info.width == 0)
        return;
    const auto pixels = DecodeAll(*reader);
    if (!pixels)
        return;
    if (reader->randomAccess()) {
        // The same rows all at once and bottom first.
        std::vector<std::uint8_t> together(pixels->size());
        reader->ReadRows(0, info.height, together.data(), static_cast<std::ptrdiff_t>(rowBytes));
        FUZZ_CHECK(together == *pixels, "rows read together differ from rows read one by one");
        std::vector<std::uint8_t> backwards(pixels->size());
        for (std::uint32_t y = info.height; y-- > 0;)
            reader->ReadRows(y, 1, backwards.data() + y * rowBytes, 0);
        FUZZ_CHECK(backwards == *pixels, "rows read bottom first differ");
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        if (const auto plain = quovist::reference::Decode(bytes)) {
            FUZZ_CHECK(plain->width == info.width && plain->height == info.height &&
                           plain->indexed == (info.format == quovist::PixelFormat::Indexed8),
                       "the plain decoder sees %u x %u", plain->width, plain->height);
            FUZZ_CHECK(plain->pixels == *pixels, "the plain decoder sees other pixels");
            if (plain->indexed)
                FUZZ_CHECK(plain->colours == info.colours &&
                               std::equal(plain->palette.begin(), plain->palette.end(), info.palette.begin()),
                           "the plain decoder sees other colours");
        }
    }
    if (info.format == quovist::PixelFormat::Indexed8 && info.colours == 0)
        return;

    // 16-bit colours are never a result: they go out as the 8-bit colours a
    // pattern rounds them to.
    std::vector<std::uint8_t> written = *pixels;
    quovist::ResultInfo result;
    result.width = info.width;
    result.height = info.height;
    result.format = quovist::EightBitFormat(info.format) == quovist::PixelFormat::Rgb24 ? quovist::PixelFormat::Rgb24
                                                                                       : info.format;
    if (result.format != info.format) {
        quovist::ReduceSamples(written.data(), written.size() / 2, false, written.data());
        written.resize(written.size() / 2);
    }
    result.palette = info.palette;
    result.grey = info.grey;
    quovist::MemorySink sink;
    const std::string failure = MessageOf([&] {
        const auto writer = quovist::MakeWriter(quovist::FileFormat::Png, sink, result);
        writer->WriteRows(0, info.height, written.data(),
                          static_cast<std::ptrdiff_t>(std::size_t{info.width} * quovist::BytesPerPixel(result.format)));
        writer->Finish();
    });
    FUZZ_CHECK(failure == kNoError, "writing a decoded picture as PNG failed: '%s'", failure.c_str());
    const auto again = quovist::OpenImage(std::make_unique<quovist::MemorySource>("written", sink.bytes()));
    FUZZ_CHECK(again->info().width == info.width && again->info().height == info.height &&
                   again->info().format == result.format && again->info().grey == info.grey,
               "the written PNG describes another picture");
    // The colours, without the bitmap's fourth byte, which PNG does not hold.
    for (std::uint32_t i = 0; i < info.colours; ++i)
        FUZZ_CHECK(std::equal(info.palette.begin() + 4 * i, info.palette.begin() + 4 * i + 3,
                              again->info().palette.begin() + 4 * i),
                   "colour %u of the written PNG differs", i);
    FUZZ_CHECK(DecodeAll(*again) == written, "the written PNG holds other pixels");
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
    CheckImageReaders(input.source, sourcePath);
    if (input.background.data() != input.source.data())
        CheckImageReaders(input.background, backgroundPath);
    const Outcome outcome = RunInMemory(input, sourcePath, backgroundPath);
    if (!outcome.skipped)
        RunThroughFiles(input, outcome, sourcePath, backgroundPath, outputPath);
    return 0;
}
