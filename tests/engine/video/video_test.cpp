// Videos in the engine: depths read from frames of every pixel layout by the
// rules for pictures, frames counted as the progress, a video of an odd size,
// and a video source into a GIF or a folder. Input videos come from ffmpeg.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "message_of.h"
#include "error.h"
#include "front/batch.h"
#include "gif_decode.h"
#include "image_fixture.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/random_dots.h"
#include "video/video_reader.h"
#include "video/video_writer.h"
#include "video_tools.h"

namespace quovist {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadBytes;
using testing::RunFfmpeg;
using testing::TempDir;

TEST(VideoContainer, ByTheOutputsEnding)
{
    EXPECT_EQ(VideoContainerOf("out.mkv"), VideoContainer::Matroska);
    EXPECT_EQ(VideoContainerOf("dir/Out.MP4"), VideoContainer::Mp4);
    EXPECT_EQ(VideoContainerOf("a.b.webm"), VideoContainer::WebM);
    EXPECT_EQ(VideoContainerOf("mkv"), std::nullopt);
    EXPECT_EQ(VideoContainerOf("out.gif"), std::nullopt);
    EXPECT_EQ(VideoContainerOf("frames.mkv/"), std::nullopt);
    EXPECT_EQ(VideoContainerOf("out.mkv.bmp"), std::nullopt);
}

// `frames` frames of `picture` coded by ffmpeg's `coding` options, as a GIF
// when the codec is gif and else in Matroska, named after the case.
std::string StillVideo(const TempDir& folder, const std::string& name, const std::string& picture, int frames,
                       const std::vector<std::string>& coding)
{
    const std::string video = folder.File(name + (coding.back() == "gif" ? ".gif" : ".mkv"));
    std::vector<std::string> arguments{"-loop", "1", "-i", picture, "-frames:v", std::to_string(frames)};
    arguments.insert(arguments.end(), coding.begin(), coding.end());
    arguments.push_back(video);
    RunFfmpeg(arguments);
    return video;
}

// A grey ramp, 0 to 255 across, coded in many pixel layouts: luma (any
// depth, limited or full range) comes back as the grey levels, colour as
// red, green and blue.
TEST(VideoReader, DepthsOfEveryPixelLayout)
{
    TempDir folder;
    testing::PngFixture ramp;
    ramp.width = 256;
    ramp.height = 4;
    for (std::uint32_t y = 0; y < ramp.height; ++y)
        for (std::uint32_t x = 0; x < ramp.width; ++x)
            ramp.samples.push_back(static_cast<std::uint16_t>(x));
    const std::string picture = folder.Write("ramp.png", ramp.Build());

    const struct {
        const char* name;
        std::vector<std::string> coding;
        PixelFormat format;
        int tolerance;  // how far a level may be off after the conversion into the layout, in 8-bit steps
    } cases[] = {
        {"grey FFV1", {"-pix_fmt", "gray", "-c:v", "ffv1"}, PixelFormat::Indexed8, 0},
        {"16-bit grey FFV1", {"-pix_fmt", "gray16le", "-c:v", "ffv1"}, PixelFormat::Grey16, 0},
        {"limited-range YUV", {"-pix_fmt", "yuv420p", "-c:v", "ffv1"}, PixelFormat::Indexed8, 1},
        {"10-bit YUV", {"-pix_fmt", "yuv444p10le", "-c:v", "ffv1"}, PixelFormat::Grey16, 1},
        {"full-range YUV", {"-vf", "scale=out_range=full", "-pix_fmt", "yuvj444p", "-c:v", "ffv1"},
         PixelFormat::Indexed8, 1},
        {"packed YUV", {"-pix_fmt", "yuyv422", "-c:v", "rawvideo"}, PixelFormat::Indexed8, 1},
        {"RGB FFV1", {"-pix_fmt", "bgr0", "-c:v", "ffv1"}, PixelFormat::Rgb24, 0},
        {"palette GIF", {"-c:v", "gif"}, PixelFormat::Rgb24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = StillVideo(folder, c.name, picture, 3, c.coding);

        VideoReader reader(OpenInputFile(video));
        EXPECT_EQ(reader.width(), 256u);
        EXPECT_EQ(reader.height(), 4u);
        std::size_t frames = 0;
        while (const std::unique_ptr<ImageReader> frame = reader.Next()) {
            ++frames;
            const ImageInfo& info = frame->info();
            ASSERT_EQ(info.format, c.format);
            EXPECT_EQ(info.grey, c.format != PixelFormat::Rgb24);
            const std::uint32_t bytes = BytesPerPixel(info.format);
            std::vector<std::uint8_t> row(256 * bytes);
            for (std::uint32_t y = 0; y < 4; ++y) {
                frame->ReadRows(y, 1, row.data(), static_cast<std::ptrdiff_t>(row.size()));
                int worst = 0;
                for (std::uint32_t x = 0; x < 256; ++x) {
                    if (info.format == PixelFormat::Grey16) {
                        // 16-bit levels: grey x is x * 257 over the full range.
                        std::uint16_t level;
                        std::memcpy(&level, row.data() + 2 * x, 2);
                        const int off = std::abs(int{level} - static_cast<int>(x * 257));
                        worst = std::max(worst, (off + 256) / 257);  // in whole 8-bit steps, rounded up
                        if (c.tolerance == 0) {
                            EXPECT_EQ(level, x * 257) << "at " << x;
                        }
                        continue;
                    }
                    for (std::uint32_t b = 0; b < bytes; ++b)
                        worst = std::max(worst, std::abs(int{row[x * bytes + b]} - static_cast<int>(x)));
                }
                EXPECT_LE(worst, c.tolerance) << "row " << y;
            }
        }
        EXPECT_EQ(frames, 3u);
        EXPECT_EQ(reader.framesRead(), 3u);
        EXPECT_EQ(reader.Next(), nullptr) << "a frame after the end";
    }
}

// An RGB PNG of `width` x `height` in `folder`, pixel (x, y) of colour(x, y).
template <typename Colour>
std::string ColourPng(const TempDir& folder, const std::string& name, std::uint32_t width, std::uint32_t height,
                      Colour colour)
{
    testing::PngFixture png;
    png.colour = testing::PngColour::Rgb;
    png.width = width;
    png.height = height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (const int sample : colour(x, y))
                png.samples.push_back(static_cast<std::uint16_t>(sample));
    return folder.Write(name, png.Build());
}

// Read as a pattern, a frame keeps its colours in every layout that has
// them (YUV of any range, matrix and depth, RGB, a palette), converted by
// the matrix and range the frame says; only grey frames come as greys. The
// same YUV frames read as depths are their luma.
TEST(VideoReader, PatternFramesKeepTheirColours)
{
    TempDir folder;
    // Four blocks of 16 x 16 in four colours, side by side.
    const std::array<std::array<int, 3>, 4> colours{{{192, 48, 32}, {48, 160, 64}, {32, 64, 192}, {224, 224, 32}}};
    const std::string picture =
        ColourPng(folder, "blocks.png", 64, 16, [&](std::uint32_t x, std::uint32_t) { return colours[x / 16]; });

    const struct {
        const char* name;
        std::vector<std::string> coding;
        bool grey;  // a grey layout: greys even in a pattern
    } cases[] = {
        {"YUV 4:2:0", {"-pix_fmt", "yuv420p", "-c:v", "ffv1"}, false},
        {"YUV 4:4:4", {"-pix_fmt", "yuv444p", "-c:v", "ffv1"}, false},
        {"full-range YUV", {"-vf", "scale=out_range=full", "-pix_fmt", "yuvj444p", "-c:v", "ffv1"}, false},
        {"BT.709 YUV", {"-vf", "scale=out_color_matrix=bt709", "-colorspace", "bt709", "-pix_fmt", "yuv444p", "-c:v",
                        "ffv1"}, false},
        {"10-bit YUV", {"-pix_fmt", "yuv444p10le", "-c:v", "ffv1"}, false},
        {"H.264", {"-pix_fmt", "yuv444p", "-c:v", "libx264", "-qp", "0"}, false},
        {"RGB", {"-pix_fmt", "bgr0", "-c:v", "ffv1"}, false},
        // A palette of the four colours, not ffmpeg's fixed one.
        {"palette GIF", {"-vf", "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1", "-c:v", "gif"}, false},
        {"grey", {"-pix_fmt", "gray", "-c:v", "ffv1"}, true},
        {"16-bit grey", {"-pix_fmt", "gray16le", "-c:v", "ffv1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = StillVideo(folder, c.name, picture, 2, c.coding);

        VideoReader pattern(OpenInputFile(video), 1, VideoFrames::Pattern);
        std::size_t frames = 0;
        while (const std::unique_ptr<ImageReader> frame = pattern.Next()) {
            ++frames;
            const ImageInfo& info = frame->info();
            ASSERT_EQ(info.format, c.grey ? PixelFormat::Indexed8 : PixelFormat::Rgb24);
            EXPECT_EQ(info.grey, c.grey);
            const std::uint32_t bytes = BytesPerPixel(info.format);
            std::vector<std::uint8_t> row(64 * bytes);
            frame->ReadRows(8, 1, row.data(), static_cast<std::ptrdiff_t>(row.size()));
            for (std::size_t block = 0; block < colours.size(); ++block) {
                const std::uint32_t x = 16 * static_cast<std::uint32_t>(block) + 8;  // away from the edges chroma blurs
                const std::array<int, 3>& wanted = colours[block];
                if (c.grey) {
                    // Its luma: near the colour's luminance (BT.601).
                    const double luma = 0.299 * wanted[0] + 0.587 * wanted[1] + 0.114 * wanted[2];
                    EXPECT_NEAR(row[x], luma, 4) << "block " << block;
                    continue;
                }
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(row[3 * x + k], wanted[k], 5) << "block " << block << ", channel " << k;
            }
        }
        EXPECT_EQ(frames, 2u);
    }

    // As depths, YUV frames are their luma.
    const std::string video = folder.File("YUV 4:4:4.mkv");
    VideoReader depths(OpenInputFile(video));
    const std::unique_ptr<ImageReader> frame = depths.Next();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info().format, PixelFormat::Indexed8);
    EXPECT_TRUE(frame->info().grey);
}

// A video with a display matrix (a phone's, held upright) is read as
// FFmpeg's own player shows it, turned a quarter, a half or three quarters,
// as depths and as a pattern alike: each frame against ffmpeg's turned
// decoding of it.
TEST(VideoReader, FramesAreTurnedAsTheDisplayMatrixSays)
{
    TempDir folder;
    // Four quadrants of 32 x 16 in four colours, none a turn of another.
    const std::array<std::array<int, 3>, 4> colours{{{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 220}}};
    const std::string picture = ColourPng(folder, "quadrants.png", 64, 32, [&](std::uint32_t x, std::uint32_t y) {
        return colours[(y / 16) * 2 + x / 32];
    });
    const std::string stored = folder.File("stored.mp4");
    RunFfmpeg({"-loop", "1", "-i", picture, "-frames:v", "2", "-pix_fmt", "yuv444p", "-c:v", "libx264", "-qp", "0",
               stored});

    for (const int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE("rotate=" + std::to_string(rotate));
        const std::string video = folder.File("turned" + std::to_string(rotate) + ".mp4");
        RunFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotate), video});
        const bool across = rotate % 180 != 0;
        const std::uint32_t width = across ? 32 : 64;
        const std::uint32_t height = across ? 64 : 32;
        for (const VideoFrames use : {VideoFrames::Depths, VideoFrames::Pattern}) {
            const bool colour = use == VideoFrames::Pattern;
            SCOPED_TRACE(colour ? "pattern" : "depths");
            const std::string raw = folder.File("shown.raw");
            RunFfmpeg({"-i", video, "-f", "rawvideo", "-pix_fmt", colour ? "rgb24" : "gray", raw});
            const Bytes shown = ReadBytes(raw);
            const std::size_t frameBytes = std::size_t{width} * height * (colour ? 3 : 1);
            ASSERT_EQ(shown.size(), 2 * frameBytes) << "ffmpeg shows it in another size";

            VideoReader reader(OpenInputFile(video), 1, use);
            EXPECT_EQ(reader.width(), width);
            EXPECT_EQ(reader.height(), height);
            for (std::size_t f = 0; f < 2; ++f) {
                const std::unique_ptr<ImageReader> frame = reader.Next();
                ASSERT_NE(frame, nullptr);
                ASSERT_EQ(frame->info().width, width);
                ASSERT_EQ(frame->info().height, height);
                ASSERT_EQ(BytesPerPixel(frame->info().format), colour ? 3u : 1u);
                Bytes read(frameBytes);
                frame->ReadRows(0, height, read.data(), static_cast<std::ptrdiff_t>(frameBytes / height));
                int worst = 0;
                for (std::size_t i = 0; i < frameBytes; ++i)
                    worst = std::max(worst, std::abs(int{read[i]} - int{shown[f * frameBytes + i]}));
                EXPECT_LE(worst, 8) << "frame " << f + 1 << " is not turned as ffmpeg shows it";
            }
        }
    }
}

