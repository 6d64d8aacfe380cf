// quovist-cli: builds a stereogram from a depth image and a pattern and
// writes it as a bitmap or PNG file. An 8-bit bitmap result holds the same
// bytes the window's Save writes. A batch builds one stereogram per depth
// image, into a folder or an animated GIF.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/batch.h"
#include "depth_coefficient.h"
#include "error.h"
#include "io/file_io.h"
#include "formats/gif_writer.h"
#include "formats/image.h"
#include "formats/formats.h"
#include "progress_bar.h"
#include "rows/stereo_row.h"
#include "run/guides.h"
#include "run/progress.h"
#include "run/random_dots.h"
#include "run/stereogram_run.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "quovist-cli";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::uint32_t kDefaultPatternWidth = 128;
constexpr std::uint32_t kDefaultColours = 2;

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [OPTION]... SOURCE BACKGROUND OUTPUT\n"
                 "  or:  %s [OPTION]... --random-dots[=SEED] SOURCE OUTPUT\n"
                 "  or:  %s [OPTION]... --batch=OUTDIR BACKGROUND SOURCE...\n"
                 "  or:  %s [OPTION]... --batch=OUTDIR --random-dots[=SEED] SOURCE...\n",
                 kProgram, kProgram, kProgram, kProgram);
}

void PrintHelp()
{
    PrintUsage(stdout);
    std::printf(
        "Build a single-image stereogram (autostereogram) from SOURCE, a depth image\n"
        "(nearer is brighter: 0 far away, 255 nearest), and BACKGROUND, a pattern that\n"
        "is repeated across the picture and shifted by the depths. The result is as\n"
        "wide as both together and as tall as SOURCE, in the colours of BACKGROUND.\n"
        "\n"
        "Options:\n"
        "  -d, --depth=K      depth coefficient, %d to %d (default %d); each depth is\n"
        "                     divided by K, so a smaller K gives more depth\n"
        "  -f, --format=FMT   write OUTPUT as 'bmp' or 'png' (default: by OUTPUT's\n"
        "                     name, .png for PNG, anything else a bitmap)\n"
        "  -j, --jobs=N       build rows on N threads, or in a batch N frames at once\n"
        "                     (default: every core)\n"
        "      --cross-eyed   a picture for crossed eyes instead of parallel ones\n"
        "      --guides       add a strip above the picture with two marks, one\n"
        "                     pattern width apart, to help the eyes converge\n"
        "      --random-dots[=SEED]  no BACKGROUND: a pattern of random dots, made\n"
        "                     again exactly by the same SEED; without one, a fresh\n"
        "                     seed, printed on standard error as 'seed N'\n"
        "      --pattern-width=N  columns of the random dots (default %u); more than\n"
        "                     the largest shift, 255 / K\n"
        "      --colours=N    colours of the random dots, 2 to 256 (default %u:\n"
        "                     black and white)\n"
        "  -b, --batch=OUTDIR  one stereogram per SOURCE into the folder OUTDIR, each\n"
        "                     named after its SOURCE with the extension of --format\n"
        "                     (default bmp); an OUTDIR ending in .gif writes one\n"
        "                     animated GIF of the frames instead\n"
        "      --fresh-dots   in a batch, new random dots for every frame (seed,\n"
        "                     seed + 1, ...) instead of one steady texture\n"
        "      --fps=N        frames a second of the GIF, 1 to %u (default %u)\n"
        "  -h, --help         show this help and exit\n"
        "  -V, --version      show the version and exit\n"
        "\n"
        "Files:\n"
        "  SOURCE and BACKGROUND may be bitmaps (BMP), PNG or JPEG files; their kind is\n"
        "  found from their content. An 8-bit (256-colour) bitmap as SOURCE gives its\n"
        "  colour indices as depths; any other picture its brightness (grey value or\n"
        "  luminance). A palette or grey BACKGROUND gives a 256-colour result in its\n"
        "  colours; a true-colour one a true-colour result.\n"
        "  '-' as SOURCE or BACKGROUND (one of them) reads standard input; '-' as\n"
        "  OUTPUT writes the picture to standard output (a bitmap unless --format=png)\n"
        "  and the closing line to standard error.\n"
        "  OUTPUT is replaced only once the new file is complete; a failed run leaves\n"
        "  it as it was. Devices and pipes are written straight into.\n"
        "\n"
        "Viewing:\n"
        "  Hold the picture close, look through it as if at something far behind,\n"
        "  and move back slowly (parallel eyes). With --cross-eyed, cross the eyes\n"
        "  instead, looking at a point in front of the picture. The guide marks turn\n"
        "  into three when the eyes are right; the shape then shows below them.\n"
        "\n"
        "Batches:\n"
        "  A frame that cannot be built is reported by name and leaves no file; the\n"
        "  others are still built. A GIF needs a palette BACKGROUND (or random dots)\n"
        "  and depth images of one size.\n"
        "\n"
        "Exit status:\n"
        "  0  the stereogram was written (in a batch: every frame)\n"
        "  1  it could not be built or written (the message names the file and why)\n"
        "  2  the command line is wrong\n"
        "\n"
        "Examples:\n"
        "  %s depth.png texture.jpg out.png\n"
        "  %s --depth 10 Ishod.bmp Bcgrnd.bmp Example.bmp\n"
        "  %s --random-dots=7 --colours=8 --guides depth.png dots.png\n"
        "  %s --batch=movie.gif --random-dots frame*.png\n",
        quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient, quovist::kDefaultDepthCoefficient,
        kDefaultPatternWidth, kDefaultColours, quovist::kMaxFramesPerSecond, quovist::kDefaultFramesPerSecond,
        kProgram, kProgram, kProgram, kProgram);
}

