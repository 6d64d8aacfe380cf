// quovist-cli: builds a stereogram from a depth image and a pattern and
// writes it as a bitmap or PNG file. An 8-bit bitmap result holds the same
// bytes the window's Save writes. A batch builds one stereogram per depth
// image, into a folder, an animated GIF or a video.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "front/batch.h"
#include "front/video_batch.h"
#include "depth_coefficient.h"
#include "error.h"
#include "io/input_file.h"
#include "io/memory_budget.h"
#include "io/output_file.h"
#include "model/model.h"
#include "formats/gif_writer.h"
#include "formats/image.h"
#include "formats/formats.h"
#include "progress_bar.h"
#include "rows/stereo_row.h"
#include "run/depth_record.h"
#include "run/progress.h"
#include "run/random_dots.h"
#include "run/stereogram_run.h"
#include "version.h"
#include "video/video_writer.h"

namespace {

// Turns the command line into one checked CommandLine and then runs either a single build or a
// batch from it. One table of option rows feeds getopt_long and the help text; each row's function
// writes into a Parsed, and only after all options are read are they checked against each other
// and the operands taken. A wrong command line ends the process with status 2 before a build
// starts. Both kinds of build run inside Reporting, which clears the progress bar and turns what
// is thrown into a message and status 1. A single build commits its output as the last step, so an
// error on the way leaves it uncommitted.
constexpr const char* kProgram = "quovist-cli";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::uint32_t kDefaultPatternWidth = 128;
constexpr std::uint32_t kDefaultColours = 2;

// The stream is a parameter because --help prints this to standard output, while a usage error
// prints it to standard error. The four %s need the four kProgram arguments, one for each form of
// the command.
void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [OPTION]... SOURCE BACKGROUND OUTPUT\n"
                 "  or:  %s [OPTION]... --random-dots[=SEED] SOURCE OUTPUT\n"
                 "  or:  %s [OPTION]... --batch=OUTDIR BACKGROUND SOURCE...\n"
                 "  or:  %s [OPTION]... --batch=OUTDIR --random-dots[=SEED] SOURCE...\n",
                 kProgram, kProgram, kProgram, kProgram);
}

// Tells a failure on standard error, after the tool's name.
void Report(std::string_view problem)
{
    // A string_view need not end in a null byte, so the length goes along as the precision of
    // %.*s, which wants an int.
    std::fprintf(stderr, "%s: %.*s\n", kProgram, static_cast<int>(problem.size()), problem.data());
}

// Being noreturn lets callers use a value right after its check, with no return path for the bad
// case. std::exit does not unwind the stack, so this belongs to parsing, where no output file has
// been opened yet; errors during a build are thrown to Reporting instead.
[[noreturn]] void UsageError(const std::string& problem)
{
    Report(problem);
    PrintUsage(stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    std::exit(kExitUsage);
}

// Runs `work` and gives its exit status; what it throws is reported, after
// `clear` has cleared the progress bar, and gives exit status 1. Memory
// running out where nothing named it is told of `output`, the file being made.
template <class Work, class Clear>
int Reporting(const std::string& output, Work&& work, Clear&& clear)
{
    // The bad_alloc handler has to stand before the one for std::exception, its base class, or the
    // message that names the output would never be used. In each handler the bar is cleared first,
    // so that the message does not land on the bar's line.
    try {
        // The status of `work` passes through unchanged: a batch in which frames failed returns 1
        // here without throwing.
        return work();
    } catch (const quovist::Error& error) {
        clear();
        Report(error.detailed());
    } catch (const std::bad_alloc&) {
        clear();
        Report(output + ": out of memory while building the picture");
    } catch (const std::exception& error) {
        clear();
        Report(error.what());
    }
    return kExitFailure;
}

// The value of an option that takes a whole number in decimal digits within
// [low, high]; anything else is a usage error that names the option by `what`.
template <class Number>
Number NumberOption(std::string_view value, const char* what, std::uint64_t low, std::uint64_t high)
{
    // Starting from "not empty" makes an option such as --jobs= an error instead of the number 0.
    // Signs and spaces are refused by the digit test below; leading zeros are accepted, so 007 is
    // 7.
    bool good = !value.empty();
    std::uint64_t number = 0;
    for (const char c : value) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so that the number can neither pass `high` nor wrap, even with
        // UINT64_MAX as the limit. With high 1024, "1024" arrives at 102 and digit 4: (1024 - 4) /
        // 10 is 102, so it is taken. For "1025" the bound is 1019 / 10 = 101, and 102 is refused.
        // Testing digit > high first keeps the subtraction from going below zero.
        if (c < '0' || c > '9' || digit > high || number > (high - digit) / 10) {
            good = false;
            break;
        }
        number = number * 10 + digit;
    }
    // The lower limit can only be checked once all digits are in, since a good number passes
    // through smaller ones on the way.
    if (!good || number < low)
        UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + std::string(value) + "'");
    // The cast loses nothing as long as the caller's `high` fits in Number, which each new option
    // has to see to.
    return static_cast<Number>(number);
}