TEST(VideoReader, RateCountAndRefusals)
{
    TempDir folder;
    const std::string video = folder.File("v.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=32x24:r=30000/1001", "-frames:v", "9", "-pix_fmt", "gray", "-c:v",
               "ffv1", video});
    VideoReader reader(OpenInputFile(video));
    EXPECT_EQ(reader.frameRate().numerator, 30000);
    EXPECT_EQ(reader.frameRate().denominator, 1001);
    EXPECT_EQ(reader.frameCountHint(), 9u);
    EXPECT_EQ(reader.audioStream(), nullptr);

    const std::string empty = folder.Write("empty.mkv", Bytes{});
    const std::string sound = folder.File("sound.flac");
    RunFfmpeg({"-f", "lavfi", "-i", "sine=d=0.1", sound});
    const struct {
        std::string path;
        std::string reason;
    } refused[] = {
        {empty, "not a picture or a video"},
        {sound, "no video stream in it"},
        {folder.File("missing.mkv"), "cannot open"},
    };
    for (const auto& c : refused) {
        const std::string message = testing::MessageOf([&] { VideoReader{OpenInputFile(c.path)}; }, true);
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

class FrameCounter final : public BatchObserver {
public:
    void Start(std::uint64_t frames) override
    {
        ++starts;
        total = frames;
    }
    void Advance() override { ++advanced; }
    void FrameFailed(const std::string& message) override { failures.push_back(message); }
    int starts = 0;
    std::uint64_t total = 0;
    std::uint64_t advanced = 0;
    std::vector<std::string> failures;
};

BatchSettings DotsBatch(std::vector<std::string> sources, std::string output)
{
    BatchSettings settings;
    settings.sources = std::move(sources);
    settings.output = std::move(output);
    settings.jobs = 2;
    settings.pattern = [](std::size_t, const ImageInfo& depth) {
        return std::make_shared<PatternImage>(MakeRandomDotPattern(5, 40, depth.height, 2));
    };
    return settings;
}

// The progress counts frames, in a video output, a GIF and a folder alike;
// a video source gives a GIF all its frames and a folder one picture a
// frame, named after the video and the frame's number.
TEST(VideoBatch, EveryOutputTakesEveryFrameAndTheProgressCountsThem)
{
    TempDir folder;
    const std::string video = folder.File("clip.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=48x20:r=10", "-frames:v", "7", "-pix_fmt", "gray", "-c:v", "ffv1",
               video});
    for (const std::string output : {"out.mkv", "out.gif", "frames"}) {
        SCOPED_TRACE(output);
        FrameCounter observer;
        const BatchResult result = RunBatch(DotsBatch({video}, folder.File(output)), observer);
        EXPECT_EQ(result.built, 7u);
        EXPECT_EQ(result.frames, 7u);
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.total, 7u);
        EXPECT_EQ(observer.advanced, 7u);
        EXPECT_TRUE(observer.failures.empty());
    }
    EXPECT_EQ(testing::ProbeVideo(folder.File("out.mkv")).frames, 7u);
    EXPECT_EQ(testing::DecodeGif(ReadBytes(folder.File("out.gif"))).frames.size(), 7u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.File("frames")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "clip-000001.bmp");
    EXPECT_EQ(names.back(), "clip-000007.bmp");
}

