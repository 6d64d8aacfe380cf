// quovist-cli: builds a stereogram from a depth image and a pattern and
// writes it as a bitmap file, the same bytes the window's Save writes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depth_coefficient.h"
#include "error.h"
#include "generation_run.h"
#include "picture.h"
#include "progress_bar.h"
#include "stereo_row.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "quovist-cli";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: %s [--depth K] SOURCE BACKGROUND OUTPUT\n", kProgram);
}

void PrintHelp()
{
    PrintUsage(stdout);
    std::printf(
        "Build a single-image stereogram (autostereogram) from SOURCE, an 8-bit\n"
        "bitmap whose colour indices are depths (0 far, 255 near), and BACKGROUND,\n"
        "an 8-bit bitmap pattern that is repeated across the picture. OUTPUT is\n"
        "written as an uncompressed 8-bit bitmap in the colours of BACKGROUND; it\n"
        "is replaced only once the new file is complete.\n"
        "\n"
        "Options:\n"
        "  -d, --depth K   depth coefficient, %d to %d (default %d); each depth\n"
        "                  value is divided by K, so a smaller K gives more depth\n"
        "  -h, --help      show this help and exit\n"
        "  -V, --version   show the version and exit\n"
        "\n"
        "Exit status: 0 on success, 1 when the stereogram cannot be built or\n"
        "written, 2 for a wrong command line.\n",
        quovist::kMinDepthCoefficient, quovist::kMaxDepthCoefficient,
        quovist::kDefaultDepthCoefficient);
}

[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    PrintUsage(stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    std::exit(kExitUsage);
}

std::optional<int> ParseDepth(std::string_view text)
{
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < quovist::kMinDepthCoefficient || value > quovist::kMaxDepthCoefficient)
        return std::nullopt;
    return value;
}

struct CommandLine {
    quovist::RunSettings settings;
    std::string output;
};

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine command;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            PrintHelp();
            std::exit(0);
        } else if (arg == "-V" || arg == "--version") {
            std::printf("%s (Quovist) %s\n", kProgram, quovist::kVersion);
            std::exit(0);
        } else if (arg == "-d" || arg == "--depth" || arg.starts_with("--depth=")) {
            std::string_view value;
            if (arg.starts_with("--depth=")) {
                value = arg.substr(std::string_view("--depth=").size());
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                UsageError("option '" + std::string(arg) + "' needs a value");
            }
            const auto depth = ParseDepth(value);
            if (!depth)
                UsageError("the depth coefficient must be a whole number from " +
                           std::to_string(quovist::kMinDepthCoefficient) + " to " +
                           std::to_string(quovist::kMaxDepthCoefficient) + ", not '" +
                           std::string(value) + "'");
            command.settings.depthCoefficient = *depth;
        } else {
            UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (operands.size() < 3)
        UsageError("missing " + std::string(operands.size() == 0   ? "SOURCE, BACKGROUND and OUTPUT"
                                            : operands.size() == 1 ? "BACKGROUND and OUTPUT"
                                                                   : "OUTPUT"));
    if (operands.size() > 3)
        UsageError("too many operands, starting at '" + operands[3] + "'");
    command.settings.sourcePath = operands[0];
    command.settings.backgroundPath = operands[1];
    command.output = operands[2];
    return command;
}

// Keeps the finished picture and, on a terminal, shows the build's progress.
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
    void ShowPicture(quovist::Picture picture) override { picture_ = std::move(picture); }
    void ResetProgress() override { bar_.Finish(); }
    void ShowBuildTime(std::chrono::milliseconds elapsed) override { elapsed_ = elapsed; }
    void EnableSave() override {}

    const quovist::Picture& picture() const { return picture_; }
    std::chrono::milliseconds elapsed() const { return elapsed_; }

private:
    bool terminal_;
    quovist::cli::ProgressBar bar_{stderr};
    quovist::Picture picture_;
    std::chrono::milliseconds elapsed_{};
};

}  // namespace

int main(int argc, char** argv)
{
    const CommandLine command = ParseCommandLine(argc, argv);
    CliObserver observer(::isatty(STDERR_FILENO) == 1);
    try {
        quovist::CreateStereogram(command.settings, observer);
        quovist::SavePicture(command.output, observer.picture());
    } catch (const std::exception& error) {
        observer.ResetProgress();
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kExitFailure;
    }
    std::printf("%s: %u x %u, built in %.3f s\n", command.output.c_str(), observer.picture().width(),
                observer.picture().height(), static_cast<double>(observer.elapsed().count()) / 1000.0);
    return 0;
}