// Whole numbers apart by `separator`, each in [low, high]: "1024x768",
// "25:100". Anything else is a usage error that names the option.
std::vector<std::uint32_t> NumberList(std::string_view value, char separator, std::size_t count, const char* option,
                                      const char* form, std::uint32_t low, std::uint32_t high)
{
    std::vector<std::uint32_t> numbers;
    // The loop has no step of its own: each round either adds one number or leaves through
    // UsageError, so it ends with exactly `count` numbers.
    for (std::size_t at = 0; numbers.size() < count;) {
        // Without a further separator, find gives npos and the minimum turns that into the end of
        // the text. So end == value.size() means that this part is the last one in the text.
        const std::size_t end = std::min(value.find(separator, at), value.size());
        const std::string_view part = value.substr(at, end - at);
        // Nine digits at most keep the value at or below 999999999, which fits in 32 bits, so a
        // number that wrapped can never pass the range check.
        bool good = !part.empty() && part.size() <= 9;
        std::uint32_t number = 0;
        for (const char c : part) {
            good = good && c >= '0' && c <= '9';
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        }
        const bool last = numbers.size() + 1 == count;
        // The last number must end the text and the others must not. "1024x768" gives parts ending
        // at 4 and 8, and 8 is the length, so it passes. "1024" fails because its first part
        // already reaches the end, "1x2x3" because its second does not, and "1024x" because its
        // second part is empty.
        if (!good || number < low || number > high || (last ? end != value.size() : end == value.size()))
            UsageError(std::string(option) + " must be " + form + ", whole numbers from " + std::to_string(low) +
                       " to " + std::to_string(high) + ", not '" + std::string(value) + "'");
        numbers.push_back(number);
        at = end + 1;
    }
    return numbers;
}

// --rotate=X,Y,Z: three angles in degrees, decimals allowed, signed.
std::array<double, 3> Angles(std::string_view value)
{
    std::array<double, 3> angles{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t end = std::min(value.find(',', at), value.size());
        // strtod needs text that ends in a null byte, and a piece of the option's value ends in a
        // comma, so the part is copied.
        const std::string part(value.substr(at, end - at));
        char* stop = nullptr;
        // strtod would also accept leading spaces, exponents, hexadecimal, "inf" and "nan"; the
        // list of allowed characters keeps these out. A part that fails it becomes NAN, which the
        // check below refuses.
        const double angle = part.empty() || part.find_first_not_of("+-.0123456789") != std::string::npos
                                 ? NAN
                                 : std::strtod(part.c_str(), &stop);
        const bool last = i == 2;
        // isfinite stands first because `stop` is still null when strtod was not called. The
        // comparison of `stop` with the part's end catches text that strtod reads only in part,
        // such as "1.2.3", where it stops at the second point. As in NumberList, only the third
        // angle may end the text.
        if (!std::isfinite(angle) || std::abs(angle) > 1e6 || stop != part.c_str() + part.size() ||
            (last ? end != value.size() : end == value.size()))
            UsageError("--rotate must be X,Y,Z, three angles in degrees such as 30,-45,0, not '" +
                       std::string(value) + "'");
        angles[i] = angle;
        at = end + 1;
    }
    return angles;
}

struct RandomDots {
    std::optional<std::uint64_t> seed;  // none: a fresh one
    std::uint32_t patternWidth = kDefaultPatternWidth;
    std::uint32_t colours = kDefaultColours;
    // Only meaningful in a batch: frame i then gets the dots of seed + i. ParseCommandLine refuses
    // it without --batch.
    bool fresh = false;
};

// The checked result of parsing, read but not changed by the build. When `batch` is set, `frames`
// holds the depth images while `source` and `output` stay empty; otherwise it is the other way
// round. `dots` holds a value just when --random-dots was given, and `background` is then empty.
struct CommandLine {
    std::string source;
    std::string background;  // empty with random dots
    std::string output;
    quovist::StereogramOptions options;
    std::optional<quovist::FileFormat> format;
    std::optional<RandomDots> dots;
    std::optional<std::string> batch;  // OUTDIR
    std::vector<std::string> frames;   // the batch's depth images
    unsigned framesPerSecond = quovist::kDefaultFramesPerSecond;
    // Kept beside the number because a rate given as the default value must still be told from no
    // rate at all: both go into the batch settings.
    bool framesPerSecondGiven = false;
    quovist::ModelView view;              // how a 3-D model SOURCE is drawn
    std::optional<std::string> depthOut;  // where the depth map goes

    // An explicit --format wins over the name, so --format=png with an output called out.bmp
    // writes a PNG. Standard output has no name to go by and gets a bitmap.
    quovist::FileFormat OutputFormat() const
    {
        if (format)
            return *format;
        return output == "-" ? quovist::FileFormat::Bitmap : quovist::FormatOfName(output);
    }
};

// What the options say, before the checks between them.
struct Parsed {
    CommandLine command;
    // Filled apart from command.dots, since --colours or --pattern-width may come before
    // --random-dots on the command line. It is copied into the command only when `dotsAsked` turns
    // out true.
    RandomDots dots;
    bool dotsAsked = false;
    // The views point at the names in the static option table or at literals, which last as long
    // as the program; a view of an argument's own text would not do here.
    std::set<std::string_view> given;  // the long names of the options given
};