[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    PrintUsage(stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    std::exit(kExitUsage);
}

// A whole number written in decimal digits only, within [low, high].
std::optional<unsigned> ParseNumber(std::string_view text, unsigned low, unsigned high)
{
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > high)
            return std::nullopt;
    }
    if (value < low)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

// The value of an option that takes a whole number in [low, high]; anything
// else is a usage error that names the option by `what`.
unsigned NumberOption(const std::string& value, const char* what, unsigned low, unsigned high)
{
    const auto number = ParseNumber(value, low, high);
    if (!number)
        UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + value + "'");
    return *number;
}

bool EndsWithPng(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string ending(name.substr(name.size() - 4));
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".png";
}

// A seed: any whole number that fits 64 bits.
std::optional<std::uint64_t> ParseSeed(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct RandomDots {
    std::optional<std::uint64_t> seed;  // none: a fresh one
    std::uint32_t patternWidth = kDefaultPatternWidth;
    std::uint32_t colours = kDefaultColours;
    bool fresh = false;
};

struct CommandLine {
    std::string source;
    std::string background;  // empty with random dots
    std::string output;
    quovist::StereogramOptions options;
    std::optional<quovist::FileFormat> format;
    bool guides = false;
    std::optional<RandomDots> dots;
    std::optional<std::string> batch;  // OUTDIR
    std::vector<std::string> frames;   // the batch's depth images
    unsigned framesPerSecond = quovist::kDefaultFramesPerSecond;

    quovist::FileFormat OutputFormat() const
    {
        if (format)
            return *format;
        return output != "-" && EndsWithPng(output) ? quovist::FileFormat::Png : quovist::FileFormat::Bitmap;
    }
};

// Long options without a short form.
enum LongOption : int {
    kCrossEyed = 256,
    kGuides,
    kRandomDots,
    kPatternWidth,
    kColours,
    kFreshDots,
    kFps,
};

// The operands: SOURCE BACKGROUND OUTPUT, with random dots SOURCE OUTPUT; in
// a batch BACKGROUND SOURCE..., with random dots SOURCE....
void TakeOperands(CommandLine& command, const std::vector<std::string>& operands)
{
    const bool dots = command.dots.has_value();
    if (command.batch) {
        const std::size_t first = dots ? 0 : 1;
        if (operands.size() <= first)
            UsageError(dots || !operands.empty() ? "missing SOURCE" : "missing BACKGROUND and SOURCE");
        if (!dots)
            command.background = operands[0];
        command.frames.assign(operands.begin() + static_cast<std::ptrdiff_t>(first), operands.end());
        for (const std::string& frame : command.frames)
            if (frame == "-")
                UsageError("the frames of a batch are files; '-' (standard input) cannot be one");
        return;
    }
    const std::size_t wanted = dots ? 2 : 3;
    if (operands.size() < wanted) {
        static const char* const kThree[] = {"SOURCE, BACKGROUND and OUTPUT", "BACKGROUND and OUTPUT", "OUTPUT"};
        static const char* const kTwo[] = {"SOURCE and OUTPUT", "OUTPUT"};
        UsageError(std::string("missing ") + (dots ? kTwo : kThree)[operands.size()]);
    }
    if (operands.size() > wanted)
        UsageError("too many operands, starting at '" + operands[wanted] + "'");
    command.source = operands[0];
    if (!dots)
        command.background = operands[1];
    command.output = operands[wanted - 1];
    if (command.source == "-" && command.background == "-")
        UsageError("only one of SOURCE and BACKGROUND can be read from standard input");
}

CommandLine ParseCommandLine(int argc, char** argv)
{
    static const option kOptions[] = {
        {"depth", required_argument, nullptr, 'd'},
        {"format", required_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},
        {"cross-eyed", no_argument, nullptr, kCrossEyed},
        {"guides", no_argument, nullptr, kGuides},
        {"random-dots", optional_argument, nullptr, kRandomDots},
        {"pattern-width", required_argument, nullptr, kPatternWidth},
        {"colours", required_argument, nullptr, kColours},
        {"colors", required_argument, nullptr, kColours},
        {"batch", required_argument, nullptr, 'b'},
        {"fresh-dots", no_argument, nullptr, kFreshDots},
        {"fps", required_argument, nullptr, kFps},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine command;
    command.options.threads = 0;
    RandomDots dots;
    bool dotsAsked = false, widthGiven = false, coloursGiven = false, fpsGiven = false;
    opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, ":d:f:j:b:hV", kOptions, nullptr);
        if (c == -1)
            break;
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case kCrossEyed:
            command.options.crossEyed = true;
            break;
        case kGuides:
            command.guides = true;
            break;
        case kRandomDots:
            dotsAsked = true;
            if (optarg) {
                dots.seed = ParseSeed(value);
                if (!dots.seed)
                    UsageError("the seed must be a whole number from 0 to " + std::to_string(UINT64_MAX) +
                               ", not '" + value + "'");
            }
            break;
        case kPatternWidth:
            dots.patternWidth = NumberOption(value, "the pattern width", 1, quovist::kMaxDimension);
            widthGiven = true;
            break;
        case kColours:
            dots.colours = NumberOption(value, "the number of colours", quovist::kMinRandomDotColours,
                                        quovist::kMaxRandomDotColours);
            coloursGiven = true;
            break;
        case kFreshDots:
            dots.fresh = true;
            break;
        case 'b':
            if (value.empty())
                UsageError("the batch needs an output folder or GIF");
            command.batch = value;
            break;
        case kFps:
            command.framesPerSecond = NumberOption(value, "the frames a second", 1, quovist::kMaxFramesPerSecond);
            fpsGiven = true;
            break;
        case 'd':
            command.options.depthCoefficient = static_cast<int>(NumberOption(
                value, "the depth coefficient", quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient));
            break;
        case 'f':
            if (value == "bmp")
                command.format = quovist::FileFormat::Bitmap;
            else if (value == "png")
                command.format = quovist::FileFormat::Png;
            else
                UsageError("the format must be 'bmp' or 'png', not '" + value + "'");
            break;
        case 'j':
            command.options.threads = NumberOption(value, "the number of jobs", 1, 1024);
            break;
        case 'h':
            PrintHelp();
            std::exit(0);
        case 'V':
            std::printf("%s (Quovist) %s\n", kProgram, quovist::kVersion);
            std::exit(0);
        case ':':
            UsageError("option '" + std::string(argv[optind - 1]) + "' needs a value");
        default:
            UsageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    if (!dotsAsked && (widthGiven || coloursGiven || dots.fresh))
        UsageError(std::string(widthGiven ? "--pattern-width" : coloursGiven ? "--colours" : "--fresh-dots") +
                   " needs --random-dots");
    if (dots.fresh && !command.batch)
        UsageError("--fresh-dots needs --batch");
    if (fpsGiven && !(command.batch && quovist::IsGifPath(*command.batch)))
        UsageError("--fps needs --batch with a GIF (an OUTDIR ending in .gif)");
    if (dotsAsked) {
        // A pattern no wider than the largest shift would have its columns
        // copied over themselves: the picture would fall apart.
        const unsigned largestShift = 255 / static_cast<unsigned>(command.options.depthCoefficient);
        if (dots.patternWidth <= largestShift)
            UsageError("the pattern width must exceed the largest shift, " + std::to_string(largestShift) +
                       " pixels at depth coefficient " + std::to_string(command.options.depthCoefficient) +
                       "; " + std::to_string(dots.patternWidth) + " is too narrow");
        command.dots = dots;
    }
    TakeOperands(command, std::vector<std::string>(argv + optind, argv + argc));
    return command;
}

// Shows the build's progress on a terminal.
class CliObserver : public quovist::RunProgress {
public:
    explicit CliObserver(bool terminal) : terminal_(terminal) {}

    void SetProgressMaximum(std::uint32_t rows) override
    {
        if (terminal_)
            bar_.Start(rows);
    }
    void AdvanceProgress() override
    {
        if (terminal_)
            bar_.Advance();
    }
    // Clears the bar, whether the build ended or failed.
    void Finish() { bar_.Finish(); }

private:
    bool terminal_;
    quovist::cli::ProgressBar bar_{stderr};
};

struct Built {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::chrono::milliseconds elapsed{};
};

quovist::PatternImage LoadBackground(const std::string& path)
{
    const auto reader = quovist::OpenImage(quovist::OpenInputFile(path));
    return quovist::LoadPattern(*reader);
}

// The seed asked for or, told on standard error, a fresh one.
std::uint64_t SeedOf(const RandomDots& dots)
{
    if (dots.seed)
        return *dots.seed;
    const std::uint64_t seed = quovist::FreshSeed();
    std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

// Random dots for a depth image `rows` tall: as many rows, so that none repeats.
quovist::PatternImage MakeDots(const RandomDots& dots, std::uint64_t seed, std::uint32_t rows)
{
    return quovist::MakeRandomDotPattern(seed, dots.patternWidth, std::max<std::uint32_t>(rows, 1), dots.colours);
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

Built Build(const CommandLine& command, CliObserver& observer)
{
    const auto source = quovist::OpenImage(quovist::OpenInputFile(command.source));
    const quovist::PatternImage pattern = command.dots
                                              ? MakeDots(*command.dots, SeedOf(*command.dots), source->info().height)
                                              : LoadBackground(command.background);

    quovist::OutputFile output(command.output);
    std::unique_ptr<quovist::ImageWriter> writer;
    quovist::ResultInfo whole;
    const auto makeWriter = [&](const quovist::ResultInfo& result) -> quovist::ImageWriter& {
        whole = result;
        if (command.OutputFormat() == quovist::FileFormat::Bitmap) {
            quovist::RequireBitmapFits(result, command.output);
            output.Reserve(quovist::BitmapFileSize(result));
        }
        writer = quovist::MakeWriter(command.OutputFormat(), output, result);
        return *writer;
    };
    const auto start = std::chrono::steady_clock::now();
    quovist::RunStereogramWithGuides(*source, pattern, command.options, command.guides, makeWriter, observer);
    const auto elapsed = Since(start);
    output.Commit();
    return {whole.width, whole.height, elapsed};
}

// One bar for the whole batch, and each failed frame on its own line.
class BatchProgress final : public quovist::BatchObserver {
public:
    explicit BatchProgress(bool terminal) : terminal_(terminal) {}

    void Start(std::uint64_t rows) override
    {
        // The bar counts in 32 bits; a batch may have more rows.
        perStep_ = rows / UINT32_MAX + 1;
        if (terminal_)
            bar_.Start(static_cast<std::uint32_t>(rows / perStep_));
    }
    void Advance() override
    {
        if (terminal_ && ++rows_ % perStep_ == 0)
            bar_.Advance();
    }
    void FrameFailed(const std::string& message) override
    {
        bar_.Finish();
        std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    }
    void Finish() { bar_.Finish(); }

private:
    bool terminal_;
    quovist::cli::ProgressBar bar_{stderr};
    std::uint64_t perStep_ = 1;
    std::uint64_t rows_ = 0;
};

// Builds every frame of a batch; exit status 1 when any failed.
int RunBatchCommand(const CommandLine& command)
{
    quovist::BatchSettings settings;
    settings.sources = command.frames;
    settings.output = *command.batch;
    settings.format = command.format.value_or(quovist::FileFormat::Bitmap);
    settings.options = command.options;
    settings.guides = command.guides;
    settings.jobs = command.options.threads;
    settings.framesPerSecond = command.framesPerSecond;
    BatchProgress progress(::isatty(STDERR_FILENO) == 1);
    try {
        if (command.dots) {
            const RandomDots dots = *command.dots;
            const std::uint64_t seed = SeedOf(dots);
            settings.pattern = [dots, seed](std::size_t frame, const quovist::ImageInfo& depth) {
                return std::make_shared<const quovist::PatternImage>(
                    MakeDots(dots, dots.fresh ? seed + frame : seed, depth.height));
            };
        } else {
            auto pattern = std::make_shared<const quovist::PatternImage>(LoadBackground(command.background));
            if (quovist::IsGifPath(settings.output) && pattern->info.format != quovist::PixelFormat::Indexed8)
                throw quovist::Error(pattern->name + ": " + quovist::kGifNeedsPalette);
            settings.pattern = [pattern](std::size_t, const quovist::ImageInfo&) { return pattern; };
        }
        const auto start = std::chrono::steady_clock::now();
        const quovist::BatchResult result = quovist::RunBatch(settings, progress);
        const auto elapsed = Since(start);
        progress.Finish();
        std::printf("%s: %zu of %zu frames built in %.3f s\n", settings.output.c_str(), result.built,
                    settings.sources.size(), static_cast<double>(elapsed.count()) / 1000.0);
        return result.failed == 0 && result.built == settings.sources.size() ? 0 : kExitFailure;
    } catch (const quovist::Error& error) {
        progress.Finish();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.detailed());
    } catch (const std::exception& error) {
        progress.Finish();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    }
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    const CommandLine command = ParseCommandLine(argc, argv);
    if (command.batch)
        return RunBatchCommand(command);
    CliObserver observer(::isatty(STDERR_FILENO) == 1);
    Built built;
    try {
        built = Build(command, observer);
    } catch (const quovist::Error& error) {
        observer.Finish();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.detailed());
        return kExitFailure;
    } catch (const std::exception& error) {
        observer.Finish();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kExitFailure;
    }
    observer.Finish();
    // With the picture on standard output, the closing line goes beside it.
    std::FILE* report = command.output == "-" ? stderr : stdout;
    std::fprintf(report, "%s: %u x %u, built in %.3f s\n", command.output.c_str(), built.width, built.height,
                 static_cast<double>(built.elapsed.count()) / 1000.0);
    try {
        quovist::FlushStandardOutput();
    } catch (const quovist::Error& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.detailed());
        return kExitFailure;
    }
    return 0;
}
