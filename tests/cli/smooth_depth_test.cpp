// quovist-cli's finer depth options end to end, read back from the pictures
// it writes: sub-pixel shifts (--oversample), a depth range that follows the
// pattern (--depth-range), black-near depth maps (--invert).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "formats/image.h"
#include "image_fixture.h"
#include "io/input_file.h"
#include "process.h"
#include "reference_bitmap.h"
#include "repeat_decoder.h"

namespace quovist {
namespace {

namespace fs = std::filesystem;
using testing::BmpFixture;
using testing::Bytes;
using testing::PngColour;
using testing::PngFixture;
using testing::ProcessResult;
using testing::ReadBytes;
using testing::RepeatSeparation;
using testing::SignalRow;
using testing::SumOfChannels;
using testing::TempDir;

const std::string kExamples = QUOVIST_EXAMPLES_DIR;
const std::string kBackground = kExamples + "/Bcgrnd.bmp";  // 128 x 128, 8-bit
const std::string kTexture = kExamples + "/texture.jpg";

// A picture the tool wrote, in red, green and blue whatever its kind.
struct Picture {
    ImageInfo info;
    Bytes rgb;  // top row first, 3 bytes a pixel
    const std::uint8_t* Row(std::uint32_t y) const { return rgb.data() + std::size_t{y} * info.width * 3; }
};

Picture ReadPicture(const std::string& path)
{
    const auto reader = OpenImage(OpenInputFile(path));
    Picture picture{reader->info(), {}};
    const ImageInfo& info = picture.info;
    const std::size_t rowBytes = std::size_t{info.width} * BytesPerPixel(info.format);
    Bytes pixels(rowBytes * info.height);
    reader->ReadRows(0, info.height, pixels.data(), static_cast<std::ptrdiff_t>(rowBytes));
    for (std::size_t i = 0; i < std::size_t{info.width} * info.height; ++i) {
        if (info.format == PixelFormat::Rgb24) {
            picture.rgb.insert(picture.rgb.end(), pixels.begin() + static_cast<std::ptrdiff_t>(3 * i),
                               pixels.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
        } else {
            const std::uint8_t* entry = info.palette.data() + 4 * std::size_t{pixels[i]};
            picture.rgb.insert(picture.rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    return picture;
}

// A 16-bit PNG ramp: depth 0 (far) in the top row to 65535 (near) in the
// bottom one, every row its own depth. In colour, red rises straight, green
// slowly first and blue fast first, so that only their luminance is the
// ramp; alpha, where there is one, varies along the row.
Bytes VerticalRamp16(std::uint32_t width, std::uint32_t height, PngColour colour = PngColour::Grey)
{
    PngFixture png;
    png.width = width;
    png.height = height;
    png.colour = colour;
    png.bitDepth = 16;
    const bool alpha = colour == PngColour::GreyAlpha || colour == PngColour::Rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t depth = std::uint64_t{y} * 65535 / (height - 1);
        for (std::uint32_t x = 0; x < width; ++x) {
            if (colour == PngColour::Rgb || colour == PngColour::Rgba)
                png.samples.insert(png.samples.end(), {static_cast<std::uint16_t>(depth),
                                                       static_cast<std::uint16_t>(depth * depth / 65535),
                                                       static_cast<std::uint16_t>(65535 - (65535 - depth) * (65535 - depth) / 65535)});
            else
                png.samples.push_back(static_cast<std::uint16_t>(depth));
            if (alpha)
                png.samples.push_back(static_cast<std::uint16_t>(x * 997));
        }
    }
    return png.Build();
}

class SmoothDepthTest : public ::testing::Test {
protected:
    std::string Out(const std::string& name) { return folder_.File(name); }
    // Runs the tool, which must succeed, and gives what it wrote.
    Bytes Built(std::vector<std::string> arguments, const std::string& output)
    {
        arguments.push_back(output);
        const ProcessResult run = testing::RunCli(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return fs::exists(output) ? ReadBytes(output) : Bytes{};
    }
    // The separation of each row, between `least` and `most`, away from the
    // right edge, where the row rules leave the last pixels unrepeated.
    static std::vector<double> RowSeparations(const Picture& picture, double least, double most)
    {
        std::vector<double> separations;
        const std::uint32_t width = picture.info.width;
        for (std::uint32_t y = 0; y < picture.info.height; ++y)
            separations.push_back(RepeatSeparation(SumOfChannels(picture.Row(y), width), least, most,
                                                   static_cast<std::uint32_t>(most) + 2, width * 7 / 8));
        return separations;
    }

    TempDir folder_;
};

// The decoder finds a known repeat, whole and fractional, and nothing else.
TEST(RepeatDecoder, FindsTheSeparationOfAKnownRepeat)
{
    for (const double period : {37.0, 64.25, 86.375, 100.5, 128.0}) {
        // A signal that repeats every `period` pixels, sampled by averaging.
        SignalRow row(700);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const double phase = std::fmod(static_cast<double>(x), period) / period;
            row[x] = std::sin(2 * M_PI * phase) * 100 + std::sin(6 * M_PI * phase + 1) * 40;
        }
        EXPECT_EQ(RepeatSeparation(row, period * 0.7, period * 1.4, 200, 699), std::round(period * 8) / 8) << period;
    }
}

// The smooth ramp: 16-bit, 480 x 512, 128-pixel random dots of 256
// colours. Whole-pixel shifts give at most 255 / 6 + 1 = 43 separations;
// four sub-pixels give well over 160, in order from far to near, from the
// pattern width (128) down to 128 - 255 / 6 = 86. Eight sub-pixels over a
// largest shift of 57 (45% of 128) have 457 steps, more than the 256 that
// 8-bit depths can reach: only depths read at full precision give over
// 400. So for 16-bit grey, and for the luminance of 16-bit colours and of
// grey with alpha.
TEST_F(SmoothDepthTest, OversampledRampReadsBackAsManySeparationsInOrder)
{
    const struct { const char* name; PngColour colour; } kinds[] = {
        {"grey", PngColour::Grey},
        {"grey and alpha", PngColour::GreyAlpha},
        {"red, green, blue", PngColour::Rgb},
        {"red, green, blue and alpha", PngColour::Rgba},
    };
    // `least` keeps twice the nearest separation out of the range read.
    const struct { std::vector<std::string> options; double least; std::size_t distinct; double nearest; } settings[] = {
        {{"--oversample=4"}, 80, 160, 86},
        {{"--oversample=8", "--depth-range=45"}, 65, 400, 71},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string ramp = folder_.Write("ramp.png", VerticalRamp16(480, 512, kind.colour));
        const std::vector<std::string> dots = {"--random-dots=5", "--colours=256", ramp};
        ASSERT_FALSE(Built(dots, Out("plain.png")).empty());
        const Picture plain = ReadPicture(Out("plain.png"));
        const std::vector<double> coarse = RowSeparations(plain, 80, 134);
        EXPECT_LE(std::set<double>(coarse.begin(), coarse.end()).size(), 43u);
        for (const auto& setting : settings) {
            SCOPED_TRACE(setting.options.back());
            std::vector<std::string> fine = setting.options;
            fine.insert(fine.end(), dots.begin(), dots.end());
            ASSERT_FALSE(Built(fine, Out("fine.png")).empty());
            const Picture picture = ReadPicture(Out("fine.png"));
            EXPECT_EQ(picture.info.format, PixelFormat::Rgb24);
            EXPECT_EQ(picture.info.width, plain.info.width);
            EXPECT_EQ(picture.info.height, 512u);

            const std::vector<double> smooth = RowSeparations(picture, setting.least, 134);
            const std::set<double> distinct(smooth.begin(), smooth.end());
            EXPECT_GE(distinct.size(), setting.distinct);
            for (std::size_t y = 1; y < smooth.size(); ++y)
                EXPECT_LE(smooth[y], smooth[y - 1]) << "row " << y << " reads farther than the row above";
            EXPECT_NEAR(smooth.front(), 128, 0.125);
            EXPECT_NEAR(smooth.back(), setting.nearest, 0.125);
        }
    }
}

// Built plainly, a 16-bit colour PNG (every value of each channel once)
// gives, as a depth image and as a pattern, the bytes of the same picture
// with each sample rounded to 8 bits, which is what such files were read
// as: bitmaps and PNGs, crossed eyes, guides, the depth written out.
TEST_F(SmoothDepthTest, PlainBuildsOfSixteenBitColourAreThoseOfTheirEightBitRoundings)
{
    const std::string depth = kExamples + "/Ishod.bmp";
    for (const auto& kind : testing::kManyChannelColours) {
        SCOPED_TRACE(kind.name);
        const PngFixture wide = testing::EverySixteenBitValue(kind.colour);
        const std::string wide16 = folder_.Write("wide16.png", wide.Build());
        const std::string wide8 = folder_.Write("wide8.png", testing::RoundedToEightBits(wide).Build());
        const struct { const char* name; std::vector<std::string> options; std::string background, output; } cases[] = {
            {"depth into a bitmap", {}, kBackground, "out.bmp"},
            {"depth, crossed eyes, into a PNG", {"--cross-eyed", "-d", "9"}, kTexture, "out.png"},
            {"depth under random dots with guides", {"--random-dots=6", "--guides"}, "", "out.png"},
            {"depth inverted", {"--invert"}, kBackground, "out.bmp"},
            {"pattern into a bitmap", {}, "", "out.bmp"},
            {"pattern with guides into a PNG", {"--guides"}, "", "out.png"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const bool asPattern = std::string(c.name).starts_with("pattern");
            const auto build = [&](const std::string& file, const std::string& name) {
                std::vector<std::string> arguments = c.options;
                arguments.push_back(asPattern ? depth : file);
                if (asPattern)
                    arguments.push_back(file);
                else if (!c.background.empty())
                    arguments.push_back(c.background);
                return Built(arguments, Out(name + "-" + c.output));
            };
            const Bytes rounded = build(wide8, "rounded");
            ASSERT_FALSE(rounded.empty());
            EXPECT_EQ(build(wide16, "whole"), rounded);
        }
        // The depth --depth-out writes is the one the plain build used.
        ASSERT_FALSE(Built({"--depth-out=" + Out("depth16.png"), wide16, kBackground}, Out("d16.bmp")).empty());
        ASSERT_FALSE(Built({"--depth-out=" + Out("depth8.png"), wide8, kBackground}, Out("d8.bmp")).empty());
        EXPECT_EQ(ReadBytes(Out("depth16.png")), ReadBytes(Out("depth8.png")));
    }
}

// An oversampled build (or one over a depth range) takes 16-bit colours as
// their 16-bit luminance, and --depth-out writes that depth map: every
// pixel's 0.299 red + 0.587 green + 0.114 blue of its 16-bit samples,
// inverted with --invert. A plain build's stays the 8-bit rounding's.
TEST_F(SmoothDepthTest, DepthOutOfAFineBuildIsTheSixteenBitLuminance)
{
    const PngFixture wide = testing::EverySixteenBitValue(PngColour::Rgb);
    const std::string wide16 = folder_.Write("wide16.png", wide.Build());
    std::vector<std::uint16_t> luminance;
    for (std::size_t i = 0; i < wide.samples.size(); i += 3) {
        const std::uint64_t sum = 299 * std::uint64_t{wide.samples[i]} + 587 * std::uint64_t{wide.samples[i + 1]} +
                                  114 * std::uint64_t{wide.samples[i + 2]};
        luminance.push_back(static_cast<std::uint16_t>((2 * sum + 1000) / 2000));
    }
    const struct { const char* name; std::vector<std::string> options; bool inverted; } cases[] = {
        {"oversampled", {"--oversample=2"}, false},
        {"over a depth range, inverted", {"--depth-range=20", "--invert"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--depth-out=" + Out("depth.png"), wide16, kBackground});
        ASSERT_FALSE(Built(arguments, Out("out.png")).empty());
        const auto reader = OpenImage(OpenInputFile(Out("depth.png")));
        ASSERT_EQ(reader->info().format, PixelFormat::Grey16);
        std::vector<std::uint16_t> levels(std::size_t{256} * 256);
        reader->ReadRows(0, 256, reinterpret_cast<std::uint8_t*>(levels.data()), 512);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < levels.size(); ++i)
            wrong += levels[i] != (c.inverted ? 65535 - luminance[i] : luminance[i]);
        EXPECT_EQ(wrong, 0u);
    }
}

// With --depth-range=50 the largest shift is half the pattern: a square at
// full depth over 128-pixel dots reads 64 pixels nearer than the ground,
// with or without oversampling.
TEST_F(SmoothDepthTest, DepthRangeIsAShareOfThePattern)
{
    BmpFixture depth;
    depth.width = 800;
    depth.height = 200;
    depth.pixels.assign(800 * 200, 0);
    for (std::size_t y = 60; y < 140; ++y)
        std::fill_n(depth.pixels.begin() + static_cast<std::ptrdiff_t>(y * 800 + 100), 600, 255);
    const std::string source = folder_.Write("square.bmp", depth.Build());
    for (const char* oversample : {"--oversample=1", "--oversample=3"}) {
        SCOPED_TRACE(oversample);
        ASSERT_FALSE(Built({"--depth-range=50", oversample, "--random-dots=3", source}, Out("square.png")).empty());
        const Picture picture = ReadPicture(Out("square.png"));
        for (const std::uint32_t y : {10u, 30u, 190u}) {
            const SignalRow row = SumOfChannels(picture.Row(y), picture.info.width);
            EXPECT_NEAR(RepeatSeparation(row, 40, 140, 400, 600), 128, 0.125) << "row " << y;
        }
        for (const std::uint32_t y : {70u, 100u, 130u}) {
            const SignalRow row = SumOfChannels(picture.Row(y), picture.info.width);
            EXPECT_NEAR(RepeatSeparation(row, 40, 140, 400, 600), 64, 0.125) << "row " << y;
        }
    }
}

// --oversample=1 is the plain build, byte for byte; --invert is the
// crossed-eyes picture for 8-bit depths, and undoes it; both over files of
// every kind in and out.
TEST_F(SmoothDepthTest, OversampleOneAndInvertGiveTheKnownPictures)
{
    const std::string depth = kExamples + "/Ishod.bmp";
    const std::string depth16 = kExamples + "/depth16.png";
    const struct { const char* name; std::vector<std::string> inputs; const char* output; } cases[] = {
        {"bitmaps", {depth, kBackground}, "out.bmp"},
        {"16-bit PNG over a JPEG into a PNG", {depth16, kTexture}, "out.png"},
        {"random dots", {"--random-dots=4", "--colours=7", depth}, "out.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](std::vector<std::string> options, const std::string& name) {
            options.insert(options.end(), c.inputs.begin(), c.inputs.end());
            return Built(options, Out(name + "-" + c.output));
        };
        const Bytes plain = run({}, "plain");
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(run({"--oversample=1"}, "one"), plain);
        EXPECT_EQ(run({"--invert", "--cross-eyed"}, "both"), plain);
        const Bytes crossed = run({"--cross-eyed"}, "crossed");
        EXPECT_NE(crossed, plain);
        EXPECT_EQ(run({"--invert"}, "inverted"), crossed);
    }
}

// Everything combines: oversampling with a depth range, inverted depths,
// crossed eyes, guides, threads, JPEG in and a bitmap out. The picture is
// true colour and as large as the plain one; the guide strip's marks take
// the pattern's colours; rows below it are the picture without guides.
TEST_F(SmoothDepthTest, EverythingCombines)
{
    const std::string depth16 = kExamples + "/depth16.png";
    const std::vector<std::string> options = {"--oversample=3", "--depth-range=40", "--invert", "--cross-eyed", "--jobs=2"};
    std::vector<std::string> guided = options;
    guided.insert(guided.end(), {"--guides", depth16, kBackground});
    std::vector<std::string> bare = options;
    bare.insert(bare.end(), {depth16, kBackground});
    ASSERT_FALSE(Built(guided, Out("guided.bmp")).empty());
    ASSERT_FALSE(Built(bare, Out("bare.bmp")).empty());
    ASSERT_FALSE(Built({depth16, kBackground}, Out("plain.bmp")).empty());
    const Picture withGuides = ReadPicture(Out("guided.bmp"));
    const Picture without = ReadPicture(Out("bare.bmp"));
    const Picture plain = ReadPicture(Out("plain.bmp"));
    EXPECT_EQ(without.info.format, PixelFormat::Rgb24);
    EXPECT_EQ(without.info.width, plain.info.width);
    EXPECT_EQ(without.info.height, plain.info.height);
    ASSERT_GT(withGuides.info.height, without.info.height);
    const std::uint32_t strip = withGuides.info.height - without.info.height;
    const std::size_t rowBytes = std::size_t{without.info.width} * 3;
    EXPECT_TRUE(std::equal(without.rgb.begin(), without.rgb.end(), withGuides.rgb.begin() + static_cast<std::ptrdiff_t>(strip * rowBytes)));
    // The strip holds two colours, both the pattern's.
    const Picture pattern = ReadPicture(kBackground);
    std::set<std::vector<std::uint8_t>> patternColours, stripColours;
    for (std::size_t i = 0; i < pattern.rgb.size(); i += 3)
        patternColours.insert({pattern.rgb[i], pattern.rgb[i + 1], pattern.rgb[i + 2]});
    for (std::size_t i = 0; i < strip * rowBytes; i += 3)
        stripColours.insert({withGuides.rgb[i], withGuides.rgb[i + 1], withGuides.rgb[i + 2]});
    EXPECT_EQ(stripColours.size(), 2u);
    for (const auto& colour : stripColours)
        EXPECT_TRUE(patternColours.count(colour)) << int{colour[0]} << " " << int{colour[1]} << " " << int{colour[2]};
}

// A true-colour bitmap keeps blue first and a PNG red first, and the run
// hands a bitmap its rows in the bitmap's order: whatever makes the rows
// (plain, oversampled, spread over a depth range, with guides, on threads),
// both files hold the same picture. The bitmap is read by the tests' own
// decoder, the PNG by the tool's reader.
TEST_F(SmoothDepthTest, TrueColourBitmapsAndPngsHoldTheSamePicture)
{
    PngFixture palette;  // a pattern of indices over colours unlike their reversals
    palette.width = 96;
    palette.height = 7;
    palette.colour = PngColour::Palette;
    for (int i = 0; i < 9; ++i)
        palette.palette.push_back({static_cast<std::uint8_t>(i * 28), static_cast<std::uint8_t>(90 + i * 5),
                                   static_cast<std::uint8_t>(250 - i * 17)});
    for (std::uint32_t i = 0; i < 96 * 7; ++i)
        palette.samples.push_back(static_cast<std::uint16_t>(i * 5 % 9));
    const std::string palettePng = folder_.Write("palette.png", palette.Build());
    const std::string depth16 = kExamples + "/depth16.png";
    const struct { const char* name; std::vector<std::string> options; std::string background; } cases[] = {
        {"plain", {}, kTexture},
        {"plain, two threads", {"--jobs=2"}, kTexture},
        {"guides", {"--guides"}, kTexture},
        {"depth range", {"--depth-range=30"}, kTexture},
        {"oversampled", {"--oversample=3"}, kTexture},
        {"oversampled over indices, with guides", {"--oversample=2", "--guides"}, palettePng},
        {"oversampled over a depth range, crossed", {"--oversample=4", "--depth-range=20", "--cross-eyed"}, palettePng},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {depth16, c.background});
        const Bytes bitmapFile = Built(arguments, Out("out.bmp"));
        ASSERT_FALSE(Built(arguments, Out("out.png")).empty());
        const std::optional<reference::Bitmap> bitmap = reference::Decode(bitmapFile);
        ASSERT_TRUE(bitmap.has_value());
        ASSERT_FALSE(bitmap->indexed);
        const Picture png = ReadPicture(Out("out.png"));
        ASSERT_EQ(png.info.width, bitmap->width);
        ASSERT_EQ(png.info.height, bitmap->height);
        EXPECT_TRUE(png.rgb == bitmap->pixels);
        // Not one grey: a swap of red and blue would show.
        std::size_t unlike = 0;
        for (std::size_t i = 0; i < png.rgb.size(); i += 3)
            unlike += png.rgb[i] != png.rgb[i + 2];
        EXPECT_GT(unlike, png.rgb.size() / 6);
    }
}

// A batch into a folder builds each frame as a single run does; a GIF batch
// refuses oversampling.
TEST_F(SmoothDepthTest, BatchesOfFramesOversampled)
{
    const std::string a = folder_.Write("a.png", VerticalRamp16(90, 20));
    const std::string b = kExamples + "/Ishod.bmp";
    const std::string folder = Out("frames");
    const ProcessResult run = testing::RunCli({"--oversample=2", "--depth-range=30", "--random-dots=8", "--format=png",
                                               "--jobs=2", "--batch", folder, a, b});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(folder + "/a.png"),
              Built({"--oversample=2", "--depth-range=30", "--random-dots=8", a}, Out("single-a.png")));
    EXPECT_EQ(ReadBytes(folder + "/Ishod.png"),
              Built({"--oversample=2", "--depth-range=30", "--random-dots=8", b}, Out("single-b.png")));
}

// Values out of range, and -d with --depth-range, are usage errors: exit
// status 2, a message saying why, nothing written.
TEST_F(SmoothDepthTest, BadValuesAreUsageErrors)
{
    const std::string source = kExamples + "/Ishod.bmp";
    const std::string output = Out("never.bmp");
    const struct { std::vector<std::string> arguments; const char* problem; } cases[] = {
        {{"--oversample=0", source, kBackground, output}, "the oversampling must be a whole number from 1 to 8, not '0'"},
        {{"--oversample=9", source, kBackground, output}, "from 1 to 8, not '9'"},
        {{"--oversample=", source, kBackground, output}, "from 1 to 8, not ''"},
        {{"--depth-range=0", source, kBackground, output}, "the depth range must be a whole number from 1 to 90, not '0'"},
        {{"--depth-range=91", source, kBackground, output}, "from 1 to 90, not '91'"},
        {{"--depth-range=2.5", source, kBackground, output}, "not '2.5'"},
        {{"-d", "8", "--depth-range=20", source, kBackground, output}, "--depth and --depth-range"},
        {{"--depth-range=20", "--depth=8", source, kBackground, output}, "--depth and --depth-range"},
        {{"--dep", "8", "--depth-r=20", source, kBackground, output}, "--depth and --depth-range"},
        {{"--oversample=2", "--batch=movie.gif", kBackground, source}, "a GIF holds 256 colours"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = testing::RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.problem;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: quovist-cli"), std::string::npos) << c.problem;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(Out("movie.gif")));
}

TEST_F(SmoothDepthTest, HelpExplainsTheOptions)
{
    const ProcessResult help = testing::RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--oversample=N", "--depth-range=P", "--invert", "fractions of a pixel", "P% of the pattern width"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace quovist