// One option: its names, its value, its lines of help and what it does.
// getopt_long's table, --help and so the manual page (help2man reads --help)
// are all made from these rows.
struct OptionRow {
    const char* name;
    // The letter is also the value getopt_long returns for the option, long form included. A row
    // without one is told by 256 plus its place in the table.
    char letter;        // the short form, or 0
    int argument;       // no_argument, required_argument or optional_argument
    const char* value;  // the value's name in the help
    std::string help;   // lines apart by '\n'; none for an alias the help leaves out
    // A plain function pointer, so a row's lambda cannot capture anything and has to reach all it
    // changes through `parsed`.
    void (*take)(Parsed& parsed, const char* value);  // value null when not given
};

// Declared early because the two need each other: the --help row calls PrintHelp, which prints the
// rows.
void PrintHelp();

// --colours and its other spelling, --colors.
void TakeColours(Parsed& p, const char* value)
{
    // The parsing loop records the spelling used, which for --colors is not the name the later
    // checks ask for. Recording "colours" here makes --colors without --random-dots an error as
    // well.
    p.given.insert("colours");
    p.dots.colours = NumberOption<std::uint32_t>(value, "the number of colours", quovist::kMinRandomDotColours,
                                                 quovist::kMaxRandomDotColours);
}

const std::vector<OptionRow>& Options()
{
    using quovist::FileFormat;
    static const std::vector<OptionRow> rows = {
        {"depth", 'd', required_argument, "K",
         "depth coefficient, " + std::to_string(quovist::kMinDepthCoefficient) + " to " +
             std::to_string(quovist::kMaxDepthCoefficient) + " (default " +
             std::to_string(quovist::kDefaultDepthCoefficient) +
             "); each depth is\ndivided by K, so a smaller K gives more depth",
         [](Parsed& p, const char* value) {
             p.command.options.depthCoefficient = NumberOption<int>(value, "the depth coefficient",
                                                               quovist::kMinDepthCoefficient,
                                                               quovist::kMaxDepthCoefficient);
         }},
        {"format", 'f', required_argument, "FMT",
         "write OUTPUT as 'bmp' or 'png' (default: by OUTPUT's\nname, .png for PNG, anything else a bitmap)",
         [](Parsed& p, const char* value) {
             const std::string_view name = value;
             if (name == "bmp")
                 p.command.format = FileFormat::Bitmap;
             else if (name == "png")
                 p.command.format = FileFormat::Png;
             else
                 UsageError("the format must be 'bmp' or 'png', not '" + std::string(name) + "'");
         }},
        {"jobs", 'j', required_argument, "N",
         "build rows on up to N threads, started as the work\nneeds them, or in a batch N frames at once (default:\nthe cores other programs leave free; one for a small\npicture)",
         [](Parsed& p, const char* value) {
             p.command.options.threads = NumberOption<unsigned>(value, "the number of jobs", 1, 1024);
         }},
        {"cross-eyed", 0, no_argument, nullptr, "a picture for crossed eyes instead of parallel ones",
         [](Parsed& p, const char*) { p.command.options.crossEyed = true; }},
        {"invert", 0, no_argument, nullptr,
         "black is near and white far: read every depth d as\nmax - d (for 8-bit depths the --cross-eyed picture)",
         [](Parsed& p, const char*) { p.command.options.invert = true; }},
        {"depth-range", 0, required_argument, "P",
         "the largest shift is P% of the pattern width (P from\n" + std::to_string(quovist::kMinDepthRange) +
             " to " + std::to_string(quovist::kMaxDepthRange) +
             ") instead of 255 / K pixels, depths spread\nevenly over it, so the depth grows with the "
             "pattern;\nnot with --depth",
         [](Parsed& p, const char* value) {
             p.command.options.depthRange =
                 NumberOption<int>(value, "the depth range", quovist::kMinDepthRange, quovist::kMaxDepthRange);
         }},
        {"oversample", 0, required_argument, "N",
         "build each row at N times the width (N from " + std::to_string(quovist::kMinOversample) + " to " +
             std::to_string(quovist::kMaxOversample) +
             ",\ndefault 1) and average it back: depths move the\npattern by fractions of a pixel, from the "
             "full\nprecision of the depth image (16-bit PNGs too), so\nsmooth surfaces come out smooth "
             "instead of in steps.\nThe result is true colour; not for a GIF batch",
         [](Parsed& p, const char* value) {
             p.command.options.oversample =
                 NumberOption<int>(value, "the oversampling", quovist::kMinOversample, quovist::kMaxOversample);
         }},
        {"guides", 0, no_argument, nullptr,
         "add a strip above the picture with two marks, one\npattern width apart, to help the eyes converge",
         [](Parsed& p, const char*) { p.command.options.guides = true; }},
        {"random-dots", 0, optional_argument, "SEED",
         "no BACKGROUND: a pattern of random dots, made\nagain exactly by the same SEED; without one, a fresh\n"
         "seed, printed on standard error as 'seed N'",
         [](Parsed& p, const char* value) {
             p.dotsAsked = true;
             if (value)
                 p.dots.seed = NumberOption<std::uint64_t>(value, "the seed", 0, UINT64_MAX);
         }},
        {"pattern-width", 0, required_argument, "N",
         "columns of the random dots (default " + std::to_string(kDefaultPatternWidth) +
             "); more than\nthe largest shift, 255 / K (or P% of it)",
         [](Parsed& p, const char* value) {
             p.dots.patternWidth = NumberOption<std::uint32_t>(value, "the pattern width", 1, quovist::kMaxDimension);
         }},
        {"colours", 0, required_argument, "N",
         "colours of the random dots, 2 to 256 (default " + std::to_string(kDefaultColours) +
             ":\nblack and white)",
         TakeColours},
        {"colors", 0, required_argument, "N", "", TakeColours},
        {"batch", 'b', required_argument, "OUTDIR",
         "one stereogram per SOURCE into the folder OUTDIR, each\nnamed after its SOURCE with the extension of "
         "--format\n(default bmp); an OUTDIR ending in .gif writes one\nanimated GIF of the frames instead, and one "
         "ending in\n.mkv (lossless FFV1), .mp4 (H.264) or .webm (VP9) one\nvideo",
         [](Parsed& p, const char* value) {
             if (*value == '\0')
                 UsageError("the batch needs an output folder or GIF");
             p.command.batch = value;
         }},
        {"fresh-dots", 0, no_argument, nullptr,
         "in a batch, new random dots for every frame (seed,\nseed + 1, ...) instead of one steady texture",
         [](Parsed& p, const char*) { p.dots.fresh = true; }},
        {"fps", 0, required_argument, "N",
         "frames a second of the GIF or video, 1 to " + std::to_string(quovist::kMaxFramesPerSecond) +
             " (default:\nthe first depth video's rate, else " + std::to_string(quovist::kDefaultFramesPerSecond) +
             "); a GIF\nshows each frame for the nearest whole hundredth of a\nsecond, at least one: 24 plays "
             "as 25, 30 as 33.3, 60 as\n50, 67 and more as 100",
         [](Parsed& p, const char* value) {
             p.command.framesPerSecond =
                 NumberOption<unsigned>(value, "the frames a second", 1, quovist::kMaxFramesPerSecond);
             p.command.framesPerSecondGiven = true;
         }},
        {"rotate", 0, required_argument, "X,Y,Z",
         "a 3-D model SOURCE: turn it by X degrees about the\nX axis, then Y about Y, then Z about Z (right-handed,\n"
         "about its centre; 90,0,0 shows its top)",
         [](Parsed& p, const char* value) { p.command.view.rotate = Angles(value); }},
        {"size", 0, required_argument, "WxH",
         "a 3-D model SOURCE: the depth picture it is drawn\ninto, W x H pixels (default " +
             std::to_string(quovist::ModelView{}.width) + "x" + std::to_string(quovist::ModelView{}.height) + ")",
         [](Parsed& p, const char* value) {
             const auto side = NumberList(value, 'x', 2, "--size", "WxH", 1, quovist::kMaxModelSide);
             p.command.view.width = side[0];
             p.command.view.height = side[1];
         }},
        {"model-depth", 0, required_argument, "LO:HI",
         "a 3-D model SOURCE: the depths of its farthest and\nnearest points, in percent of the largest depth\n"
         "(default " + std::to_string(quovist::ModelView{}.farPercent) + ":" +
             std::to_string(quovist::ModelView{}.nearPercent) + "); the background is 0",
         [](Parsed& p, const char* value) {
             const auto range = NumberList(value, ':', 2, "--model-depth", "LO:HI", 0, 100);
             if (range[0] > range[1] || range[1] == 0)
                 UsageError("--model-depth must be LO:HI with LO no more than HI and HI above 0, not '" +
                            std::string(value) + "'");
             p.command.view.farPercent = range[0];
             p.command.view.nearPercent = range[1];
         }},
        {"depth-out", 0, required_argument, "FILE",
         "also write the depth map the build used (a model's\ndrawing, or a picture's depths) to FILE as a 16-bit\n"
         "grey PNG",
         [](Parsed& p, const char* value) {
             if (*value == '\0')
                 UsageError("--depth-out needs a file name");
             p.command.depthOut = value;
         }},
        {"help", 'h', no_argument, nullptr, "show this help and exit",
         [](Parsed&, const char*) {
             PrintHelp();
             std::exit(0);
         }},
        {"version", 'V', no_argument, nullptr, "show the version and exit",
         [](Parsed&, const char*) {
             std::printf("%s (Quovist) %s\n", kProgram, quovist::kVersion);
             std::exit(0);
         }},
    };
    return rows;
}