// A GIF of a video plays at the video's rate as near as its hundredths of a
// second come, and at --fps when that is given.
TEST(VideoBatch, GifTakesTheFirstDepthVideosRate)
{
    TempDir folder;
    const struct {
        const char* rate;  // of the depth video
        unsigned fps;      // given, or 0
        int delay;         // hundredths of a second
    } cases[] = {
        {"25", 0, 4}, {"10", 0, 10}, {"24", 0, 4}, {"30000/1001", 0, 3}, {"15", 0, 7},
        {"60", 0, 2}, {"120", 0, 1}, {"25", 8, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " frames a second, --fps " + std::to_string(c.fps));
        const std::string video = folder.File("clip.mkv");
        RunFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=48x20:r=") + c.rate, "-frames:v", "3", "-pix_fmt",
                   "gray", "-c:v", "ffv1", video});
        BatchSettings settings = DotsBatch({video}, folder.File("out.gif"));
        if (c.fps) {
            settings.framesPerSecond = c.fps;
            settings.framesPerSecondGiven = true;
        }
        FrameCounter observer;
        const BatchResult result = RunBatch(settings, observer);
        EXPECT_EQ(result.built, 3u);
        const testing::DecodedGif gif = testing::DecodeGif(ReadBytes(folder.File("out.gif")));
        ASSERT_EQ(gif.delays.size(), 3u);
        for (const int delay : gif.delays)
            EXPECT_EQ(delay, c.delay);
    }
}

