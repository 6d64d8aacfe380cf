// Throughput of the stereogram build, in output bytes per second, beside a
// plain copy of the same number of bytes (the floor no build can beat).
//
// Inputs: a depth image of the given size holding a ring, a ball and a
// stepped base (about two thirds of its pixels have depth), or a smooth one
// whose depth changes in every column, and a 128 x 128 random pattern; depth coefficient 6, so shifts reach 35 pixels. The narrow
// case is the widest source at full depth over a 2 x 1 pattern of two
// colours, where every shift is wider than the pattern.
//
// The row loops also report `x_copy`: their best time over the best time of
// a memcpy of their output bytes, measured in the same run, both in processor
// time of the thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "front/window_run.h"
#include "bench_inputs.h"
#include "front/picture.h"
#include "progress.h"
#include "rows/row_simd.h"
#include "rows/stereo_row.h"

namespace {

using quovist::bench::DepthPixels;
using quovist::bench::PatternPixels;
using quovist::bench::SmoothDepthPixels;
using quovist::bench::kPatternSize;

quovist::Picture Pattern()
{
    const std::vector<std::uint8_t> pixels = PatternPixels();
    quovist::Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint8_t>(i * 13);
    return quovist::Picture::FromRows(kPatternSize, kPatternSize, palette, pixels);
}

// The input files of one size, written once per process.
struct Inputs {
    std::string source;
    std::string background;
};

const Inputs& InputsFor(std::uint32_t width, std::uint32_t height)
{
    static std::map<std::pair<std::uint32_t, std::uint32_t>, Inputs> made;
    auto found = made.find({width, height});
    if (found != made.end())
        return found->second;
    const std::string folder = "/tmp/quovist-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    Inputs inputs{folder + "/depth-" + std::to_string(width) + "x" + std::to_string(height) + ".bmp",
                  folder + "/pattern.bmp"};
    quovist::Palette grey{};
    quovist::SavePicture(inputs.source,
                         quovist::Picture::FromRows(width, height, grey, DepthPixels(width, height)));
    quovist::SavePicture(inputs.background, Pattern());
    return made.emplace(std::make_pair(width, height), inputs).first->second;
}

std::int64_t OutputBytes(std::uint32_t width, std::uint32_t height)
{
    return static_cast<std::int64_t>(quovist::Stride(width + kPatternSize) * height);
}

// Load both files, build every row, decode, and encode the saved file.
void BM_WholeRun(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const Inputs& inputs = InputsFor(width, height);
    for (auto _ : state) {
        quovist::testing::RecordingProgress observer;
        quovist::CreateStereogram({inputs.source, inputs.background, 6}, observer);
        std::vector<std::uint8_t> file = quovist::EncodeSavedFile(observer.picture);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(width, height));
}

// Processor time of this thread, so that other work on the machine does not
// count against either side of a ratio.
double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The fastest of a few memcpy runs of `bytes` bytes, between buffers already
// touched, as the row loops write into an output buffer already touched.
double CopySeconds(std::size_t bytes)
{
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        const double start = ThreadSeconds();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

// Builds every row of a `height`-row picture from depth rows of `width`
// bytes, cycling through the pattern's rows, into an output of bitmap strides.
void RowLoop(benchmark::State& state, std::uint32_t width, std::uint32_t height,
             const std::vector<std::uint8_t>& pixels, const quovist::Picture& pattern, int depthCoefficient = 6)
{
    // The run's own buffer kind, as the run holds its files and its output.
    quovist::ByteBuffer depth = quovist::ByteBuffer::Uninitialized(pixels.size());
    std::copy(pixels.begin(), pixels.end(), depth.data());
    const std::uint64_t stride = quovist::Stride(width + pattern.width());
    quovist::ByteBuffer out = quovist::ByteBuffer::Uninitialized(stride * height);
    std::memset(out.data(), 0, out.size());
    quovist::StereoRowBuilder builder(width, pattern.width(), depthCoefficient);
    double best = 1e9;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        for (std::uint32_t row = 0; row < height; ++row)
            builder.Build(pattern.Row(row % pattern.height()), depth.data() + std::size_t{row} * width,
                          out.data() + row * stride);
        benchmark::ClobberMemory();
        best = std::min(best, ThreadSeconds() - start);
    }
    const std::uint64_t bytes = std::uint64_t{width + pattern.width()} * height;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["x_copy"] = best / CopySeconds(static_cast<std::size_t>(bytes));
}

// The row loop alone, on inputs already in memory.
void BM_RowLoop(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    RowLoop(state, width, height, DepthPixels(width, height), Pattern());
}

