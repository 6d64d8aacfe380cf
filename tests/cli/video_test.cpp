// quovist-cli with videos: depth and texture videos in, one video out, each
// frame held against the single run of the same frame. The input videos are
// made here with ffmpeg, and the output is decoded by ffmpeg, not by the
// program's own reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "formats/image.h"
#include "io/input_file.h"
#include "process.h"
#include "run/stereogram_run.h"
#include "video_tools.h"

namespace quovist {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DecodeRgbFrames;
using testing::ProbeVideo;
using testing::ProcessResult;
using testing::ReadBytes;
using testing::RunCli;
using testing::RunFfmpeg;
using testing::TempDir;
using testing::VideoFacts;
using testing::WriteBytes;

using Rgb = std::vector<std::uint8_t>;

// A picture file read by the engine's own readers, as 8-bit red, green, blue.
Rgb PictureRgb(const std::string& path)
{
    const auto reader = OpenImage(OpenInputFile(path));
    const PatternImage picture = LoadPattern(*reader);
    const ImageInfo& info = picture.info;
    Rgb rgb;
    rgb.reserve(std::size_t{info.width} * info.height * 3);
    for (std::uint32_t y = 0; y < info.height; ++y) {
        const std::uint8_t* row = picture.Row(y);
        for (std::uint32_t x = 0; x < info.width; ++x) {
            if (info.format == PixelFormat::Rgb24) {
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
                continue;
            }
            const std::uint8_t* colour = info.palette.data() + 4 * std::size_t{row[x]};
            rgb.insert(rgb.end(), {colour[2], colour[1], colour[0]});
        }
    }
    return rgb;
}

std::string Numbered(const std::string& pattern, std::size_t number)
{
    char name[256];
    std::snprintf(name, sizeof name, pattern.c_str(), static_cast<unsigned>(number));
    return name;
}

class VideoCliTest : public ::testing::Test {
protected:
    // A depth video of `frames` grey frames 320 x 240 at 24 a second, FFV1,
    // whose picture moves from frame to frame.
    std::string DepthVideo(const std::string& name, int frames = 24, const std::vector<std::string>& extra = {})
    {
        const std::string path = folder_.File(name);
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=24", "-frames:v",
                                           std::to_string(frames), "-vf", "format=gray", "-c:v", "ffv1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(path);
        RunFfmpeg(arguments);
        return path;
    }

    // Every frame of `video` as a PNG file named after `pattern` (%03d, from 1).
    void ExtractFrames(const std::string& video, const std::string& pattern)
    {
        RunFfmpeg({"-i", video, folder_.File(pattern)});
    }

    // The picture the tool makes of one depth picture on its own.
    Rgb SingleRun(std::vector<std::string> arguments)
    {
        const std::string out = folder_.File("single.bmp");
        arguments.push_back(out);
        const ProcessResult result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.Describe();
        return PictureRgb(out);
    }

    // The single-run pictures of depth pictures `first` to `last` of
    // `pattern` over `arguments`, built by one batch into a folder of
    // bitmaps (a folder batch gives each picture's single run, as the batch
    // tests show).
    std::vector<Rgb> SingleRuns(const std::string& pattern, std::vector<std::size_t> numbers,
                                std::vector<std::string> arguments)
    {
        const std::string folder = folder_.File("singles");
        fs::remove_all(folder);
        arguments.insert(arguments.begin(), "--batch=" + folder);
        for (const std::size_t number : numbers)
            arguments.push_back(folder_.File(Numbered(pattern, number)));
        const ProcessResult result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.Describe();
        std::vector<Rgb> pictures;
        for (const std::size_t number : numbers) {
            fs::path name = Numbered(pattern, number);
            pictures.push_back(PictureRgb((fs::path(folder) / name.replace_extension(".bmp")).string()));
        }
        return pictures;
    }

    // A random-dot batch into `out` of `sources` (options among them).
    static ProcessResult DotsBatch(const std::string& out, const std::vector<std::string>& sources,
                                   const testing::ProcessOptions& options = {})
    {
        std::vector<std::string> arguments{"--batch=" + out, "--random-dots=3"};
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        return RunCli(arguments, options);
    }

    static std::vector<std::size_t> Range(std::size_t first, std::size_t last, std::size_t step = 1)
    {
        std::vector<std::size_t> numbers;
        for (std::size_t n = first; n <= last; n += step)
            numbers.push_back(n);
        return numbers;
    }