// H.264 in 4:2:0 takes even sides only: an odd picture gets one more column
// and row, copies of its last ones, so nothing of it is lost.
TEST(VideoWriter, OddSidesAreFilledOutForH264)
{
    TempDir folder;
    ResultInfo result;
    result.width = 33;
    result.height = 17;
    result.format = PixelFormat::Rgb24;
    std::vector<std::uint8_t> pixels(std::size_t{33} * 17 * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        const std::size_t x = (i / 3) % 33;
        pixels[i] = x == 32 ? 255 : 0;  // a red last column
        pixels[i + 1] = x == 32 ? 0 : 200;
        pixels[i + 2] = 0;
    }
    const std::string path = folder.File("odd.mp4");
    {
        OutputFile file(path);
        VideoSettings settings;
        settings.container = VideoContainer::Mp4;
        VideoWriter writer(file, path, result, settings);
        for (int i = 0; i < 3; ++i)
            writer.AddFrame(pixels.data(), 33 * 3);
        writer.Finish();
        file.Commit();
    }
    const testing::VideoFacts facts = testing::ProbeVideo(path);
    EXPECT_EQ(facts.width, 34u);
    EXPECT_EQ(facts.height, 18u);
    EXPECT_EQ(facts.frames, 3u);
    const auto frames = testing::DecodeRgbFrames(path, 34, 18);
    ASSERT_EQ(frames.size(), 3u);
    // The added column is red as the last one, the one before it green.
    const std::uint8_t* row = frames[0].data() + 34 * 3 * 8;
    EXPECT_GT(row[33 * 3], 200);
    EXPECT_LT(row[33 * 3 + 1], 60);
    EXPECT_GT(row[30 * 3 + 1], 150);
    EXPECT_LT(row[30 * 3], 60);
}