// The options' part of --help: the names in a column, then the help, its
// further lines under the first.
void PrintOptions()
{
    constexpr std::size_t kHelpColumn = 21;
    for (const OptionRow& row : Options()) {
        if (row.help.empty())
            continue;
        // Both beginnings are eight characters wide, so the long names line up whether or not
        // there is a short form.
        std::string line = row.letter ? std::string("  -") + row.letter + ", --" : std::string("      --");
        line += row.name;
        if (row.argument == required_argument)
            line += std::string("=") + row.value;
        else if (row.argument == optional_argument)
            line += std::string("[=") + row.value + "]";
        // Fills up to the help column but leaves at least two spaces. "  -d, --depth=K" is 15
        // characters and gets 6; "      --depth-out=FILE" is 22, already past the column, and gets
        // 2, so its first help line starts further right than the lines below it.
        line += std::string(line.size() + 2 > kHelpColumn ? 2 : kHelpColumn - line.size(), ' ');
        // The condition includes at == size, so that the piece after the last '\n' is handled like
        // the others. For "a\nb" the pieces start at 0 and 2; the next start, 4, is past the
        // length 3 and ends the loop.
        for (std::size_t at = 0, end; at <= row.help.size(); at = end + 1) {
            end = std::min(row.help.find('\n', at), row.help.size());
            line.append(row.help, at, end - at);
            std::printf("%s\n", line.c_str());
            line.assign(kHelpColumn, ' ');
        }
    }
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
        "Options:\n");
    PrintOptions();
    // The text is a printf format, so a percent sign in it is written twice. Each example starts
    // with %s and takes one kProgram from the arguments; adding or removing an example means
    // changing both.
    std::printf(
        "\n"
        "Files:\n"
        "  SOURCE and BACKGROUND may be bitmaps (BMP), PNG or JPEG files; their kind is\n"
        "  found from their content. SOURCE may also be a 3-D model: STL, OBJ, PLY,\n"
        "  glTF or GLB (by content; a binary STL by its name ending in .stl), or another\n"
        "  kind Assimp reads, by its extension. It is seen from the front (+Z towards\n"
        "  the viewer, +Y up), scaled to fill 90%% of the picture, and drawn with the\n"
        "  nearest point at 100%% depth, the farthest at 25%%, the background at 0.\n"
        "  An 8-bit (256-colour) bitmap as SOURCE gives its colour indices as depths;\n"
        "  any other picture its brightness (grey value or luminance). A palette or\n"
        "  grey BACKGROUND gives a 256-colour result in its colours; a true-colour one\n"
        "  a true-colour result. A JPEG or PNG with an Exif orientation is used\n"
        "  turned as viewers show it.\n"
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
        "  SOURCE and BACKGROUND may also be videos (any container and codec the FFmpeg\n"
        "  libraries decode, animated GIF too): a video SOURCE gives its frames in\n"
        "  order, one SOURCE after another; a video BACKGROUND gives frame i its frame\n"
        "  i, from its start again when it is shorter. A video output is written all\n"
        "  or nothing and takes the first depth video's sound where it can hold it;\n"
        "  in a batch with videos the first failure stops it.\n"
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
        "  %s --oversample=4 --depth-range=33 depth16.png texture.jpg smooth.png\n"
        "  %s --batch=movie.gif --random-dots frame*.png\n"
        "  %s --rotate=30,20,0 --depth-out=knot-depth.png knot.obj texture.jpg knot.png\n"
        "  %s --batch=stereo.mp4 --random-dots=7 depth.mp4\n",
        kProgram, kProgram, kProgram, kProgram, kProgram, kProgram, kProgram);
}