    TempDir folder_;
};

// The 24 frames of the lossless video are exactly the 24 single runs, in
// order, at the depth video's rate, however many frames are built at once;
// and the file is the same bytes whatever the jobs, and again the next time.
TEST_F(VideoCliTest, LosslessVideoHoldsEachSingleRunExactly)
{
    const std::string depth = DepthVideo("depth.mkv");
    ExtractFrames(depth, "depth%03d.png");
    const std::vector<Rgb> singles = SingleRuns("depth%03u.png", Range(1, 24), {"--random-dots=3"});
    ASSERT_EQ(singles.size(), 24u);
    EXPECT_TRUE(singles[12] == SingleRun({"--random-dots=3", folder_.File("depth013.png")}));

    for (const std::string jobs : {"1", "2", "3"}) {
        SCOPED_TRACE("jobs " + jobs);
        const std::string out = folder_.File("out" + jobs + ".mkv");
        const ProcessResult result = RunCli({"--batch=" + out, "--random-dots=3", "--jobs=" + jobs, depth});
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        EXPECT_NE(result.out.find("24 of 24 frames"), std::string::npos) << result.out;
        const VideoFacts facts = ProbeVideo(out);
        EXPECT_EQ(facts.codec, "ffv1");
        EXPECT_EQ(facts.width, 448u);
        EXPECT_EQ(facts.height, 240u);
        EXPECT_EQ(facts.rate, "24/1");
        EXPECT_EQ(facts.frames, 24u);
        const auto frames = DecodeRgbFrames(out, 448, 240);
        ASSERT_EQ(frames.size(), 24u);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == singles[i]) << "frame " << i + 1 << " differs from its single run";
        // Neighbouring frames differ, so frames out of order would show.
        EXPECT_NE(frames[0], frames[12]);
    }
    const Bytes once = ReadBytes(folder_.File("out1.mkv"));
    EXPECT_TRUE(ReadBytes(folder_.File("out2.mkv")) == once) << "two jobs wrote another file than one";
    EXPECT_TRUE(ReadBytes(folder_.File("out3.mkv")) == once) << "three jobs wrote another file than one";
    const std::string again = folder_.File("again.mkv");
    const ProcessResult result = RunCli({"--batch=" + again, "--random-dots=3", "--jobs=2", depth});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_TRUE(ReadBytes(again) == once) << "the same run wrote another file the second time";
}

// H.264 at its constant quality keeps the random dots: every frame at 30 dB
// or better against the lossless picture; VP9 plays back with every frame.
TEST_F(VideoCliTest, LossyVideosKeepTheFramesSizeAndRate)
{
    const std::string depth = DepthVideo("depth.mkv");
    ExtractFrames(depth, "depth%03d.png");

    const std::string mp4 = folder_.File("out.mp4");
    ProcessResult result = RunCli({"--batch=" + mp4, "--random-dots=3", depth});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    VideoFacts facts = ProbeVideo(mp4);
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.pixels, "yuv420p");
    EXPECT_EQ(facts.width, 448u);
    EXPECT_EQ(facts.height, 240u);
    EXPECT_EQ(facts.rate, "24/1");
    EXPECT_EQ(facts.frames, 24u);
    const auto frames = DecodeRgbFrames(mp4, 448, 240);
    ASSERT_EQ(frames.size(), 24u);
    const std::vector<Rgb> singles = SingleRuns("depth%03u.png", Range(1, 24), {"--random-dots=3"});
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double psnr = testing::Psnr(frames[i], singles[i]);
        EXPECT_GE(psnr, 30.0) << "frame " << i + 1;
        lowest = std::min(lowest, psnr);
    }
    RecordProperty("lowest_mp4_psnr_db", std::to_string(lowest));

    const std::string webm = folder_.File("out.webm");
    result = RunCli({"--batch=" + webm, "--random-dots=3", depth});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    facts = ProbeVideo(webm);
    EXPECT_EQ(facts.codec, "vp9");
    EXPECT_EQ(facts.width, 448u);
    EXPECT_EQ(facts.frames, 24u);
}

