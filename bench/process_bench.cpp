// The whole program, as a user runs it: quovist-cli as a child process,
// timed beside `cp` of a file as large as its output, alternating in the
// same run, so that the figure reads as a ratio to the copy floor. A saved
// file is synced before it takes its name, which `cp` never does; the
// second floor is the same copy made by `dd conv=fsync`, which syncs it.
//
// Inputs: a depth image of the given size holding a ring, a ball and a
// stepped base, over a 128 x 128 random pattern, K = 6; and a 65535 x 4
// depth image of 255 over a 2 x 1 two-colour pattern, the narrowest case.
// PNG cases are timed beside the same build with a bitmap in its place.
//
// The threads the tool chooses by itself are timed beside --jobs 1 on the
// same picture, on idle cores and on cores each already kept busy by another
// process.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/image.h"
#include "bench_inputs.h"
#include "front/picture.h"

namespace {

using quovist::bench::DepthPixels;
using quovist::bench::PatternPixels;
using quovist::bench::kPatternSize;

namespace fs = std::filesystem;

quovist::Palette Greys()
{
    quovist::Palette palette{};
    for (std::size_t i = 0; i < 256; ++i)
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
    return palette;
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void WriteBitmap(const fs::path& path, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels)
{
    WriteFile(path, quovist::EncodeSavedFile(quovist::Picture::FromRows(width, height, Greys(), pixels)));
}

std::vector<char*> Argv(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

pid_t Start(const std::vector<std::string>& arguments, bool traced)
{
    auto argv = Argv(arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (traced)
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Seconds from start to finish.
double Run(const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start(arguments, false);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program's peak memory, read as it exits. The rusage of a forked child
// would count this process's memory as the child's too.
long PeakKilobytes(const std::vector<std::string>& arguments)
{
    const pid_t pid = Start(arguments, true);
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped by the exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    long peak = 0;
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(file, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::stol(line.substr(6));
        }
        const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    return peak;
}

class Folder {
public:
    Folder() : path_(fs::temp_directory_path() / ("quovist-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Times the build of `output` from `source` over `background`; with
// `beside`, also a build of the same pictures from `besideSource` into
// `besideOutput`, alternating with it, and the ratio of the two.
struct Beside {
    fs::path source;
    fs::path output;
};

void Measure(benchmark::State& state, const fs::path& source, const fs::path& background, const Folder& folder,
             const fs::path& output, const std::optional<Beside>& beside = std::nullopt,
             const std::vector<std::string>& options = {})
{
    const fs::path copied = folder.path() / "copy.bmp";
    const fs::path synced = folder.path() / "synced.bmp";
    std::vector<std::string> build = {QUOVIST_CLI_PATH};
    build.insert(build.end(), options.begin(), options.end());
    build.insert(build.end(), {source.string(), background.string(), output.string()});
    // One build first, for the size of its output: cp copies a file as large.
    Run(build);
    const std::uint64_t outputBytes = fs::file_size(output);
    const fs::path floorInput = folder.path() / "floor.bmp";
    WriteFile(floorInput, std::vector<std::uint8_t>(outputBytes, 7));
    std::vector<std::string> besideBuild;
    if (beside)
        besideBuild = {build.begin(), build.end() - 3};
    if (beside)
        besideBuild.insert(besideBuild.end(), {beside->source.string(), background.string(), beside->output.string()});
    double cli = 0, copy = 0, syncedCopy = 0, besideCli = 0;
    for (auto _ : state) {
        const double built = Run(build);
        if (beside)
            besideCli += Run(besideBuild);
        copy += Run({"/bin/cp", floorInput.string(), copied.string()});
        syncedCopy += Run({"/bin/dd", "if=" + floorInput.string(), "of=" + synced.string(), "bs=1M",
                           "conv=fsync", "status=none"});
        cli += built;
        state.SetIterationTime(built);
    }
    const long peak = PeakKilobytes(build);
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(outputBytes));
    state.counters["cp_ms"] = copy / iterations * 1000;
    state.counters["ratio_to_cp"] = cli / copy;
    state.counters["dd_fsync_ms"] = syncedCopy / iterations * 1000;
    state.counters["ratio_to_dd_fsync"] = cli / syncedCopy;
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024;
    if (beside) {
        state.counters["beside_ms"] = besideCli / iterations * 1000;
        state.counters["ratio_to_beside"] = cli / besideCli;
    }
}

// The ring depth image of the benchmark's first two arguments as a bitmap,
// and the 128 x 128 pattern, in `folder`.
std::pair<fs::path, fs::path> WriteRingInputs(const Folder& folder, const benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const fs::path source = folder.path() / "source.bmp";
    const fs::path background = folder.path() / "background.bmp";
    WriteBitmap(source, width, height, DepthPixels(width, height));
    WriteBitmap(background, kPatternSize, kPatternSize, PatternPixels());
    return {source, background};
}

// A depth image of the given size over the 128 x 128 pattern.
void BM_WholeProcess(benchmark::State& state)
{
    Folder folder;
    const auto [source, background] = WriteRingInputs(folder, state);
    Measure(state, source, background, folder, folder.path() / "out.bmp");
}
BENCHMARK(BM_WholeProcess)->Args({1600, 1200})->Args({4096, 3072})->Args({8000, 6000})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The same over a true-colour pattern (the random pattern's indices spread
// over red, green and blue): a 24-bit picture, three times the bytes.
void BM_WholeProcessTrueColour(benchmark::State& state)
{
    Folder folder;
    const auto [source, indexed] = WriteRingInputs(folder, state);
    const fs::path background = folder.path() / "colours.bmp";
    {
        quovist::ResultInfo colours;
        colours.width = kPatternSize;
        colours.height = kPatternSize;
        colours.format = quovist::PixelFormat::Rgb24;
        std::vector<std::uint8_t> rows;
        for (const std::uint8_t index : PatternPixels())
            rows.insert(rows.end(), {index, static_cast<std::uint8_t>(index * 7), static_cast<std::uint8_t>(255 - index)});
        quovist::MemorySink sink;
        const auto writer = quovist::MakeWriter(quovist::FileFormat::Bitmap, sink, colours);
        writer->WriteRows(0, kPatternSize, rows.data(), static_cast<std::ptrdiff_t>(3 * kPatternSize));
        writer->Finish();
        WriteFile(background, sink.bytes());
    }
    Measure(state, source, background, folder, folder.path() / "out.bmp");
}
BENCHMARK(BM_WholeProcessTrueColour)->Args({1600, 1200})->Args({4096, 3072})->Args({8000, 6000})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The same depth image as a grey PNG of 8 or 16 bits (the third argument),
// beside the build from the same depth image as a bitmap, in the same run:
// what decoding a PNG costs.
void BM_WholeProcessPngDepth(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const bool sixteen = state.range(2) == 16;
    Folder folder;
    const fs::path source = folder.path() / "source.png";
    const fs::path bitmapSource = folder.path() / "source.bmp";
    const fs::path background = folder.path() / "background.bmp";
    const auto pixels = DepthPixels(width, height);
    {
        quovist::ResultInfo grey;
        grey.width = width;
        grey.height = height;
        grey.grey = true;
        grey.palette = Greys();
        std::vector<std::uint8_t> rows = pixels;
        if (sixteen) {
            // 8-bit depths d as 257 d, as --depth-out writes them.
            grey.format = quovist::PixelFormat::Grey16;
            rows.resize(pixels.size() * 2);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const auto sample = static_cast<std::uint16_t>(pixels[i] * 257);
                std::memcpy(rows.data() + 2 * i, &sample, 2);
            }
        }
        quovist::MemorySink sink;
        const auto writer = quovist::MakeWriter(quovist::FileFormat::Png, sink, grey);
        writer->WriteRows(0, height, rows.data(), static_cast<std::ptrdiff_t>(rows.size() / height));
        writer->Finish();
        WriteFile(source, sink.bytes());
    }
    WriteBitmap(bitmapSource, width, height, pixels);
    WriteBitmap(background, kPatternSize, kPatternSize, PatternPixels());
    Measure(state, source, background, folder, folder.path() / "out.bmp",
            Beside{bitmapSource, folder.path() / "beside.bmp"});
}
BENCHMARK(BM_WholeProcessPngDepth)->Args({4096, 3072, 8})->Args({4096, 3072, 16})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The picture of BM_WholeProcess written as PNG, beside the same build
// written as a bitmap, in the same run; with `--jobs N` for both when the
// third argument is N, not 0.
void BM_WholeProcessPngOutput(benchmark::State& state)
{
    std::vector<std::string> options;
    if (state.range(2) != 0)
        options.push_back("--jobs=" + std::to_string(state.range(2)));
    Folder folder;
    const auto [source, background] = WriteRingInputs(folder, state);
    Measure(state, source, background, folder, folder.path() / "out.png",
            Beside{source, folder.path() / "beside.bmp"}, options);
}
BENCHMARK(BM_WholeProcessPngOutput)->Args({8000, 6000, 0})->Args({8000, 6000, 2})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// A spinning process on each core this one may use, for as long as it
// lives: every core already busy with another process.
class BusyCores {
public:
    explicit BusyCores(bool busy)
    {
        if (!busy)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        ::sched_getaffinity(0, sizeof set, &set);
        for (int i = 0; i < CPU_COUNT(&set); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            pids_.push_back(pid);
        }
    }
    ~BusyCores()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> pids_;
};

// The same build with the threads the tool chooses and with --jobs 1,
// alternating, on idle cores (busy 0) or with every core busy (busy 1),
// into a file (device 0) or onto /dev/null (device 1), where the writing
// costs nothing and reading the depth image is the one stage left in order.
void BM_DefaultThreadsVsOneJob(benchmark::State& state)
{
    Folder folder;
    const auto [source, background] = WriteRingInputs(folder, state);
    const std::string output = state.range(3) != 0 ? "/dev/null" : (folder.path() / "out.bmp").string();
    const std::vector<std::string> chosen = {QUOVIST_CLI_PATH, source.string(), background.string(), output};
    const std::vector<std::string> one = {QUOVIST_CLI_PATH, "--jobs=1", source.string(), background.string(), output};
    Run(chosen);
    const BusyCores busy(state.range(2) != 0);
    double threaded = 0, single = 0;
    for (auto _ : state) {
        const double built = Run(chosen);
        single += Run(one);
        threaded += built;
        state.SetIterationTime(built);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["jobs1_ms"] = single / iterations * 1000;
    state.counters["ratio_to_jobs1"] = threaded / single;
}
BENCHMARK(BM_DefaultThreadsVsOneJob)->ArgNames({"w", "h", "busy", "device"})
    ->Args({4096, 3072, 0, 0})->Args({8000, 6000, 0, 0})->Args({4096, 3072, 1, 0})->Args({8000, 6000, 1, 0})
    ->Args({8000, 6000, 0, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The given width x 4 of depth 255 over a 2 x 1 two-colour pattern: every
// column shifts further than the pattern is wide. With `-d 8` (the second
// argument) the shift is 31, odd, so that every copy moves a column onto the
// other colour's; the default 6 shifts by 42, a whole number of widths.
void BM_WholeProcessNarrowPattern(benchmark::State& state)
{
    const auto width = static_cast<std::uint32_t>(state.range(0));
    Folder folder;
    const fs::path source = folder.path() / "source.bmp";
    const fs::path background = folder.path() / "background.bmp";
    WriteBitmap(source, width, 4, std::vector<std::uint8_t>(std::size_t{width} * 4, 255));
    WriteBitmap(background, 2, 1, {0, 255});
    std::vector<std::string> options;
    if (state.range(1) != 6)
        options = {"-d", std::to_string(state.range(1))};
    Measure(state, source, background, folder, folder.path() / "out.bmp", std::nullopt, options);
}
BENCHMARK(BM_WholeProcessNarrowPattern)->Args({65535, 6})->Args({32767, 6})->Args({65535, 8})->Args({32767, 8})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
