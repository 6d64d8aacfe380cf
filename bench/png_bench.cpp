// What reading a PNG costs, by filter type: the engine's reader (libspng for
// the header, ISA-L for the data, the filters undone here) beside libspng
// decoding the same file as it stores it, and ISA-L and zlib each inflating
// its data alone, in the same run. 2048 x 2048 pictures of noisy gradients,
// every row of the one filter type.

#include <benchmark/benchmark.h>

#include <isa-l/igzip_lib.h>
#include <spng.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "formats/formats.h"
#include "image_fixture.h"
#include "io/byte_io.h"

namespace {

using quovist::testing::ImageBytes;
using quovist::testing::PngColour;
using quovist::testing::PngFixture;

constexpr std::uint32_t kSize = 2048;

struct Kind {
    PngColour colour;
    std::uint8_t bitDepth;
};
// The benchmark's first argument indexes this table, so the argument list at the registration must
// stay within its bounds and keep to its order.
constexpr Kind kKinds[] = {{PngColour::Grey, 8}, {PngColour::Grey, 16}, {PngColour::Rgb, 8}, {PngColour::Rgba, 8}};

// The fixed seed gives a kind the same samples for every filter type, so two runs of one kind
// differ only in how their rows are filtered.
PngFixture Picture(const Kind& kind, std::uint8_t filter)
{
    PngFixture png;
    png.width = png.height = kSize;
    png.colour = kind.colour;
    png.bitDepth = kind.bitDepth;
    png.filters = {filter};
    std::mt19937 random(7);
    const std::uint32_t channels = png.Channels();
    const std::uint32_t top = (1u << kind.bitDepth) - 1;
    png.samples.resize(std::size_t{kSize} * kSize * channels);
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x)
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Each channel climbs at its own slope. In 8-bit grey, x = 1000 and y = 500 give
                // 1500 * 256 / 6144 = 62, plus noise of 0 to 7. The fourth channel would reach 426
                // in the last corner, hence the clamp to `top`. The product is taken before the
                // division and still fits 32 bits at 16-bit depth: 4094 * 65536 = 268304384.
                const std::uint32_t gradient = (x * (c + 1) + y) * (top + 1) / (3 * kSize);
                png.samples[(std::size_t{y} * kSize + x) * channels + c] =
                    static_cast<std::uint16_t>(std::min(top, gradient + static_cast<std::uint32_t>(random() % 8)));
            }
    return png;
}

double Seconds(const std::chrono::steady_clock::time_point& from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Arguments: the kind (an index into kKinds) and the filter type.
void BM_PngRows(benchmark::State& state)
{
    const Kind& kind = kKinds[state.range(0)];
    const PngFixture png = Picture(kind, static_cast<std::uint8_t>(state.range(1)));
    const auto chunks = png.Chunks();
    const ImageBytes file = PngFixture::AssemblePng(chunks);
    const ImageBytes& data = chunks[1].data;  // one IDAT chunk
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> stored;
    // Seconds summed over all iterations, one total for each decoder.
    double ours = 0, libspng = 0, inflated = 0, isal = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto reader = quovist::OpenPng(quovist::MemorySource::Borrowing("bench.png", file));
        const std::size_t rowBytes = std::size_t{kSize} * quovist::BytesPerPixel(reader->info().format);
        rows.resize(rowBytes * kSize);
        reader->ReadRows(0, kSize, rows.data(), static_cast<std::ptrdiff_t>(rowBytes));
        const double took = Seconds(start);
        ours += took;
        // Only the engine's time becomes the benchmark's own figure; the other three are reported
        // as counters.
        state.SetIterationTime(took);

        start = std::chrono::steady_clock::now();
        spng_ctx* context = spng_ctx_new(0);
        spng_set_png_buffer(context, file.data(), file.size());
        std::size_t size = 0;
        // The raw format keeps the file's own pixel layout, so libspng converts nothing; the
        // buffer must have this size before decoding.
        spng_decoded_image_size(context, SPNG_FMT_RAW, &size);
        stored.resize(size);
        // An error marks the run as failed but does not leave the loop body, so the context is
        // still freed below.
        if (spng_decode_image(context, stored.data(), stored.size(), SPNG_FMT_RAW, 0) != 0)
            state.SkipWithError("libspng failed");
        spng_ctx_free(context);
        libspng += Seconds(start);

        start = std::chrono::steady_clock::now();
        // Inflated data keeps the filter byte that starts each row, so it needs one byte more per
        // row than the pixels: 4194304 + 2048 for 8-bit grey. The ISA-L pass reuses this size.
        stored.resize(size + kSize);
        // Holds the buffer's capacity going in and the inflated length coming out.
        uLongf length = static_cast<uLongf>(stored.size());
        if (uncompress(stored.data(), &length, data.data(), static_cast<uLong>(data.size())) != Z_OK)
            state.SkipWithError("zlib failed");
        inflated += Seconds(start);

        start = std::chrono::steady_clock::now();
        const auto inflater = std::make_unique<inflate_state>();
        isal_inflate_init(inflater.get());
        // Set after the init call, which resets this flag; it makes ISA-L expect the zlib header
        // and checksum around the data.
        inflater->crc_flag = ISAL_ZLIB;
        inflater->next_in = const_cast<std::uint8_t*>(data.data());
        inflater->avail_in = static_cast<std::uint32_t>(data.size());
        inflater->next_out = stored.data();
        inflater->avail_out = static_cast<std::uint32_t>(stored.size());
        // ISA-L also returns OK when input or output runs out early, so only the finished state
        // proves that the whole stream was inflated.
        if (isal_inflate(inflater.get()) != ISAL_DECOMP_OK || inflater->block_state != ISAL_BLOCK_FINISH)
            state.SkipWithError("ISA-L failed");
        isal += Seconds(start);
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(stored.data());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["libspng_ms"] = libspng / iterations * 1000;
    state.counters["inflate_ms"] = inflated / iterations * 1000;
    state.counters["isal_ms"] = isal / iterations * 1000;
    // The iteration count cancels out, so the totals divide directly; below 1 the engine was
    // faster.
    state.counters["ratio_to_libspng"] = ours / libspng;
    state.counters["ratio_to_inflate"] = ours / inflated;
    state.counters["ratio_to_isal"] = ours / isal;
}
// Four kinds by the five PNG filter types (none, sub, up, average, Paeth) make 20 runs.
BENCHMARK(BM_PngRows)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4}})
    ->ArgNames({"kind", "filter"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