// A texture video shorter than the depth video starts again: frame i is
// built over texture frame i mod 10, exactly.
TEST_F(VideoCliTest, TextureVideoLoops)
{
    const std::string depth = DepthVideo("depth.mkv");
    ExtractFrames(depth, "depth%03d.png");
    const std::string texture = folder_.File("texture.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x80:r=24", "-frames:v", "10", "-pix_fmt", "bgr0", "-c:v", "ffv1",
               texture});
    ExtractFrames(texture, "texture%03d.png");

    const std::string out = folder_.File("out.mkv");
    const ProcessResult result = RunCli({"--batch=" + out, "--jobs=2", texture, depth});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    const auto frames = DecodeRgbFrames(out, 320 + 96, 240);
    ASSERT_EQ(frames.size(), 24u);
    for (std::size_t k = 0; k < 10; ++k) {
        // Depth frames k, k + 10, k + 20 over texture frame k.
        const std::vector<std::size_t> numbers = Range(k + 1, 24, 10);
        const std::vector<Rgb> singles =
            SingleRuns("depth%03u.png", numbers, {folder_.File(Numbered("texture%03u.png", k + 1))});
        for (std::size_t j = 0; j < numbers.size() && j < singles.size(); ++j)
            EXPECT_TRUE(frames[numbers[j] - 1] == singles[j])
                << "frame " << numbers[j] << " is not built over texture frame " << k + 1;
    }
    EXPECT_NE(frames[0], frames[1]);
}

// A texture video in colour gives a stereogram in colour, whether coded as
// YUV or RGB; only a grey one gives a grey stereogram.
TEST_F(VideoCliTest, TextureVideoKeepsItsColours)
{
    const std::string depth = DepthVideo("depth.mkv", 5);
    const struct {
        const char* name;
        std::vector<std::string> coding;
        std::string pixels;  // of the lossless result
        bool colour;
    } cases[] = {
        {"texture.mp4", {"-pix_fmt", "yuv420p", "-c:v", "libx264"}, "bgr0", true},
        {"texture.webm", {"-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9"}, "bgr0", true},
        {"texture.mkv", {"-pix_fmt", "bgr0", "-c:v", "ffv1"}, "bgr0", true},
        {"grey.mkv", {"-pix_fmt", "gray", "-c:v", "ffv1"}, "gray", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string texture = folder_.File(c.name);
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=s=96x80:r=24", "-frames:v", "5"};
        arguments.insert(arguments.end(), c.coding.begin(), c.coding.end());
        arguments.push_back(texture);
        RunFfmpeg(arguments);

        const std::string out = folder_.File("out.mkv");
        const ProcessResult result = RunCli({"--batch=" + out, texture, depth});
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        EXPECT_EQ(ProbeVideo(out).pixels, c.pixels);
        const auto frames = DecodeRgbFrames(out, 320 + 96, 240);
        ASSERT_EQ(frames.size(), 5u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // testsrc2 is mostly bright colours: most of the picture shows them.
            std::size_t coloured = 0;
            const Rgb& frame = frames[i];
            for (std::size_t p = 0; p + 2 < frame.size(); p += 3) {
                const int spread = std::max({frame[p], frame[p + 1], frame[p + 2]}) -
                                   std::min({frame[p], frame[p + 1], frame[p + 2]});
                coloured += spread > 48;
            }
            const std::size_t pixels = frame.size() / 3;
            if (c.colour) {
                EXPECT_GT(coloured, pixels / 2) << "frame " << i + 1 << " has few colours";
            } else {
                EXPECT_EQ(coloured, 0u) << "frame " << i + 1;
            }
        }
    }
}

// Pictures and videos as SOURCE, one after another; without a depth video
// the rate is --fps or 12, and --fps wins over a video's own rate.
TEST_F(VideoCliTest, SourcesFollowOneAnotherAtTheRightRate)
{
    const std::string depth = DepthVideo("depth.mkv", 5);
    ExtractFrames(depth, "depth%03d.png");
    const std::string first = folder_.File("depth001.png");
    const std::string last = folder_.File("depth005.png");

    const std::string mixed = folder_.File("mixed.mkv");
    ProcessResult result = RunCli({"--batch=" + mixed, "--random-dots=3", last, depth, first});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    const auto frames = DecodeRgbFrames(mixed, 448, 240);
    ASSERT_EQ(frames.size(), 7u);
    const std::vector<Rgb> singles = SingleRuns("depth%03u.png", Range(1, 5), {"--random-dots=3"});
    ASSERT_EQ(singles.size(), 5u);
    EXPECT_TRUE(frames[0] == singles[4]);
    for (std::size_t i = 1; i <= 5; ++i)
        EXPECT_TRUE(frames[i] == singles[i - 1]) << "frame " << i + 1;
    EXPECT_TRUE(frames[6] == singles[0]);
    EXPECT_EQ(ProbeVideo(mixed).rate, "24/1");

    const struct {
        std::vector<std::string> arguments;
        std::string rate;
    } cases[] = {
        {{"--random-dots=3", first, last}, "12/1"},
        {{"--random-dots=3", "--fps=5", first, last}, "5/1"},
        {{"--random-dots=3", "--fps=30", depth}, "30/1"},
    };
    for (const auto& c : cases) {
        const std::string out = folder_.File("rate.mkv");
        std::vector<std::string> arguments{"--batch=" + out};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        result = RunCli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        EXPECT_EQ(ProbeVideo(out).rate, c.rate) << result.out;
    }
}

// The depth video's sound goes into a container that holds its codec, and
// is left out, with a word on it, where the container cannot.
TEST_F(VideoCliTest, SoundIsCopiedWhereTheContainerTakesIt)
{
    const std::string depth = folder_.File("sound.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=24", "-f", "lavfi", "-i", "sine=frequency=440", "-frames:v",
               "12", "-t", "0.5", "-vf", "format=gray", "-c:v", "ffv1", "-c:a", "flac", depth});
    const std::string mkv = folder_.File("out.mkv");
    // On enough jobs the whole depth video is read before the first frame
    // is built and the writer opened: the sound's source must still be there.
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        ProcessResult result = RunCli({"--batch=" + mkv, "--random-dots=3", jobs, depth});
        ASSERT_EQ(result.exitCode, 0) << jobs << ": " << result.Describe();
        EXPECT_TRUE(ProbeVideo(mkv).audio) << jobs;
        EXPECT_EQ(ProbeVideo(mkv).frames, 12u) << jobs;
    }

    const std::string webm = folder_.File("out.webm");
    const ProcessResult result = RunCli({"--batch=" + webm, "--random-dots=3", depth});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_FALSE(ProbeVideo(webm).audio);
    EXPECT_NE(result.err.find("sound was left out"), std::string::npos) << result.err;
}