// A lossless video takes frames of any size down to one pixel high or
// wide (two and three, around where the slices change), in grey and colour, through its own encoder and frames coded
// apart alike, and each decodes to exactly the picture given.
TEST(VideoWriter, LosslessVideoTakesFramesOneRowHighOrOneColumnWide)
{
    TempDir folder;
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{93, 1}, {1, 7}, {2, 1}, {1, 1}, {93, 2}, {2, 2}, {2, 9}, {93, 3}, {3, 3}, {43, 17}};
    for (const auto& size : sizes) {
        for (const PixelFormat format : {PixelFormat::Indexed8, PixelFormat::Rgb24}) {
            const bool colour = format == PixelFormat::Rgb24;
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + (colour ? ", colour" : ", grey"));
            ResultInfo result;
            result.width = size.width;
            result.height = size.height;
            result.format = format;
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
                std::fill_n(result.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
            const std::size_t pixelBytes = colour ? 3 : 1;
            const std::size_t rowBytes = size.width * pixelBytes;
            std::vector<std::vector<std::uint8_t>> pictures(2, std::vector<std::uint8_t>(rowBytes * size.height));
            for (std::size_t f = 0; f < pictures.size(); ++f)
                for (std::size_t i = 0; i < pictures[f].size(); ++i)
                    pictures[f][i] = static_cast<std::uint8_t>(i * 37 + f * 101 + i / 3);
            for (const bool apart : {false, true}) {
                SCOPED_TRACE(apart ? "coded apart" : "coded by the writer");
                const std::string path = folder.File("thin.mkv");
                {
                    OutputFile file(path);
                    VideoSettings settings;
                    VideoWriter writer(file, path, result, settings);
                    VideoFrameCoder coder(path, result, settings);
                    for (std::size_t f = 0; f < pictures.size(); ++f) {
                        if (apart)
                            writer.AddCoded(coder.Code(pictures[f].data(), static_cast<std::ptrdiff_t>(rowBytes),
                                                       static_cast<std::int64_t>(f)));
                        else
                            writer.AddFrame(pictures[f].data(), static_cast<std::ptrdiff_t>(rowBytes));
                    }
                    writer.Finish();
                    file.Commit();
                }
                const std::string pixels = colour ? "bgr0" : "gray";
                EXPECT_EQ(testing::ProbeVideo(path).pixels, pixels);
                // Decoded by ffmpeg into the layout coded, with no conversion
                // (its own conversion of frames this thin is not exact).
                const std::string raw = folder.File("thin.raw");
                RunFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", pixels, raw});
                std::vector<std::uint8_t> wanted;
                for (const auto& picture : pictures) {
                    for (std::size_t i = 0; i < picture.size(); i += pixelBytes) {
                        if (colour)
                            wanted.insert(wanted.end(), {picture[i + 2], picture[i + 1], picture[i], 0});
                        else
                            wanted.push_back(picture[i]);
                    }
                }
                EXPECT_TRUE(ReadBytes(raw) == wanted) << "the frames do not decode to their pictures";
            }
        }
    }
}

