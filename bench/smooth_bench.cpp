// What sub-pixel shifts cost: the run at 1600 x 1200 over the benchmarks'
// 128 x 128 pattern, plain and oversampled 2, 4 and 8 times, from an 8-bit
// depth image and from the same depths at 16 bits, on one thread, into a
// writer that keeps nothing (reading and writing files are the same for
// both and left out). The bound: oversampling 4 times costs at most
// five times the plain build.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "rows/row_simd.h"
#include "run/stereogram_run.h"

namespace {

using quovist::bench::DepthPixels;
using quovist::bench::PatternPixels;
using quovist::bench::kPatternSize;

constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1200;

// A depth image in memory, read in any order.
class MemoryDepth final : public quovist::ImageReader {
public:
    // Keeps a reference to the pixels, not a copy, so the vector must outlive the reader. The base
    // class is given only the name, which is why info_ is set in the body.
    MemoryDepth(const quovist::ImageInfo& info, const std::vector<std::uint8_t>& pixels)
        : ImageReader("depth"), pixels_(pixels)
    {
        info_ = info;
    }
    bool randomAccess() const override { return true; }
    // Rows lie packed in pixels_ with no padding, while the caller's rows are pitch bytes apart,
    // so each row is copied on its own. Nothing is checked here: first + count must stay within
    // the image height.
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        const std::size_t rowBytes = std::size_t{info_.width} * quovist::BytesPerPixel(info_.format);
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, pixels_.data() + (first + i) * rowBytes, rowBytes);
    }

private:
    const std::vector<std::uint8_t>& pixels_;
};

// Takes the finished rows and drops them. DoNotOptimize makes the row pointer and count look used,
// so the compiler cannot treat them as unneeded.
class Discard final : public quovist::ImageWriter {
public:
    quovist::RowOrder order() const override { return quovist::RowOrder::TopDown; }
    void WriteRows(std::uint32_t, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t) override
    {
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(count);
    }
    void Finish() override {}
};

class Quiet final : public quovist::RunProgress {
public:
    void SetProgressMaximum(std::uint32_t) override {}
    void AdvanceProgress() override {}
};

struct Inputs {
    quovist::ImageInfo eightBit;
    quovist::ImageInfo sixteenBit;
    std::vector<std::uint8_t> eightBitPixels;
    std::vector<std::uint8_t> sixteenBitPixels;
    quovist::PatternImage pattern;
};

const Inputs& TheInputs()
{
    // Built on the first call and shared by every benchmark case after that, so all cases run on
    // the same depths and pattern.
    static const Inputs inputs = [] {
        Inputs made;
        made.eightBit.width = made.sixteenBit.width = kWidth;
        made.eightBit.height = made.sixteenBit.height = kHeight;
        made.eightBit.format = quovist::PixelFormat::Indexed8;
        made.eightBit.colours = 256;
        made.eightBit.indexIsDepth = true;
        made.sixteenBit.format = quovist::PixelFormat::Grey16;
        made.eightBitPixels = DepthPixels(kWidth, kHeight);
        for (const std::uint8_t depth : made.eightBitPixels) {
            // Multiplying by 257 repeats the byte in both halves: 0 stays 0, 170 becomes 43690
            // (0xAAAA) and 255 becomes 65535. As both bytes are equal, the machine's byte order
            // makes no difference to the copy below.
            const auto grey = static_cast<std::uint16_t>(depth * 257);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&grey);
            made.sixteenBitPixels.insert(made.sixteenBitPixels.end(), bytes, bytes + 2);
        }
        quovist::ImageInfo pattern;
        pattern.width = pattern.height = kPatternSize;
        pattern.format = quovist::PixelFormat::Indexed8;
        pattern.colours = 256;
        for (std::size_t i = 0; i < pattern.palette.size(); ++i)
            pattern.palette[i] = static_cast<std::uint8_t>(i * 13);
        const std::vector<std::uint8_t> pixels = PatternPixels();
        // The reader borrows the local pixels, so both stay in scope until LoadPattern has
        // returned.
        MemoryDepth reader(pattern, pixels);
        made.pattern = quovist::LoadPattern(reader);
        return made;
    }();
    return inputs;
}