// The file a name stands for, as the system knows it: "-" is standard
// output. Empty where nothing is there yet.
std::optional<std::pair<dev_t, ino_t>> OutputIdentity(const std::string& path)
{
    struct stat status {};
    if ((path == "-" ? ::fstat(STDOUT_FILENO, &status) : ::stat(path.c_str(), &status)) != 0)
        return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}

bool IsNullDevice(const std::string& path)
{
    struct stat status {};
    return path != "-" && ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
           status.st_rdev == ::makedev(1, 3);
}

// Whether what is written to `path` goes to standard output, so that the
// closing line must go elsewhere. The null device takes anything.
bool ReachesStandardOutput(const std::string& path)
{
    return path == "-" || (!IsNullDevice(path) && OutputIdentity(path) == OutputIdentity("-"));
}

// Where a file not made yet would be made: the path from the root, through
// the links it names, even one that names nothing yet (a save follows it).
std::optional<std::filesystem::path> WhereItWouldBe(const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(name, error);
    for (int hops = 0; !error && hops < 40 && fs::is_symlink(path, error); ++hops) {
        const fs::path target = fs::read_symlink(path, error);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    path = fs::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    return path;
}

// Whether two outputs would land in one file: the same file under two
// names (./out.png and out.png, a link, /dev/stdout and -), or one name
// not made yet spelled two ways.
bool SameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    if (IsNullDevice(a) && IsNullDevice(b))
        return false;
    const auto first = OutputIdentity(a), second = OutputIdentity(b);
    if (first || second)
        return first == second;
    const auto left = WhereItWouldBe(a), right = WhereItWouldBe(b);
    return left && right && *left == *right;
}

