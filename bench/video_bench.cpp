// A depth video to a lossless video, on one job and on two, beside the
// lossless writer alone.
//
// Input: a 120-frame 1280 x 720 FFV1 grey depth video at 24 frames a second
// (a disc and a bar that move from frame to frame over a slope), written
// once by the engine's own video writer. Output: an .mkv (FFV1) over random
// dots, 128 columns, two colours, in a temporary folder. Wall-clock time,
// since the batch works on several threads; the bytes are those of the
// frames built.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/gif_writer.h"
#include "front/batch.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/progress.h"
#include "run/random_dots.h"
#include "run/stereogram_run.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr int kFrames = 120;

struct DepthVideo {
    fs::path folder;
    std::string path;

    DepthVideo()
    {
        folder = fs::temp_directory_path() / ("quovist-video-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "depth.mkv").string();
        quovist::ResultInfo frames;
        frames.width = kWidth;
        frames.height = kHeight;
        frames.format = quovist::PixelFormat::Indexed8;
        for (std::uint32_t i = 0; i < 256; ++i)
            std::fill_n(frames.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
        frames.grey = true;
        quovist::OutputFile file(path);
        quovist::VideoSettings settings;
        settings.rate = {24, 1};
        quovist::VideoWriter writer(file, path, frames, settings);
        std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight);
        for (int frame = 0; frame < kFrames; ++frame) {
            const int cx = 200 + frame * 7, cy = 360, radius = 150;
            for (std::uint32_t y = 0; y < kHeight; ++y)
                for (std::uint32_t x = 0; x < kWidth; ++x) {
                    const int dx = static_cast<int>(x) - cx, dy = static_cast<int>(y) - cy;
                    std::uint8_t depth = static_cast<std::uint8_t>(x * 64 / kWidth);
                    if (dx * dx + dy * dy < radius * radius)
                        depth = 200;
                    else if (y / 40 == static_cast<std::uint32_t>(frame) % 18)
                        depth = 120;
                    pixels[std::size_t{y} * kWidth + x] = depth;
                }
            writer.AddFrame(pixels.data(), kWidth);
        }
        writer.Finish();
        file.Commit();
    }
    ~DepthVideo() { fs::remove_all(folder); }
};

const DepthVideo& Input()
{
    static const DepthVideo video;
    return video;
}

class Quiet final : public quovist::BatchObserver {
public:
    void Start(std::uint64_t) override {}
    void Advance() override {}
    void FrameFailed(const std::string&) override {}
};

// The video batch on state.range(0) jobs.
void BM_VideoToMkv(benchmark::State& state)
{
    quovist::BatchSettings settings;
    settings.sources = {Input().path};
    settings.output = (Input().folder / "out.mkv").string();
    settings.jobs = static_cast<unsigned>(state.range(0));
    settings.pattern = [](std::size_t, const quovist::ImageInfo& depth) {
        return std::make_shared<quovist::PatternImage>(quovist::MakeRandomDotPattern(1, 128, depth.height, 2));
    };
    Quiet observer;
    for (auto _ : state) {
        const quovist::BatchResult result = quovist::RunBatch(settings, observer);
        if (result.built != kFrames)
            state.SkipWithError("frames are missing");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kFrames} * (kWidth + 128) * kHeight);
}

BENCHMARK(BM_VideoToMkv)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

class NoProgress final : public quovist::RunProgress {
public:
    void SetProgressMaximum(std::uint32_t) override {}
    void AdvanceProgress() override {}
};

// The floor: the FFV1 writer alone, on one thread and into memory, taking as
// many frames as the batch writes: four of the batch's own stereograms
// (frames 1, 31, 61 and 91), built once, in turn. The batch on one job is
// this plus reading, building and the file; on two jobs it cannot take less
// than half of it.
void BM_WriterAlone(benchmark::State& state)
{
    quovist::VideoReader video(quovist::OpenInputFile(Input().path));
    const quovist::PatternImage pattern = quovist::MakeRandomDotPattern(1, 128, kHeight, 2);
    quovist::StereogramOptions options;
    options.threads = 1;
    std::vector<std::unique_ptr<quovist::CollectingWriter>> pictures;
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::unique_ptr<quovist::ImageReader> depth = video.Next();
        if (frame % 30 != 0)
            continue;
        NoProgress progress;
        pictures.push_back(
            std::make_unique<quovist::CollectingWriter>(quovist::DescribeResult(depth->info(), pattern, options)));
        quovist::RunStereogram(*depth, pattern, options, *pictures.back(), progress);
    }
    const quovist::ResultInfo& frames = pictures.front()->result();
    quovist::VideoSettings settings;
    settings.rate = {24, 1};
    for (auto _ : state) {
        quovist::MemorySink sink;
        quovist::VideoWriter writer(sink, "memory", frames, settings);
        for (int frame = 0; frame < kFrames; ++frame) {
            const quovist::CollectingWriter& picture = *pictures[static_cast<std::size_t>(frame) % pictures.size()];
            writer.AddFrame(picture.pixels(), static_cast<std::ptrdiff_t>(picture.rowBytes()));
        }
        writer.Finish();
        benchmark::DoNotOptimize(sink.bytes().data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kFrames} * frames.width * frames.height);
}

BENCHMARK(BM_WriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