// Arguments: oversampling, 16-bit depths (0 or 1).
void BM_Run(benchmark::State& state)
{
    // Fetched before the timed loop, so that making the pictures is not measured.
    const Inputs& inputs = TheInputs();
    const bool sixteen = state.range(1) != 0;
    quovist::StereogramOptions options;
    options.oversample = static_cast<int>(state.range(0));
    options.threads = 1;
    for (auto _ : state) {
        // Both choices are existing vectors, so the reader refers to the shared pixels directly
        // and no image is copied per iteration.
        MemoryDepth depth(sixteen ? inputs.sixteenBit : inputs.eightBit,
                          sixteen ? inputs.sixteenBitPixels : inputs.eightBitPixels);
        Discard writer;
        Quiet progress;
        quovist::RunStereogram(depth, inputs.pattern, options, writer, progress);
    }
    // Counts output pixels, a row being one pattern width wider than the depth image: (1600 + 128)
    // x 1200 = 2,073,600 per iteration. Oversampling does not change the count, so the rates
    // compare directly.
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (kWidth + kPatternSize) * kHeight, benchmark::Counter::kIsRate);
}

// The plain build {1, 0} is the base for the 8-bit cases, and {1, 1} for {4, 1}.
BENCHMARK(BM_Run)
    ->ArgNames({"oversample", "16bit"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Oversampled 4 times with AVX2 and SSE2 but not AVX-512, as most
// processors without AVX-512 build it, and without vectors.
void BM_RunAvx2(benchmark::State& state)
{
    if (!quovist::LeaveOutAvx512()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    BM_Run(state);
    quovist::UseWideVectors(true);
}

void BM_RunPlain(benchmark::State& state)
{
    quovist::UseWideVectors(false);
    BM_Run(state);
    quovist::UseWideVectors(true);
}

BENCHMARK(BM_RunAvx2)->ArgNames({"oversample", "16bit"})->Args({4, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunPlain)->ArgNames({"oversample", "16bit"})->Args({4, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain (not oversampled) 8000 x 6000 build over a true-colour pattern (the
// random pattern's indices spread over three channels) on one thread, whose
// rows move 32-bit colours through the same passes: with the processor's
// widest vectors (0), with AVX2 but not AVX-512 (1), without vectors (2).
void BM_TrueColourRun(benchmark::State& state)
{
    constexpr std::uint32_t kBigWidth = 8000, kBigHeight = 6000;
    static const std::vector<std::uint8_t> depths = DepthPixels(kBigWidth, kBigHeight);
    static const quovist::PatternImage pattern = [] {
        quovist::ImageInfo info;
        info.width = info.height = kPatternSize;
        info.format = quovist::PixelFormat::Rgb24;
        std::vector<std::uint8_t> pixels;
        for (const std::uint8_t index : PatternPixels())
            pixels.insert(pixels.end(), {index, static_cast<std::uint8_t>(index * 7), static_cast<std::uint8_t>(index * 13)});
        MemoryDepth reader(info, pixels);
        return quovist::LoadPattern(reader);
    }();
    quovist::ImageInfo info;
    info.width = kBigWidth;
    info.height = kBigHeight;
    info.format = quovist::PixelFormat::Indexed8;
    info.colours = 256;
    info.indexIsDepth = true;
    if (state.range(0) == 1 && !quovist::LeaveOutAvx512()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    quovist::UseWideVectors(state.range(0) != 2);
    if (state.range(0) == 1)
        quovist::LeaveOutAvx512();
    quovist::StereogramOptions options;
    options.threads = 1;
    for (auto _ : state) {
        MemoryDepth depth(info, depths);
        Discard writer;
        Quiet progress;
        quovist::RunStereogram(depth, pattern, options, writer, progress);
    }
    quovist::UseWideVectors(true);
}
BENCHMARK(BM_TrueColourRun)->ArgName("vectors")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