// The sound is the first depth video's, wherever that comes among the
// SOURCEs: after pictures it starts with the video's first frame, one
// frame a picture later.
TEST_F(VideoCliTest, SoundOfTheFirstDepthVideoStartsWithIt)
{
    const std::string sound = folder_.File("sound.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=24", "-f", "lavfi", "-i", "sine=frequency=440", "-frames:v",
               "12", "-t", "0.5", "-vf", "format=gray", "-c:v", "ffv1", "-c:a", "aac", sound});
    const std::string silent = folder_.File("silent.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=24", "-frames:v", "6", "-vf", "format=gray", "-c:v", "ffv1",
               silent});
    const std::string picture = folder_.File("title.png");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", picture});

    const struct {
        const char* name;
        std::vector<std::string> sources;
        bool audio;
        double start;  // seconds
        std::uint64_t frames;
    } cases[] = {
        {"the video first", {sound, picture}, true, 0.0, 13},
        {"after a picture", {picture, sound}, true, 1.0 / 24, 13},
        {"after three pictures", {picture, picture, picture, sound, picture}, true, 3.0 / 24, 16},
        {"after a silent video", {silent, sound}, false, 0.0, 18},
    };
    for (const std::string output : {"out.mkv", "out.mp4"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(output + ", " + c.name);
            const std::string out = folder_.File(output);
            const ProcessResult result = DotsBatch(out, c.sources);
            ASSERT_EQ(result.exitCode, 0) << result.Describe();
            const VideoFacts facts = ProbeVideo(out);
            EXPECT_EQ(facts.frames, c.frames);
            EXPECT_EQ(facts.rate, "24/1");
            EXPECT_EQ(facts.audio, c.audio);
            if (c.audio) {
                EXPECT_NEAR(facts.audioStart, c.start, 0.002);
            }
        }
    }
}

// A depth video of 64 x 48 grey frames at 10 a second whose frames show at
// `times` (an expression of the frame's number N, in seconds): a phone's
// video, whose rate changes as it records.
std::string TimedVideo(const TempDir& folder, const std::string& name, int frames, const std::string& times)
{
    const std::string path = folder.File(name);
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", std::to_string(frames), "-vf",
               "settb=1/1000,setpts='(" + times + ")/TB',format=gray", "-fps_mode", "passthrough", "-enc_time_base",
               "1:1000", "-c:v", "ffv1", path});
    return path;
}