// The row loop over the smooth depth, whose columns rarely share a shift
// with their neighbours.
void BM_RowLoopSmooth(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    RowLoop(state, width, height, SmoothDepthPixels(width, height), Pattern());
}

// The same without the processor's wide vectors: what they save.
void BM_RowLoopPlain(benchmark::State& state)
{
    quovist::UseWideVectors(false);
    BM_RowLoop(state);
    quovist::UseWideVectors(true);
}

// A row loop with AVX2 and SSE2 but not AVX-512, as most processors
// without AVX-512 build it.
void WithAvx2Alone(benchmark::State& state, void (*loop)(benchmark::State&))
{
    if (!quovist::LeaveOutAvx512()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    loop(state);
    quovist::UseWideVectors(true);
}

void BM_RowLoopAvx2(benchmark::State& state) { WithAvx2Alone(state, BM_RowLoop); }
void BM_RowLoopSmoothAvx2(benchmark::State& state) { WithAvx2Alone(state, BM_RowLoopSmooth); }

// The row loop over a 2 x 1 pattern of two colours, every depth 255, with
// the depth coefficient given: 6 shifts by 42, a whole number of pattern
// widths, and 8 by 31, which moves every column onto the other colour's.
quovist::Picture NarrowPattern()
{
    return quovist::Picture::FromRows(2, 1, quovist::Palette{}, std::vector<std::uint8_t>{3, 9});
}

void BM_NarrowRowLoop(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const int k = state.range(2) > 0 ? static_cast<int>(state.range(2)) : 6;
    RowLoop(state, width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255), NarrowPattern(), k);
}

// The same making every copy, as rows wider than their pattern were built
// before the chained method.
void BM_NarrowRowLoopEveryCopy(benchmark::State& state)
{
    quovist::UseChainedRows(quovist::ChainedRowUse::Never);
    BM_NarrowRowLoop(state);
    quovist::UseChainedRows(quovist::ChainedRowUse::WhereFaster);
}

// Rows over the 2 x 1 pattern at half the width and at the width, built in
// turn: `x_double` is the best time of the wide rows over the best time of
// the narrow ones, which is 2 where the cost follows the width. Depths at
// random (every shift from 0 to 42, even and odd, in runs) or all 255.
void BM_NarrowRowDoubling(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const int k = static_cast<int>(state.range(2));
    const quovist::Picture pattern = NarrowPattern();
    std::mt19937 generator(3);
    auto depths = [&](std::uint32_t w) {
        std::vector<std::uint8_t> depth(w, 255);
        std::uint8_t level = 255;
        for (std::uint32_t x = 0; random && x < w; ++x) {
            if (generator() % 16 == 0)
                level = static_cast<std::uint8_t>(generator());
            depth[x] = level;
        }
        return depth;
    };
    const std::vector<std::uint8_t> narrowDepth = depths(width / 2), wideDepth = depths(width);
    quovist::StereoRowBuilder narrow(width / 2, 2, k), wide(width, 2, k);
    std::vector<std::uint8_t> out(std::size_t{width} + 2);
    double bestNarrow = 1e9, bestWide = 1e9;
    for (auto _ : state) {
        double start = ThreadSeconds();
        narrow.Build(pattern.Row(0), narrowDepth.data(), out.data());
        benchmark::ClobberMemory();
        bestNarrow = std::min(bestNarrow, ThreadSeconds() - start);
        start = ThreadSeconds();
        wide.Build(pattern.Row(0), wideDepth.data(), out.data());
        benchmark::ClobberMemory();
        bestWide = std::min(bestWide, ThreadSeconds() - start);
    }
    state.counters["narrow_ms"] = bestNarrow * 1e3;
    state.counters["wide_ms"] = bestWide * 1e3;
    state.counters["x_double"] = bestWide / bestNarrow;
}

// The floor: copying as many bytes as the output holds.
void BM_PlainCopy(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto bytes = static_cast<std::size_t>(OutputBytes(width, height));
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Args({1024, 768})->Args({4096, 3072})->Args({8000, 6000})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_WholeRun)->Apply(Sizes);
BENCHMARK(BM_RowLoop)->Apply(Sizes);
BENCHMARK(BM_RowLoopSmooth)->Args({1600, 1200})->Args({8000, 6000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLoopSmoothAvx2)->Args({8000, 6000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLoopPlain)->Args({8000, 6000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLoopAvx2)->Args({8000, 6000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowRowLoop)->Args({65535, 4, 6})->Args({65535, 4, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowRowLoopEveryCopy)->Args({65535, 4, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowRowDoubling)->Args({65535, 0, 6})->Args({65535, 0, 8})->Args({65535, 1, 6})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
