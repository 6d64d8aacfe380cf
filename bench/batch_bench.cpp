// A batch of eight frames built at once on two jobs, beside the same eight
// frames built by single runs one after another; and an animated GIF of
// sixteen frames on one, two and four jobs, beside writing and syncing a file
// as large as the GIF (as `dd conv=fsync` does).
//
// Inputs: eight 1024 x 768 depth bitmaps of random steps (each a different
// seed), a 128-column random-dot pattern in two colours, depth coefficient
// 6; the pictures go to bitmap files in a temporary folder. The GIF's frames
// are sixteen such depth bitmaps of 1600 x 1200 over the same dots. Wall-clock
// time, since the batch works on several threads.

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/batch.h"
#include "formats/bitmap_layout.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "progress.h"
#include "run/random_dots.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1024;
constexpr std::uint32_t kHeight = 768;
constexpr int kFrames = 8;
constexpr std::uint32_t kGifWidth = 1600;
constexpr std::uint32_t kGifHeight = 1200;
constexpr int kGifFrames = 16;

// An 8-bit bitmap of grey depths: blocks of random depth, a new depth every
// 64 x 64 pixels.
std::vector<std::uint8_t> DepthFile(unsigned seed, std::uint32_t width, std::uint32_t height)
{
    std::mt19937 random(seed);
    const std::uint32_t across = (width + 63) / 64;
    std::vector<std::uint8_t> blocks(std::size_t{across} * ((height + 63) / 64));
    for (auto& depth : blocks)
        depth = static_cast<std::uint8_t>(random() % 256);
    std::vector<std::uint8_t> file(quovist::kHeaderSize + std::size_t{width} * height);
    file[0] = 'B';
    file[1] = 'M';
    quovist::WriteU32(file, quovist::field::kFileSize, static_cast<std::uint32_t>(file.size()));
    quovist::WriteU32(file, quovist::field::kOffBits, quovist::kHeaderSize);
    quovist::WriteU32(file, quovist::field::kInfoSize, quovist::kInfoHeaderSize);
    quovist::WriteU32(file, quovist::field::kWidth, width);
    quovist::WriteU32(file, quovist::field::kHeight, height);
    quovist::WriteU16(file, quovist::field::kPlanes, 1);
    quovist::WriteU16(file, quovist::field::kBitCount, 8);
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::uint32_t channel = 0; channel < 3; ++channel)
            file[quovist::field::kPalette + 4 * i + channel] = static_cast<std::uint8_t>(i);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            file[quovist::kHeaderSize + std::size_t{y} * width + x] = blocks[(y / 64) * across + x / 64];
    return file;
}

struct Frames {
    fs::path folder;
    std::vector<std::string> sources;

    Frames(const std::string& name, int count, std::uint32_t width, std::uint32_t height)
    {
        folder = fs::temp_directory_path() / ("quovist-batch-bench-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(folder / "in");
        for (int i = 0; i < count; ++i) {
            sources.push_back((folder / "in" / ("frame" + std::to_string(i) + ".bmp")).string());
            const std::vector<std::uint8_t> bytes = DepthFile(static_cast<unsigned>(i), width, height);
            const std::span<const std::uint8_t> parts[] = {bytes};
            quovist::WriteFileReplacing(sources.back(), parts);
        }
    }
    ~Frames() { fs::remove_all(folder); }
};

const Frames& Inputs()
{
    static const Frames frames("folder", kFrames, kWidth, kHeight);
    return frames;
}

const Frames& GifInputs()
{
    static const Frames frames("gif", kGifFrames, kGifWidth, kGifHeight);
    return frames;
}

std::shared_ptr<const quovist::PatternImage> Dots(std::size_t, const quovist::ImageInfo& depth)
{
    return std::make_shared<quovist::PatternImage>(quovist::MakeRandomDotPattern(1, 128, depth.height, 2));
}

class Quiet final : public quovist::BatchObserver {
public:
    void Start(std::uint64_t) override {}
    void Advance() override {}
    void FrameFailed(const std::string&) override {}
};

constexpr std::int64_t kOutputBytes = std::int64_t{kFrames} * (kWidth + 128) * kHeight;

// The batch on state.range(0) jobs.
void BM_Batch(benchmark::State& state)
{
    quovist::BatchSettings settings;
    settings.sources = Inputs().sources;
    settings.output = (Inputs().folder / "batch").string();
    settings.jobs = static_cast<unsigned>(state.range(0));
    settings.pattern = Dots;
    Quiet observer;
    for (auto _ : state) {
        const quovist::BatchResult result = quovist::RunBatch(settings, observer);
        if (result.failed != 0)
            state.SkipWithError("a frame failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * kOutputBytes);
}

// Single runs one after another, each as the tool builds one picture: the
// run on every core, then the file written.
void BM_SingleRuns(benchmark::State& state)
{
    const fs::path out = Inputs().folder / "single";
    fs::create_directories(out);
    quovist::StereogramOptions options;
    options.threads = 0;
    quovist::testing::RecordingProgress progress;
    for (auto _ : state) {
        for (const std::string& source : Inputs().sources) {
            const auto depth = quovist::OpenImage(
                std::make_unique<quovist::MemorySource>(source, quovist::LoadFile(source)));
            quovist::MemorySink sink;
            const auto pattern = Dots(0, depth->info());
            const auto writer = quovist::MakeWriter(quovist::FileFormat::Bitmap, sink,
                                                    quovist::DescribeResult(depth->info(), *pattern, options));
            quovist::RunStereogram(*depth, *pattern, options, *writer, progress);
            const std::span<const std::uint8_t> parts[] = {sink.bytes()};
            quovist::WriteFileReplacing(quovist::FrameOutputPath(out.string(), source, quovist::FileFormat::Bitmap),
                                        parts);
        }
    }
    state.SetBytesProcessed(state.iterations() * kOutputBytes);
}

quovist::BatchSettings GifSettings(unsigned jobs)
{
    quovist::BatchSettings settings;
    settings.sources = GifInputs().sources;
    settings.output = (GifInputs().folder / "movie.gif").string();
    settings.jobs = jobs;
    settings.pattern = Dots;
    return settings;
}

// The animated GIF on state.range(0) jobs.
void BM_GifBatch(benchmark::State& state)
{
    const quovist::BatchSettings settings = GifSettings(static_cast<unsigned>(state.range(0)));
    Quiet observer;
    for (auto _ : state) {
        const quovist::BatchResult result = quovist::RunBatch(settings, observer);
        if (result.failed != 0 || result.built != kGifFrames)
            state.SkipWithError("a frame failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(settings.output)));
}

// The floor: as many bytes as the GIF written to a fresh file and synced.
void BM_GifSizedWriteAndSync(benchmark::State& state)
{
    const fs::path gif = GifInputs().folder / "movie.gif";
    if (!fs::exists(gif)) {
        Quiet observer;
        quovist::RunBatch(GifSettings(1), observer);
    }
    const quovist::ByteBuffer bytes = quovist::LoadFile(gif.string());
    const fs::path copy = GifInputs().folder / "copy.gif";
    for (auto _ : state) {
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ::ssize_t wrote = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        ::fsync(fd);
        ::close(fd);
        fs::remove(copy);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifBatch)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifSizedWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