// Each frame of a video output shows at its depth video's time, measured
// from the video's first frame: pictures take one frame at the rate, a
// video follows the one before one frame after its last frame, and --fps
// asks for frames at a constant rate whatever the source's times.
TEST_F(VideoCliTest, FramesShowAtTheirSourceTimes)
{
    const std::string changing = TimedVideo(folder_, "changing.mkv", 8, "if(lt(N,5),N*0.1,0.5+(N-5)*0.5)");
    const std::string between = TimedVideo(folder_, "between.mkv", 5, "N*0.1+if(gte(N,3),0.05,0)");
    const std::string twice = TimedVideo(folder_, "twice.mkv", 6, "if(eq(N,3),0.2,N*0.1)");
    const std::string picture = folder_.File("title.png");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-vf", "format=gray", picture});
    const std::vector<double> changingTimes{0, 0.1, 0.2, 0.3, 0.4, 0.5, 1.0, 1.5};
    std::vector<double> again = changingTimes;
    for (const double time : changingTimes)
        again.push_back(1.6 + time);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<double> times;
    } cases[] = {
        {"a changing rate", {changing}, changingTimes},
        {"times between the rate's frames", {between}, {0, 0.1, 0.2, 0.35, 0.45}},
        // The second of two frames at one time comes a unit of the file's
        // times later: a millisecond, or 1/90000 s in MP4.
        {"two frames at one time", {twice}, {0, 0.1, 0.2, 0.2, 0.4, 0.5}},
        {"pictures around it", {picture, changing, picture},
         {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.1, 1.6, 1.7}},
        {"one video after another", {changing, changing}, again},
        {"a rate asked for", {"--fps=4", changing}, {0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75}},
    };
    for (const std::string output : {"out.mkv", "out.mp4", "out.webm"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(output + ", " + c.name);
            const std::string out = folder_.File(output);
            const ProcessResult result = DotsBatch(out, c.arguments);
            ASSERT_EQ(result.exitCode, 0) << result.Describe();
            const std::vector<double> times = testing::FrameTimes(out);
            ASSERT_EQ(times.size(), c.times.size());
            for (std::size_t i = 0; i < times.size(); ++i) {
                EXPECT_NEAR(times[i], c.times[i], 0.0015) << "frame " << i + 1;
                if (i > 0) {
                    EXPECT_GT(times[i], times[i - 1]) << "frame " << i + 1;
                }
            }
        }
    }
}

// The sound keeps its distance from the picture when the source's video
// stream starts after its audio stream or before it: the output starts with
// the first frame, sound from before it is left out, and sound that starts
// later starts as much later, pictures before the video counted.
TEST_F(VideoCliTest, SoundStaysWithThePictureWhereverItsStreamStarts)
{
    // Two seconds of each; the sound in packets of 10 ms.
    const std::string both = folder_.File("both.mkv");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
               "sine=samples_per_frame=441:d=2", "-t", "2", "-vf", "format=gray", "-c:v", "ffv1", "-c:a", "pcm_s16le",
               both});
    const std::string pictureLater = folder_.File("picture-later.mkv");
    RunFfmpeg({"-itsoffset", "1", "-i", both, "-i", both, "-map", "0:v", "-map", "1:a", "-c", "copy", pictureLater});
    const std::string soundLater = folder_.File("sound-later.mkv");
    RunFfmpeg({"-i", both, "-itsoffset", "1", "-i", both, "-map", "0:v", "-map", "1:a", "-c", "copy", soundLater});
    const std::string picture = folder_.File("title.png");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-vf", "format=gray", picture});

    const struct {
        const char* name;
        std::vector<std::string> sources;
        double start;  // of the sound in the output, seconds
        double end;
        double firstFrame;  // of the depth video
    } cases[] = {
        {"streams that start together", {both}, 0, 2, 0},
        {"the picture a second later", {pictureLater}, 0, 1, 0},
        {"the sound a second later", {soundLater}, 1, 3, 0},
        {"the sound a second later, after a picture", {picture, soundLater}, 1.1, 3.1, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder_.File("out.mkv");
        const ProcessResult result = DotsBatch(out, c.sources);
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        const testing::Span sound = testing::AudioSpan(out);
        EXPECT_NEAR(sound.start, c.start, 0.0015);
        EXPECT_NEAR(sound.end, c.end, 0.0015);
        EXPECT_NEAR(ProbeVideo(out).audioStart, c.start, 0.0015);
        const std::vector<double> times = testing::FrameTimes(out);
        ASSERT_EQ(times.size(), c.firstFrame > 0 ? 21u : 20u);
        EXPECT_NEAR(times.front(), 0, 0.0015);
        EXPECT_NEAR(times[c.firstFrame > 0 ? 1 : 0], c.firstFrame, 0.0015);
        EXPECT_NEAR(times.back(), c.firstFrame + 1.9, 0.0015);
    }
}