// The operands: SOURCE BACKGROUND OUTPUT, with random dots SOURCE OUTPUT; in
// a batch BACKGROUND SOURCE..., with random dots SOURCE....
void TakeOperands(CommandLine& command, const std::vector<std::string>& operands)
{
    const bool dots = command.dots.has_value();
    if (command.batch) {
        // The place of the first SOURCE: with a pattern from a file, operand 0 is the BACKGROUND,
        // with random dots there is none.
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
        // Indexed by the number of operands present, which is below `wanted` here and so within
        // each table. One operand without random dots picks kThree[1], "BACKGROUND and OUTPUT".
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
    // With random dots the background is empty, so this can only hold when both were really named
    // as "-". Standard input can be read only once.
    if (command.source == "-" && command.background == "-")
        UsageError("only one of SOURCE and BACKGROUND can be read from standard input");
}

// An abbreviation of an option that longer options extend ("--dep" of
// --depth, which --depth-out extends) means that option, as it did before
// the longer ones came; getopt_long would call it ambiguous. Everything
// after "--" is left alone.
std::vector<std::string> ResolveAbbreviations(int argc, char** argv, const std::vector<OptionRow>& rows)
{
    // Works on copies, so the caller's argument strings stay as they are.
    std::vector<std::string> arguments(argv, argv + argc);
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        std::string& argument = arguments[i];
        if (argument.rfind("--", 0) != 0)
            continue;
        const std::size_t end = std::min(argument.find('='), argument.size());
        const std::string_view name = std::string_view(argument).substr(2, end - 2);
        std::vector<std::string_view> matches;
        for (const OptionRow& row : rows)
            if (std::string_view(row.name).starts_with(name))
                matches.push_back(row.name);
        // With fewer than two matches there is nothing ambiguous, and a name spelled in full is
        // that option even when longer ones begin with it. Both, and names that match nothing, are
        // left to getopt_long.
        if (matches.size() < 2 || std::find(matches.begin(), matches.end(), name) != matches.end())
            continue;
        const std::string_view shortest = *std::min_element(
            matches.begin(), matches.end(), [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
        const std::string extended = std::string(shortest) + "-";
        // Rewrites only when each other match is the shortest name plus a dash and more. "--dep=5"
        // matches depth, depth-range and depth-out and becomes "--depth=5". "--col" matches
        // colours and colors, neither of which extends the other that way, so it stays as it is
        // and getopt_long refuses it.
        if (std::all_of(matches.begin(), matches.end(),
                        [&](std::string_view m) { return m == shortest || m.starts_with(extended); }))
            argument = "--" + std::string(shortest) + argument.substr(end);
    }
    return arguments;
}

CommandLine ParseCommandLine(int argc, char** arguments)
{
    const std::vector<std::string> resolved = ResolveAbbreviations(argc, arguments, Options());
    std::vector<char*> pointers;
    for (const std::string& argument : resolved)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    char** argv = pointers.data();
    // getopt_long's tables from the rows: a row's key is its letter, or
    // 256 + its place.
    std::vector<option> table;
    std::string letters = ":";
    const std::vector<OptionRow>& rows = Options();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OptionRow& row = rows[i];
        table.push_back({row.name, row.argument, nullptr, row.letter ? row.letter : static_cast<int>(256 + i)});
        if (row.letter)
            letters += std::string(1, row.letter) + (row.argument == required_argument ? ":" : "");
    }
    table.push_back({nullptr, 0, nullptr, 0});

    Parsed parsed;
    CommandLine& command = parsed.command;
    command.options.threads = 0;
    opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
        if (c == -1)
            break;
        if (c == ':')
            UsageError("option '" + std::string(argv[optind - 1]) + "' needs a value");
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) {
            return r.letter ? c == r.letter : c == 256 + (&r - rows.data());
        });
        if (c == '?' || row == rows.end())
            UsageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        parsed.given.insert(row->name);
        row->take(parsed, optarg);
    }

    // The checks between options.
    RandomDots& dots = parsed.dots;
    const auto given = [&](std::string_view name) { return parsed.given.contains(name); };
    for (const char* name : {"pattern-width", "colours", "fresh-dots"})
        if (given(name) && !parsed.dotsAsked)
            UsageError(std::string("--") + name + " needs --random-dots");
    if (dots.fresh && !command.batch)
        UsageError("--fresh-dots needs --batch");
    if (given("fps") && !(command.batch && (quovist::IsGifPath(*command.batch) || quovist::VideoContainerOf(*command.batch))))
        UsageError("--fps needs --batch with a GIF or a video (an OUTDIR ending in .gif, .mkv, .mp4 or .webm)");
    if (given("depth") && given("depth-range"))
        UsageError("--depth and --depth-range both set the depth; give one of them");
    if (command.options.oversample > 1 && command.batch && quovist::IsGifPath(*command.batch))
        UsageError("--oversample makes true-colour pictures, and a GIF holds 256 colours; "
                   "write the batch as bitmaps or PNGs, or leave out --oversample");
    if (parsed.dotsAsked) {
        // A pattern no wider than the largest shift would have its columns
        // copied over themselves: the picture would fall apart. A depth
        // range is always a share of the width below it.
        const unsigned largestShift = 255 / static_cast<unsigned>(command.options.depthCoefficient);
        if (command.options.depthRange == 0 && dots.patternWidth <= largestShift)
            UsageError("the pattern width must exceed the largest shift, " + std::to_string(largestShift) +
                       " pixels at depth coefficient " + std::to_string(command.options.depthCoefficient) +
                       "; " + std::to_string(dots.patternWidth) + " is too narrow");
        command.dots = dots;
    }
    TakeOperands(command, std::vector<std::string>(argv + optind, argv + argc));
    if (command.depthOut && command.batch)
        UsageError("--depth-out writes the depth map of one SOURCE; it cannot go with --batch");
    if (command.depthOut && SameFile(*command.depthOut, command.output))
        UsageError("--depth-out must name another file than OUTPUT, not '" + *command.depthOut + "'");
    return command;
}

