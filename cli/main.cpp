// quovist-cli: builds a stereogram from a depth image and a pattern and
// writes it as a bitmap or PNG file. An 8-bit bitmap result holds the same
// bytes the window's Save writes.

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "interim_io.h"
#include "formats/image.h"
#include "progress_bar.h"
#include "stereo_row.h"
#include "stereogram_run.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "quovist-cli";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: %s [OPTION]... SOURCE BACKGROUND OUTPUT\n", kProgram);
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
        "  -j, --jobs=N       build rows on N threads (default: every core)\n"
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
        "Exit status:\n"
        "  0  the stereogram was written\n"
        "  1  it could not be built or written (the message names the file and why)\n"
        "  2  the command line is wrong\n"
        "\n"
        "Examples:\n"
        "  %s depth.png texture.jpg out.png\n"
        "  %s --depth 10 Ishod.bmp Bcgrnd.bmp Example.bmp\n",
        quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient, quovist::kMinDepthCoefficient,
        kProgram, kProgram);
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

bool EndsWithPng(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string ending(name.substr(name.size() - 4));
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".png";
}

struct CommandLine {
    std::string source;
    std::string background;
    std::string output;
    quovist::StereogramOptions options;
    std::optional<quovist::FileFormat> format;

    quovist::FileFormat OutputFormat() const
    {
        if (format)
            return *format;
        return output != "-" && EndsWithPng(output) ? quovist::FileFormat::Png : quovist::FileFormat::Bitmap;
    }
};

CommandLine ParseCommandLine(int argc, char** argv)
{
    static const option kOptions[] = {
        {"depth", required_argument, nullptr, 'd'},
        {"format", required_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine command;
    command.options.threads = 0;
    opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, ":d:f:j:hV", kOptions, nullptr);
        if (c == -1)
            break;
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case 'd': {
            const auto depth = ParseNumber(value, quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient);
            if (!depth)
                UsageError("the depth coefficient must be a whole number from " +
                           std::to_string(quovist::kMinDepthCoefficient) + " to " +
                           std::to_string(quovist::kMaxDepthCoefficient) + ", not '" + value + "'");
            command.options.depthCoefficient = static_cast<int>(*depth);
            break;
        }
        case 'f':
            if (value == "bmp")
                command.format = quovist::FileFormat::Bitmap;
            else if (value == "png")
                command.format = quovist::FileFormat::Png;
            else
                UsageError("the format must be 'bmp' or 'png', not '" + value + "'");
            break;
        case 'j': {
            const auto jobs = ParseNumber(value, 1, 1024);
            if (!jobs)
                UsageError("the number of jobs must be a whole number from 1 to 1024, not '" + value + "'");
            command.options.threads = *jobs;
            break;
        }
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
    const std::vector<std::string> operands(argv + optind, argv + argc);
    if (operands.size() < 3)
        UsageError("missing " + std::string(operands.size() == 0   ? "SOURCE, BACKGROUND and OUTPUT"
                                            : operands.size() == 1 ? "BACKGROUND and OUTPUT"
                                                                   : "OUTPUT"));
    if (operands.size() > 3)
        UsageError("too many operands, starting at '" + operands[3] + "'");
    command.source = operands[0];
    command.background = operands[1];
    command.output = operands[2];
    if (command.source == "-" && command.background == "-")
        UsageError("only one of SOURCE and BACKGROUND can be read from standard input");
    return command;
}

// Shows the build's progress on a terminal.
class CliObserver : public quovist::RunObserver {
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
    void ShowPicture(quovist::Picture) override {}
    void ResetProgress() override { bar_.Finish(); }
    void ShowBuildTime(std::chrono::milliseconds) override {}
    void EnableSave() override {}

private:
    bool terminal_;
    quovist::cli::ProgressBar bar_{stderr};
};

struct Built {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::chrono::milliseconds elapsed{};
};

Built Build(const CommandLine& command, CliObserver& observer)
{
    const auto source = quovist::OpenImage(quovist::OpenInputFile(command.source));
    const quovist::PatternImage pattern = [&] {
        const auto reader = quovist::OpenImage(quovist::OpenInputFile(command.background));
        return quovist::LoadPattern(*reader);
    }();
    const quovist::ResultInfo result = quovist::DescribeResult(source->info(), pattern);

    quovist::OutputFile output(command.output);
    std::unique_ptr<quovist::ImageWriter> writer;
    try {
        writer = quovist::MakeWriter(command.OutputFormat(), output, result);
    } catch (const quovist::Error& error) {
        const std::string cause = std::string(command.output) + ": cannot create file: " + error.what();
        throw quovist::Error(quovist::messages::CannotCreateFile(command.output) + ": " + error.what(), cause);
    }
    const auto start = std::chrono::steady_clock::now();
    quovist::RunStereogram(*source, pattern, command.options, *writer, observer);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    output.Commit();
    return {result.width, result.height, elapsed};
}

}  // namespace

int main(int argc, char** argv)
{
    const CommandLine command = ParseCommandLine(argc, argv);
    CliObserver observer(::isatty(STDERR_FILENO) == 1);
    Built built;
    try {
        built = Build(command, observer);
    } catch (const quovist::Error& error) {
        observer.ResetProgress();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.detailed());
        return kExitFailure;
    } catch (const std::exception& error) {
        observer.ResetProgress();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kExitFailure;
    }
    observer.ResetProgress();
    // With the picture on standard output, the closing line goes beside it.
    std::FILE* report = command.output == "-" ? stderr : stdout;
    std::fprintf(report, "%s: %u x %u, built in %.3f s\n", command.output.c_str(), built.width, built.height,
                 static_cast<double>(built.elapsed.count()) / 1000.0);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: standard output: write error: %s\n", kProgram, std::strerror(errno));
        return kExitFailure;
    }
    return 0;
}