// Into an .mp4, the sound is copied when the muxer takes its codec at its
// default strictness, and otherwise left out with a word, the video still
// made: codecs it does not know and codecs it calls experimental alike.
TEST_F(VideoCliTest, SoundTheMp4CannotHoldIsLeftOutWithAWord)
{
    const struct {
        const char* codec;
        std::vector<std::string> extra;
        bool kept;
    } cases[] = {
        {"aac", {}, true},
        {"libopus", {}, true},
        {"flac", {}, false},
        {"truehd", {"-strict", "experimental"}, false},
        {"pcm_s16le", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string depth = folder_.File(std::string("sound-") + c.codec + ".mkv");
        std::vector<std::string> arguments{"-f",        "lavfi", "-i",   "testsrc2=s=64x48:r=24",
                                           "-f",        "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
                                           "-frames:v", "12",    "-t",   "0.5",
                                           "-vf",       "format=gray",   "-c:v", "ffv1",
                                           "-c:a",      c.codec};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        arguments.push_back(depth);
        RunFfmpeg(arguments);
        ASSERT_TRUE(ProbeVideo(depth).audio);

        const std::string mp4 = folder_.File("out.mp4");
        const ProcessResult result = RunCli({"--batch=" + mp4, "--random-dots=3", depth});
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        const VideoFacts facts = ProbeVideo(mp4);
        EXPECT_EQ(facts.frames, 12u);
        EXPECT_EQ(facts.audio, c.kept);
        EXPECT_EQ(result.err.find("sound was left out") != std::string::npos, !c.kept) << result.err;
    }
}

// Memory is bounded by a few frames, not the length of the video: ten times
// the frames take about the memory of a tenth (480 frames held would be
// 150 MB).
TEST_F(VideoCliTest, MemoryFollowsAFewFramesNotTheLength)
{
#ifdef QUOVIST_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    const std::string shortVideo = DepthVideo("short.mkv", 48);
    const std::string longVideo = DepthVideo("long.mkv", 480);
    std::uint64_t peak[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string out = folder_.File("out" + std::to_string(i) + ".mkv");
        const ProcessResult result =
            RunCli({"--batch=" + out, "--random-dots=3", "--jobs=2", i == 0 ? shortVideo : longVideo});
        ASSERT_EQ(result.exitCode, 0) << result.Describe();
        EXPECT_EQ(ProbeVideo(out).frames, i == 0 ? 48u : 480u);
        peak[i] = result.peakKilobytes;
    }
    EXPECT_LT(peak[1], peak[0] + 24 * 1024) << "48 frames peak at " << peak[0] << " KB, 480 at " << peak[1] << " KB";
}

// A signal that ends the tool while it writes a video leaves neither a
// temporary file nor part of the video, and an older video stays whole.
TEST_F(VideoCliTest, SignalsDuringTheWriteLeaveNothingBehind)
{
    // Long enough that the writing is still going on when the signal comes.
    const std::string depth = DepthVideo("long.mkv", 720);
    const std::string output = folder_.File("out");
    fs::create_directory(output);
    const std::string old = output + "/video.mkv";
    const Bytes before{'o', 'l', 'd'};
    for (const std::string name : {"fresh.mkv", "video.mkv"}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(name + ", " + ::strsignal(signal));
            WriteBytes(old, before);
            testing::Process tool({testing::CliPath().string(), "--batch=" + output + "/" + name,
                                   "--random-dots=3", "--jobs=1", depth});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!testing::WritesInto(tool.pid(), output) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(testing::WritesInto(tool.pid(), output)) << tool.Wait().Describe();
            // Some frames in, not only the container's header.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tool.Signal(signal);
            const ProcessResult result = tool.Wait();
            EXPECT_FALSE(result.exited) << "the video was finished before the signal came: " << result.Describe();
            EXPECT_EQ(result.signal, signal) << result.Describe();
            EXPECT_EQ(ReadBytes(old), before);
            EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 1)
                << "something besides the older video was left in the output folder";
        }
    }
}

