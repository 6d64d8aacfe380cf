// A batch of eight frames built at once on two jobs, beside the same eight
// frames built by single runs one after another.
//
// Inputs: eight 1024 x 768 depth bitmaps of random steps (each a different
// seed), a 128-column random-dot pattern in two colours, depth coefficient
// 6; the pictures go to bitmap files in a temporary folder. Wall-clock time,
// since the batch works on several threads.

#include <benchmark/benchmark.h>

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

// An 8-bit bitmap of grey depths: blocks of random depth, a new depth every
// 64 x 64 pixels.
std::vector<std::uint8_t> DepthFile(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> blocks((kWidth / 64) * (kHeight / 64));
    for (auto& depth : blocks)
        depth = static_cast<std::uint8_t>(random() % 256);
    std::vector<std::uint8_t> file(quovist::kHeaderSize + std::size_t{kWidth} * kHeight);
    file[0] = 'B';
    file[1] = 'M';
    quovist::WriteU32(file, quovist::field::kFileSize, static_cast<std::uint32_t>(file.size()));
    quovist::WriteU32(file, quovist::field::kOffBits, quovist::kHeaderSize);
    quovist::WriteU32(file, quovist::field::kInfoSize, quovist::kInfoHeaderSize);
    quovist::WriteU32(file, quovist::field::kWidth, kWidth);
    quovist::WriteU32(file, quovist::field::kHeight, kHeight);
    quovist::WriteU16(file, quovist::field::kPlanes, 1);
    quovist::WriteU16(file, quovist::field::kBitCount, 8);
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::uint32_t channel = 0; channel < 3; ++channel)
            file[quovist::field::kPalette + 4 * i + channel] = static_cast<std::uint8_t>(i);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            file[quovist::kHeaderSize + std::size_t{y} * kWidth + x] = blocks[(y / 64) * (kWidth / 64) + x / 64];
    return file;
}

struct Frames {
    fs::path folder;
    std::vector<std::string> sources;

    Frames()
    {
        folder = fs::temp_directory_path() / ("quovist-batch-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder / "in");
        for (int i = 0; i < kFrames; ++i) {
            sources.push_back((folder / "in" / ("frame" + std::to_string(i) + ".bmp")).string());
            const std::vector<std::uint8_t> bytes = DepthFile(static_cast<unsigned>(i));
            const std::span<const std::uint8_t> parts[] = {bytes};
            quovist::WriteFileReplacing(sources.back(), parts);
        }
    }
    ~Frames() { fs::remove_all(folder); }
};

const Frames& Inputs()
{
    static const Frames frames;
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

BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