// Shows the build's progress on a terminal.
class CliObserver : public quovist::RunProgress {
public:
    explicit CliObserver(bool terminal) : terminal_(terminal) {}

    void SetProgressMaximum(std::uint32_t rows) override
    {
        // Without a terminal the bar is never started, so standard error sent to a file holds
        // messages only.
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

// What the closing line tells of a finished build. The time covers the run over the rows, not the
// decoding of the pattern before it or the commit after it.
struct Built {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::chrono::milliseconds elapsed{};
};

// Decodes the whole pattern, unlike a single build: a batch shares it among frames whose heights
// are not known at this point.
quovist::PatternImage LoadBackground(const std::string& path)
{
    const auto reader = quovist::OpenImage(quovist::OpenInputFile(path));
    return quovist::LoadPattern(*reader, UINT32_MAX, true);
}

// The seed asked for or, told on standard error, a fresh one.
std::uint64_t SeedOf(const RandomDots& dots)
{
    // Without a given seed each call draws and prints a new one, so a run must call this once and
    // keep the result. The printed number is what makes the same dots again.
    if (dots.seed)
        return *dots.seed;
    const std::uint64_t seed = quovist::FreshSeed();
    std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

// Random dots for a depth image `rows` tall: as many rows, so that none repeats.
quovist::PatternImage MakeDots(const RandomDots& dots, std::uint64_t seed, std::uint32_t rows)
{
    // At least one row, so that a height of 0 never asks for an empty pattern.
    return quovist::MakeRandomDotPattern(seed, dots.patternWidth, std::max<std::uint32_t>(rows, 1), dots.colours);
}

// Taken from the steady clock, so that setting the system time during a build does not change the
// result.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Opens an input of a single build; a video file, which only a batch
// takes, is told as one rather than as a picture of no known kind.
// Standard input is not looked into again: it may be endless.
template <typename Open>
auto OpenSingleInput(const std::string& path, const char* asWhat, Open open)
{
    try {
        return open(quovist::OpenInputFile(path));
    } catch (const quovist::Error&) {
        if (path != "-" && quovist::IsVideoFile(path))
            throw quovist::Error(path + ": a video or an animated picture: as " + asWhat +
                                 " it is read frame by frame with --batch=OUTDIR (a folder, a GIF or a video)");
        throw;
    }
}

Built Build(const CommandLine& command, CliObserver& observer)
{
    const auto source = OpenSingleInput(command.source, "SOURCE", [&](std::unique_ptr<quovist::ByteSource> file) {
        return quovist::OpenDepthSource(std::move(file), command.view);
    });
    const auto background =
        command.dots ? nullptr
                     : OpenSingleInput(command.background, "BACKGROUND", [](std::unique_ptr<quovist::ByteSource> file) {
                           return quovist::OpenImage(std::move(file));
                       });
    // What needs no decoding is checked before any picture is decoded: the
    // output's folder, and whether a bitmap can hold the result.
    quovist::OutputFile output(command.output);
    if (command.OutputFormat() == quovist::FileFormat::Bitmap) {
        quovist::ResultInfo least;
        least.width = source->info().width + (background ? background->info().width : command.dots->patternWidth);
        least.height = source->info().height;
        least.format = background && quovist::EightBitFormat(background->info().format) == quovist::PixelFormat::Rgb24
                           ? quovist::PixelFormat::Rgb24
                           : quovist::PixelFormat::Indexed8;
        quovist::RequireBitmapFits(least, command.output);
    }
    // Only the pattern rows the picture uses are decoded; with guides all of
    // them, since the pattern's colours choose the marks' colours.
    const quovist::PatternImage pattern =
        command.dots ? MakeDots(*command.dots, SeedOf(*command.dots), source->info().height)
                     : quovist::LoadPattern(*background, command.options.guides ? UINT32_MAX : source->info().height, true);
    const quovist::ResultInfo whole = quovist::DescribeResult(source->info(), pattern, command.options);

    // The depth map goes into a file of its own, all or nothing like OUTPUT,
    // written as the build reads the rows.
    std::optional<quovist::OutputFile> depthFile;
    std::unique_ptr<quovist::ImageWriter> depthWriter;
    std::optional<quovist::DepthRecorder> recorder;
    if (command.depthOut) {
        depthFile.emplace(*command.depthOut);
        depthWriter = quovist::MakePngWriter(*depthFile, quovist::DescribeDepthPicture(source->info()),
                                             command.options.threads);
        recorder.emplace(*source, *depthWriter, command.options.invert, command.options.fullDepths());
    }
    if (command.OutputFormat() == quovist::FileFormat::Bitmap) {
        quovist::RequireBitmapFits(whole, command.output);
        output.Reserve(quovist::BitmapFileSize(whole));
    }
    // --jobs also bounds the threads that compress a PNG.
    const auto writer = quovist::MakeWriter(command.OutputFormat(), output, whole, command.options.threads);
    const auto start = std::chrono::steady_clock::now();
    quovist::RunStereogram(recorder ? static_cast<quovist::ImageReader&>(*recorder) : *source, pattern,
                           command.options, *writer, observer);
    const auto elapsed = Since(start);
    if (depthWriter)
        depthWriter->Finish();
    output.Commit();
    if (depthFile)
        depthFile->Commit();
    return {whole.width, whole.height, elapsed};
}

// One bar for the whole batch, and each failed frame on its own line.
class BatchProgress final : public quovist::BatchObserver {
public:
    explicit BatchProgress(bool terminal) : terminal_(terminal) {}

    // Several rows may share one step of the bar. Below UINT32_MAX rows perStep_ is 1; for
    // 5000000000 rows the division gives 1, so perStep_ is 2 and the bar's maximum 2500000000,
    // which fits in 32 bits.
    void Start(std::uint64_t rows) override
    {
        // The bar counts in 32 bits; a batch may have more rows.
        perStep_ = rows / UINT32_MAX + 1;
        if (terminal_)
            bar_.Start(static_cast<std::uint32_t>(rows / perStep_));
    }
    void Advance() override
    {
        // Moves the bar on every perStep_-th row, which gives as many steps as Start announced: 5
        // rows at 2 a step make 5 / 2 = 2 steps, taken at rows 2 and 4.
        if (terminal_ && ++rows_ % perStep_ == 0)
            bar_.Advance();
    }
    void FrameFailed(const std::string& message) override
    {
        // The bar is cleared first, so that the message gets a line to itself.
        bar_.Finish();
        Report(message);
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
    settings.view = command.view;
    settings.jobs = command.options.threads;
    settings.framesPerSecond = command.framesPerSecond;
    settings.framesPerSecondGiven = command.framesPerSecondGiven;
    if (!command.dots)
        settings.background = command.background;
    BatchProgress progress(::isatty(STDERR_FILENO) == 1);
    return Reporting(
        *command.batch,
        [&] {
            if (command.dots) {
                const RandomDots dots = *command.dots;
                const std::uint64_t seed = SeedOf(dots);
                settings.pattern = [dots, seed](std::size_t frame, const quovist::ImageInfo& depth) {
                    return std::make_shared<const quovist::PatternImage>(
                        MakeDots(dots, dots.fresh ? seed + frame : seed, depth.height));
                };
            } else if (quovist::IsVideoFile(command.background)) {
                settings.textureVideo = command.background;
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
            if (!result.note.empty())
                std::fprintf(stderr, "%s: %s\n", kProgram, result.note.c_str());
            std::printf("%s: %zu of %zu frames built in %.3f s\n", settings.output.c_str(), result.built,
                        result.frames, static_cast<double>(elapsed.count()) / 1000.0);
            return result.failed == 0 && result.built == result.frames ? 0 : kExitFailure;
        },
        [&] { progress.Finish(); });
}

// Builds one stereogram.
int RunSingleCommand(const CommandLine& command)
{
    CliObserver observer(::isatty(STDERR_FILENO) == 1);
    return Reporting(
        command.output,
        [&] {
            const Built built = Build(command, observer);
            observer.Finish();
            // With the picture on standard output, the closing line goes beside it.
            std::FILE* report = ReachesStandardOutput(command.output) ||
                                        (command.depthOut && ReachesStandardOutput(*command.depthOut))
                                    ? stderr
                                    : stdout;
            std::fprintf(report, "%s: %u x %u, built in %.3f s\n", command.output.c_str(), built.width,
                         built.height, static_cast<double>(built.elapsed.count()) / 1000.0);
            quovist::FlushStandardOutput();
            return 0;
        },
        [&] { observer.Finish(); });
}

// A closed standard descriptor would be taken by the next file opened, and
// reading "-" or printing would then reach that file. Each closed one is held
// by /dev/null opened the wrong way round, so that using it still fails, and
// "-" as input is refused as standard input.
void HoldClosedStandardDescriptors()
{
    // Goes upwards because open gives the lowest free descriptor: with the lower ones taken, it
    // normally lands on `fd` itself. The dup2 below covers the case where it does not.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF tells that the descriptor is closed; after any other error it is left alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Standard input is held for writing only, so reads from it fail; output and error are
        // held for reading only, so writes to them fail.
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardDescriptors();
    quovist::ShareAllocationArenasUnderALimit();
    const CommandLine command = ParseCommandLine(argc, argv);
    return command.batch ? RunBatchCommand(command) : RunSingleCommand(command);
}