// A video that cannot be read, a frame of another size, a disk that fills:
// exit 1, the file and the reason named, and the output folder as it was.
TEST_F(VideoCliTest, FailuresLeaveNothingBehind)
{
    const std::string depth = DepthVideo("depth.mkv");
    const Bytes whole = ReadBytes(depth);
    const std::string cut = folder_.File("cut.mkv");
    WriteBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    const std::string headless = folder_.File("headless.mkv");
    WriteBytes(headless, Bytes(whole.begin(), whole.begin() + 200));
    const std::string text = folder_.File("notes.mp4");
    WriteBytes(text, Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    const std::string small = folder_.File("small.png");
    RunFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=100x100", "-frames:v", "1", small});
    const std::string output = folder_.File("out");
    fs::create_directory(output);

    const struct {
        const char* name;
        std::vector<std::string> sources;
        std::string file;    // named in the message; "OUTPUT" for the output
        std::string reason;  // and why
        std::uint64_t fileLimit = 0;
    } cases[] = {
        {"cut short", {cut}, cut, "cut short"},
        {"cut within its header", {headless}, headless, "cut short: the file ends within the video's header"},
        {"text named .mp4", {text}, text, "not a picture or a video that can be read"},
        {"frame of another size", {depth, small}, small, "unlike the first one"},
        {"disk full", {depth}, "OUTPUT", "File too large", 30000},
    };
    for (const std::string name : {"video.mkv", "video.mp4"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " into " + name);
            const std::string out = output + "/" + name;
            testing::ProcessOptions options;
            if (c.fileLimit)
                options.fileSizeBytes = c.fileLimit;
            const ProcessResult result = DotsBatch(out, c.sources, options);
            EXPECT_EQ(result.exitCode, 1) << result.Describe();
            const std::string file = c.file == "OUTPUT" ? out : c.file;
            EXPECT_NE(result.err.find(file + ": "), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            EXPECT_TRUE(fs::is_empty(output)) << "something was left in the output folder";
        }
    }

    // An older video there stays as it was.
    const std::string old = output + "/video.mkv";
    const Bytes before{'o', 'l', 'd'};
    WriteBytes(old, before);
    const ProcessResult result = RunCli({"--batch=" + old, "--random-dots=3", depth, cut});
    EXPECT_EQ(result.exitCode, 1) << result.Describe();
    EXPECT_EQ(ReadBytes(old), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 1);
}

// A video in a single build is told as one, with the way to use it, as
// SOURCE and as BACKGROUND; nothing is written.
TEST_F(VideoCliTest, AVideoOutsideABatchIsToldAsOne)
{
    const std::string video = DepthVideo("depth.mkv", 3);
    const std::string picture = folder_.File("picture.png");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", picture});
    const std::string output = folder_.File("out.bmp");
    const struct {
        std::vector<std::string> arguments;
        std::string as;
    } cases[] = {{{video, picture, output}, "SOURCE"}, {{picture, video, output}, "BACKGROUND"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as);
        const ProcessResult result = RunCli(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << result.Describe();
        EXPECT_EQ(result.err, "quovist-cli: " + video + ": a video or an animated picture: as " + c.as +
                                  " it is read frame by frame with --batch=OUTDIR (a folder, a GIF or a video)\n");
        EXPECT_FALSE(fs::exists(output));
    }
}

// Before any work, a batch refuses outputs that would write over one
// another or over one of its inputs, under any name: the inputs and the
// folder stay as they were and no output is made.
TEST_F(VideoCliTest, OutputsOverInputsOrOneAnotherAreRefused)
{
    const std::string video = DepthVideo("depth.mkv", 3);
    const std::string picture = folder_.File("picture.png");
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", picture});

    const struct {
        const char* name;
        std::vector<std::string> files;  // copies of the video (or, ending in .bmp or .png, the picture) in the case's folder
        std::vector<std::string> links;  // pairs: a symbolic link and what it points to
        std::string output;
        std::vector<std::string> arguments;  // after --batch; relative names are in the case's folder
        std::string reason;                  // what the message says
    } cases[] = {
        {"two videos of one name", {"a/v.mkv", "b/v.mkv"}, {}, "out", {"--random-dots=3", "a/v.mkv", "b/v.mkv"},
         "b/v.mkv, frame 1: its stereogram would be written to out/v-000001.bmp, as that of a/v.mkv, frame 1 is"},
        {"a video twice", {"v.mkv"}, {}, "out", {"--random-dots=3", "v.mkv", "v.mkv"},
         "v.mkv, frame 1: its stereogram would be written to out/v-000001.bmp, as that of v.mkv, frame 1 is"},
        {"a frame over a depth picture", {"v.mkv", "v-000002.bmp"}, {}, ".", {"--random-dots=3", "v.mkv", "v-000002.bmp"},
         "v.mkv, frame 2: its stereogram would be written over the depth image v-000002.bmp"},
        {"a frame where a picture's goes", {"v.mkv", "p/v-000003.png"}, {}, "out",
         {"--random-dots=3", "--format=png", "p/v-000003.png", "v.mkv"},
         "v.mkv, frame 3: its stereogram would be written to out/v-000003.png, as that of p/v-000003.png is"},
        {"a frame over a depth picture by another name", {"v.mkv", "p/a.bmp"}, {"v-000001.bmp", "p/a.bmp"}, ".",
         {"--random-dots=3", "v.mkv", "p/a.bmp"},
         "v.mkv, frame 1: its stereogram would be written over the depth image p/a.bmp"},
        {"a picture over another depth picture", {"a.png", "a.bmp"}, {}, ".", {"--random-dots=3", "a.png", "a.bmp"},
         "a.png: its stereogram would be written over the depth image a.bmp"},
        {"a frame over the pattern", {"v.mkv", "v-000001.bmp"}, {}, ".", {"v-000001.bmp", "v.mkv"},
         "v.mkv, frame 1: its stereogram would be written over the pattern v-000001.bmp"},
        {"a video over its source", {"v.mkv"}, {}, "v.mkv", {"--random-dots=3", "v.mkv"},
         "v.mkv: the stereograms would be written over it (v.mkv)"},
        {"a video over its source through a link", {"v.mkv"}, {"link.mp4", "v.mkv"}, "link.mp4",
         {"--random-dots=3", "v.mkv"}, "v.mkv: the stereograms would be written over it (link.mp4)"},
        {"a video over its texture", {"v.mkv", "texture.mkv"}, {}, "texture.mkv", {"texture.mkv", "v.mkv"},
         "texture.mkv: the stereograms would be written over it (texture.mkv)"},
        {"a GIF over its source through a link", {"v.mkv"}, {"link.gif", "v.mkv"}, "link.gif",
         {"--random-dots=3", "v.mkv"}, "v.mkv: the stereograms would be written over it (link.gif)"},
        {"a GIF over a depth picture through a link", {"a.bmp"}, {"link.gif", "a.bmp"}, "link.gif",
         {"--random-dots=3", "a.bmp"}, "a.bmp: the stereograms would be written over it (link.gif)"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names in the messages are as given: the case's folder is the
        // tool's working folder.
        const fs::path place = folder_.path() / ("case" + std::to_string(++number));
        for (const std::string& file : c.files) {
            fs::create_directories((place / file).parent_path());
            const bool isPicture = file.ends_with(".bmp") || file.ends_with(".png");
            if (file.ends_with(".bmp"))
                RunFfmpeg({"-i", picture, (place / file).string()});
            else
                fs::copy_file(isPicture ? picture : video, place / file);
        }
        for (std::size_t i = 0; i + 1 < c.links.size(); i += 2)
            fs::create_symlink(c.links[i + 1], place / c.links[i]);
        std::vector<std::pair<fs::path, Bytes>> before;
        for (const auto& entry : fs::recursive_directory_iterator(place))
            before.emplace_back(entry.path(), entry.is_regular_file() ? ReadBytes(entry.path().string()) : Bytes{});

        std::vector<std::string> arguments{"--batch=" + c.output};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        testing::ProcessOptions options;
        options.folder = place.string();
        const ProcessResult result = RunCli(arguments, options);
        EXPECT_EQ(result.exitCode, 1) << result.Describe();
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;

        std::size_t entries = 0;
        for (const auto& entry : fs::recursive_directory_iterator(place)) {
            ++entries;
            const auto kept = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.first == entry.path(); });
            ASSERT_NE(kept, before.end()) << entry.path() << " was made";
            if (entry.is_regular_file()) {
                EXPECT_TRUE(ReadBytes(entry.path().string()) == kept->second) << entry.path() << " was changed";
            }
        }
        EXPECT_EQ(entries, before.size()) << "an input was removed";
    }
}

}  // namespace
// An animated PNG is a picture to a single build, its still image, and a
// video to a batch: each of its frames in order, as the frames it was made
// of give them one by one.
TEST_F(VideoCliTest, AnAnimatedPngIsAVideoToABatch)
{
    const std::string depth = DepthVideo("depth.mkv", 4);
    ExtractFrames(depth, "depth%03d.png");
    const std::string animated = folder_.File("animated.png");
    RunFfmpeg({"-i", depth, "-plays", "0", "-f", "apng", animated});
    const std::vector<Rgb> singles = SingleRuns("depth%03u.png", Range(1, 4), {"--random-dots=3"});
    ASSERT_EQ(singles.size(), 4u);
    EXPECT_NE(singles[0], singles[3]);

    const std::string folder = folder_.File("frames");
    const ProcessResult result = RunCli({"--batch=" + folder, "--random-dots=3", animated});
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_NE(result.out.find("4 of 4 frames"), std::string::npos) << result.out;
    for (std::size_t i = 0; i < singles.size(); ++i)
        EXPECT_TRUE(PictureRgb(folder + "/" + Numbered("animated-%06u.bmp", i + 1)) == singles[i]) << "frame " << i + 1;
    EXPECT_TRUE(SingleRun({"--random-dots=3", animated}) == singles[0]);
}

}  // namespace quovist
