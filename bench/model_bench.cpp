// A model of 2 million triangles drawn as a 1024 x 768 depth picture: the
// time from the file to the finished depth picture, and the peak memory of
// doing it beside the model file's size.
//
// The model is a sphere of 1000 rings by 1000 segments, written once as a
// binary STL (100 MB). Each iteration loads and draws it in a child process,
// so that the peak memory (`peak_MB`, `x_model` = peak / file size) is the
// load's own and not the benchmark's; `cpu_s` is its processor time.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "io/input_file.h"
#include "model/model.h"

namespace {

constexpr int kRings = 1000;
constexpr int kSegments = 1000;

// The benchmark's folder, removed when the program ends.
struct Folder {
    std::string path = "/tmp/quovist-model-bench-" + std::to_string(::getpid());
    Folder() { std::filesystem::create_directories(path); }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string SphereFile()
{
    static const Folder scratch;
    static const std::string path = [] {
        const std::string& folder = scratch.path;
        const std::string file = folder + "/sphere.stl";
        const auto point = [](int ring, int segment) {
            const double polar = std::numbers::pi * ring / kRings;
            const double around = 2 * std::numbers::pi * segment / kSegments;
            return std::array<float, 3>{static_cast<float>(std::sin(polar) * std::cos(around)),
                                        static_cast<float>(std::cos(polar)),
                                        static_cast<float>(std::sin(polar) * std::sin(around))};
        };
        std::vector<std::array<std::array<float, 3>, 3>> triangles;
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s < kSegments; ++s) {
                triangles.push_back({point(r, s), point(r, s + 1), point(r + 1, s + 1)});
                triangles.push_back({point(r, s), point(r + 1, s + 1), point(r + 1, s)});
            }
        std::FILE* out = std::fopen(file.c_str(), "wb");
        char header[80] = "quovist benchmark sphere";
        const auto count = static_cast<std::uint32_t>(triangles.size());
        std::fwrite(header, 1, sizeof header, out);
        std::fwrite(&count, 4, 1, out);
        for (const auto& triangle : triangles) {
            const float normal[3] = {0, 0, 0};
            const std::uint16_t attributes = 0;
            std::fwrite(normal, 4, 3, out);
            std::fwrite(triangle.data(), 4, 9, out);
            std::fwrite(&attributes, 2, 1, out);
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

void BM_ModelToDepth(benchmark::State& state)
{
    const std::string file = SphereFile();
    const auto fileSize = static_cast<double>(std::filesystem::file_size(file));
    double peak = 0, processor = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                quovist::ModelView view;  // 1024 x 768
                const auto reader = quovist::OpenDepthSource(quovist::OpenInputFile(file), view);
                ::_exit(reader->info().width == 1024 ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the model could not be drawn");
            break;
        }
        peak = std::max(peak, static_cast<double>(usage.ru_maxrss) * 1024);
        processor += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    // Processor time of the child, user and system: on a busy machine the
    // wall-clock time also holds the waits for a core.
    state.counters["cpu_s"] = processor / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["model_MB"] = fileSize / 1e6;
    state.counters["x_model"] = peak / fileSize;
}
BENCHMARK(BM_ModelToDepth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