// A lossless video's frames coded apart, on several threads and out of
// order, then given to the writer in order, make the same file byte for
// byte as the writer coding them itself, and decode to the pictures given:
// for grey frames and for colour ones.
TEST(VideoWriter, FramesCodedApartMakeTheSameLosslessFile)
{
    TempDir folder;
    constexpr std::uint32_t kWidth = 61, kHeight = 23;
    constexpr std::size_t kFrames = 9;
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        ResultInfo result;
        result.width = kWidth;
        result.height = kHeight;
        for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
            result.palette[4 * i] = static_cast<std::uint8_t>(i);
            result.palette[4 * i + 1] = static_cast<std::uint8_t>(grey ? i : 255 - i);
            result.palette[4 * i + 2] = static_cast<std::uint8_t>(grey ? i : i * 7);
        }
        result.grey = grey;
        // Frames unlike one another, so a frame in the wrong place shows.
        std::vector<std::vector<std::uint8_t>> pictures(kFrames);
        std::uint32_t state = 12345;
        for (auto& picture : pictures) {
            picture.resize(std::size_t{kWidth} * kHeight);
            for (std::uint8_t& pixel : picture) {
                state = state * 1103515245u + 12345u;
                pixel = static_cast<std::uint8_t>(state >> 24);
            }
        }
        VideoSettings settings;
        settings.rate = {25, 1};

        const std::string whole = folder.File(grey ? "whole-grey.mkv" : "whole-colour.mkv");
        {
            OutputFile file(whole);
            VideoWriter writer(file, whole, result, settings);
            for (const auto& picture : pictures)
                writer.AddFrame(picture.data(), kWidth);
            writer.Finish();
            file.Commit();
        }

        ASSERT_TRUE(CodesFramesApart(VideoContainer::Matroska));
        std::vector<CodedFrame> coded(kFrames);
        {
            // Two coders, each taking every other frame from the last.
            std::vector<std::jthread> threads;
            for (std::size_t first = 0; first < 2; ++first)
                threads.emplace_back([&, first] {
                    VideoFrameCoder coder(whole, result, settings);
                    for (std::size_t i = kFrames - 1 - first; i < kFrames; i -= 2)
                        coded[i] = coder.Code(pictures[i].data(), kWidth, static_cast<std::int64_t>(i));
                });
        }
        const std::string apart = folder.File(grey ? "apart-grey.mkv" : "apart-colour.mkv");
        {
            OutputFile file(apart);
            VideoWriter writer(file, apart, result, settings);
            for (CodedFrame& frame : coded) {
                ASSERT_TRUE(frame);
                writer.AddCoded(std::move(frame));
            }
            writer.Finish();
            file.Commit();
        }
        EXPECT_TRUE(ReadBytes(apart) == ReadBytes(whole)) << "frames coded apart make another file";

        const auto frames = testing::DecodeRgbFrames(apart, kWidth, kHeight);
        ASSERT_EQ(frames.size(), kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            std::vector<std::uint8_t> expected;
            for (const std::uint8_t index : pictures[i]) {
                const std::uint8_t* colour = result.palette.data() + 4 * std::size_t{index};
                expected.insert(expected.end(), {colour[2], colour[1], colour[0]});
            }
            EXPECT_TRUE(frames[i] == expected) << "frame " << i << " is not the picture given";
        }
    }
}

}  // namespace
}  // namespace quovist
