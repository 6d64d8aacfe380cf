// Batches: one file per frame equal to a single run, frames that fail
// without stopping the others, and the animated GIF in frame order.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "front/batch.h"
#include "bmp_fixture.h"
#include "error.h"
#include "io/input_file.h"
#include "progress.h"
#include "gif_decode.h"
#include "message_of.h"
#include "run/guides.h"
#include "run/random_dots.h"

namespace quovist {
namespace {

namespace fs = std::filesystem;
using testing::BmpFixture;
using testing::Bytes;
using testing::DecodeGif;
using testing::DecodedGif;
using testing::ReadBytes;
using testing::RecordingProgress;
using testing::TempDir;

// Keeps what RunBatch reports so that a test can compare it once the batch is over. The counters
// are plain integers without a lock, so the tests rely on RunBatch not calling the observer from
// two jobs at once.
class RecordingBatch final : public BatchObserver {
public:
    void Start(std::uint64_t total) override
    {
        // Counted rather than flagged, so that a second Start in one batch shows up as 2.
        ++starts;
        rows = total;
    }
    void Advance() override
    {
        // EXPECT notes the failure and goes on, so the row is still counted. The test for exactly
        // 1 also catches a row that follows a second Start.
        EXPECT_EQ(starts, 1) << "a row before the start";
        ++advanced;
    }
    void FrameFailed(const std::string& message) override { failures.push_back(message); }

    int starts = 0;
    std::uint64_t rows = 0;
    std::uint64_t advanced = 0;
    std::vector<std::string> failures;
};

// A result is this much wider than its depth image: a frame 40 wide comes out 64 wide.
constexpr std::uint32_t kPatternWidth = 24;
// Fixed, so that two calls of Dots for the same height give the same pattern.
constexpr std::uint64_t kSeed = 99;

// The frame number is ignored: the pattern depends on the height of the depth image alone. That is
// why the single runs below may ask for frame 0 and still get the pattern that the batch used for
// any other frame of that height.
std::shared_ptr<const PatternImage> Dots(std::size_t, const ImageInfo& depth)
{
    return std::make_shared<PatternImage>(MakeRandomDotPattern(kSeed, kPatternWidth, depth.height, 4));
}

// Loads the whole file into memory first, so the reader works on the bytes and not on an open
// file. The path is handed on as the name of the source.
std::unique_ptr<ImageReader> Open(const std::string& path)
{
    return OpenImage(std::make_unique<MemorySource>(path, LoadFile(path)));
}

// The run of one depth image on its own, as a single picture is made.
Bytes SingleBitmap(const std::string& source, bool guides)
{
    // The info of the depth image decides the pattern's height, so the image has to be opened
    // before the pattern is made.
    const auto depth = Open(source);
    const auto pattern = Dots(0, depth->info());
    StereogramOptions options;
    options.guides = guides;
    MemorySink sink;
    // The description takes the same options as the run, because guides change the size: they add
    // 16 rows on top, so 16 rows become 32. A writer told of other options would expect the wrong
    // number of rows.
    const auto writer = MakeWriter(FileFormat::Bitmap, sink, DescribeResult(depth->info(), *pattern, options));
    RecordingProgress progress;
    RunStereogram(*depth, *pattern, options, *writer, progress);
    // Nothing is called on the writer after the run, so the run itself has to have finished the
    // file by now.
    return sink.bytes();
}

// The same run as SingleBitmap, but collected as bare rows without a file format around them,
// which is the form in which the frames of a decoded GIF are compared.
Bytes SingleIndices(const std::string& source, bool guides)
{
    const auto depth = Open(source);
    const auto pattern = Dots(0, depth->info());
    StereogramOptions options;
    options.guides = guides;
    const auto writer = std::make_unique<CollectingWriter>(DescribeResult(depth->info(), *pattern, options));
    RecordingProgress progress;
    RunStereogram(*depth, *pattern, options, *writer, progress);
    // The height is that of the result, not of the depth image, so the rows of a guide strip are
    // part of the copy.
    return Bytes(writer->pixels(), writer->pixels() + writer->rowBytes() * writer->result().height);
}

class BatchTest : public ::testing::Test {
protected:
    // A depth bitmap of random depths.
    std::string Depth(const std::string& name, std::int32_t width, std::int32_t height)
    {
        BmpFixture fixture;
        fixture.width = width;
        fixture.height = height;
        // One byte per pixel with no row padding. The product is formed in 32-bit signed
        // arithmetic before the cast, so width and height must be positive and small, as they are
        // in these tests.
        fixture.pixels.resize(static_cast<std::size_t>(width * height));
        // The generator belongs to the fixture and moves on with each call, so two images of the
        // same size in one test still differ. A frame built from the wrong image therefore shows
        // up in the comparison.
        for (auto& pixel : fixture.pixels)
            pixel = static_cast<std::uint8_t>(random_() % 256);
        // Names may hold folders, such as in/a.bmp. As a side effect, a depth image placed in out/
        // makes the output folder exist before the batch runs.
        fs::create_directories(fs::path(folder_.File(name)).parent_path());
        return folder_.Write(name, fixture.Build());
    }
    // Nine bytes of text: the file exists and can be read, but it fails as a picture, unlike a
    // path where there is no file. No folder is made here, so a test that wants one in in/ first
    // writes a depth image there.
    std::string Broken(const std::string& name) { return folder_.Write(name, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm'}); }

    // Two jobs by default, so frames may be built side by side unless a test sets another number.
    BatchSettings Settings(std::vector<std::string> sources, const std::string& output)
    {
        BatchSettings settings;
        settings.sources = std::move(sources);
        settings.output = output;
        settings.jobs = 2;
        settings.pattern = Dots;
        return settings;
    }

    TempDir folder_;
    // A fixed seed makes a failing comparison come back the same on the next run.
    std::mt19937 random_{11};
};

// Name and reason have to stand in the same message, so a reason given for another file does not
// count. The default empty reason is found at the start of any string, which leaves the name as
// the whole test.
bool Mentions(const std::vector<std::string>& messages, const std::string& name, const std::string& reason = "")
{
    for (const std::string& message : messages)
        if (message.find(name) != std::string::npos && message.find(reason) != std::string::npos)
            return true;
    return false;
}

TEST(BatchPaths, GifOrFolderAndFrameNames)
{
    EXPECT_TRUE(IsGifPath("out.gif"));
    EXPECT_TRUE(IsGifPath("dir/Movie.GIF"));
    // The ending needs its dot, so a file called just gif is not one. With a slash at the end the
    // name is that of a folder, whatever stands before the slash.
    EXPECT_FALSE(IsGifPath("gif"));
    EXPECT_FALSE(IsGifPath("frames.gif/"));
    EXPECT_FALSE(IsGifPath("frames"));
    // The folder of the source is dropped and just its last extension is replaced: frame.02.bmp
    // becomes frame.02.png and keeps the .02. A slash at the end of the output folder is not
    // doubled.
    EXPECT_EQ(FrameOutputPath("out", "depths/frame01.png", FileFormat::Bitmap), "out/frame01.bmp");
    EXPECT_EQ(FrameOutputPath("out/", "frame.02.bmp", FileFormat::Png), "out/frame.02.png");
    EXPECT_EQ(FrameOutputPath("out", "noextension", FileFormat::Bitmap), "out/noextension.bmp");
}

// The tool and batches tell an output's kind by its name in one way.
TEST(BatchPaths, FormatOfName)
{
    EXPECT_EQ(FormatOfName("out.png"), FileFormat::Png);
    EXPECT_EQ(FormatOfName("dir/OUT.PnG"), FileFormat::Png);
    // The end of the name decides, not an extension further in. Whatever does not end in .png
    // counts as a bitmap, down to the empty name.
    EXPECT_EQ(FormatOfName("out.png.bmp"), FileFormat::Bitmap);
    EXPECT_EQ(FormatOfName("png"), FileFormat::Bitmap);
    EXPECT_EQ(FormatOfName("frames.png/"), FileFormat::Bitmap);
    EXPECT_EQ(FormatOfName(""), FileFormat::Bitmap);
    // The extension asked for may hold several dots and is compared without regard to case. It has
    // to reach the end of the name, so .tar.g does not match a.tar.gz.
    EXPECT_TRUE(HasExtension("a.tar.GZ", ".tar.gz"));
    EXPECT_FALSE(HasExtension("a.tar.gz", ".tar.g"));
}

TEST_F(BatchTest, EveryFrameEqualsItsSingleRunAndFailuresLeaveNoFile)
{
    // The sizes vary, down to a single row, so something kept over from a frame of another size
    // would change the bytes.
    const std::vector<std::string> good = {Depth("in/a.bmp", 40, 9), Depth("in/b.bmp", 31, 12), Depth("in/c.bmp", 40, 1),
                                           Depth("in/d.bmp", 57, 20), Depth("in/e.bmp", 40, 9)};
    const std::string broken = Broken("in/broken.bmp");
    const std::string missing = folder_.File("in/missing.bmp");
    std::vector<std::string> sources = good;
    // The order becomes a, b, broken, c, d, e, missing. One failure has good frames on both sides
    // and the other comes last, so the batch has to carry on after the first.
    sources.insert(sources.begin() + 2, broken);
    sources.push_back(missing);
    // Neither out nor nested exists yet, so the batch has to make both. The second pass then finds
    // the files of the first and has to replace them, since guides change the bytes.
    const std::string out = folder_.File("out/nested");
    for (const bool guides : {false, true}) {
        SCOPED_TRACE(guides ? "with guides" : "without guides");
        BatchSettings settings = Settings(sources, out);
        settings.options.guides = guides;
        RecordingBatch observer;
        const BatchResult result = RunBatch(settings, observer);
        EXPECT_EQ(result.built, 5u);
        EXPECT_EQ(result.failed, 2u);
        for (const std::string& source : good)
            EXPECT_EQ(ReadBytes(FrameOutputPath(out, source, FileFormat::Bitmap)), SingleBitmap(source, guides)) << source;
        EXPECT_FALSE(fs::exists(out + "/broken.bmp"));
        EXPECT_FALSE(fs::exists(out + "/missing.bmp"));
        // One message for each failed frame, and none for the five good ones.
        EXPECT_EQ(observer.failures.size(), 2u);
        EXPECT_TRUE(Mentions(observer.failures, broken, "not a picture"));
        EXPECT_TRUE(Mentions(observer.failures, missing));
        EXPECT_EQ(observer.starts, 1);
        // 51 rows in both passes: the rows of the depth images count, the guide strip does not,
        // and the two files that cannot be opened add nothing.
        EXPECT_EQ(observer.rows, 9u + 12 + 1 + 20 + 9);
        EXPECT_EQ(observer.advanced, observer.rows);
    }
}

TEST_F(BatchTest, AFrameFailingWhileBuiltStopsOnlyItself)
{
    const std::vector<std::string> sources = {Depth("a.bmp", 30, 5), Depth("b.bmp", 30, 6), Depth("c.bmp", 30, 7)};
    BatchSettings settings = Settings(sources, folder_.File("out"));
    // The frame number is the place in the list of sources, so number 1 is b.bmp. Its depth image
    // opens well and the error comes later, from making the pattern.
    settings.pattern = [](std::size_t frame, const ImageInfo& depth) {
        if (frame == 1)
            throw Error("the pattern cannot be made");
        return Dots(frame, depth);
    };
    // One job, fewer jobs than frames, and one for each of the three frames.
    for (const unsigned jobs : {1u, 2u, 3u}) {
        SCOPED_TRACE(jobs);
        settings.jobs = jobs;
        // The files of the pass before would otherwise satisfy the checks for a.bmp and c.bmp even
        // if this pass wrote nothing.
        fs::remove_all(settings.output);
        RecordingBatch observer;
        const BatchResult result = RunBatch(settings, observer);
        EXPECT_EQ(result.built, 2u);
        EXPECT_EQ(result.failed, 1u);
        // The whole message is compared: the path of the source, a colon, then the text of the
        // error.
        EXPECT_EQ(observer.failures, (std::vector<std::string>{sources[1] + ": the pattern cannot be made"}));
        EXPECT_TRUE(fs::exists(settings.output + "/a.bmp"));
        EXPECT_FALSE(fs::exists(settings.output + "/b.bmp"));
        EXPECT_TRUE(fs::exists(settings.output + "/c.bmp"));
        // The bar still ends full.
        EXPECT_EQ(observer.advanced, 18u);
    }
}

TEST_F(BatchTest, FramesThatWouldOverwriteAFileAreRefused)
{
    // Both x files would be saved as out/x.bmp. The first in the list keeps the name and the
    // second is refused.
    const std::string first = Depth("one/x.bmp", 30, 4);
    const std::string second = Depth("two/x.png", 30, 4);
    // This depth image lies in the output folder under the very name its frame would be saved by,
    // so saving the frame would replace its own source.
    const std::string own = Depth("out/y.bmp", 30, 4);
    const Bytes ownBytes = ReadBytes(own);
    // Frames whose files would land on another frame's depth image, coming
    // before it, or on the pattern.
    const std::string overOther = Depth("three/z.png", 30, 4);
    const std::string other = Depth("out/z.bmp", 30, 4);
    const Bytes otherBytes = ReadBytes(other);
    const std::string overPattern = Depth("four/pattern.png", 30, 4);
    const std::string pattern = Depth("out/pattern.bmp", 16, 16);
    const Bytes patternBytes = ReadBytes(pattern);
    BatchSettings settings = Settings({first, second, own, overOther, other, overPattern}, folder_.File("out"));
    // The frames still take their dots from the pattern function, as the comparison with
    // SingleBitmap shows. Here the path just names a file that no frame may replace.
    settings.background = pattern;
    RecordingBatch observer;
    const BatchResult result = RunBatch(settings, observer);
    // One of the six is built: one/x.bmp. The other five each run into a name that is taken or a
    // file that must stay.
    EXPECT_EQ(result.built, 1u);
    EXPECT_EQ(result.failed, 5u);
    EXPECT_TRUE(Mentions(observer.failures, second, "as that of " + first));
    EXPECT_TRUE(Mentions(observer.failures, own, "written over it"));
    EXPECT_TRUE(Mentions(observer.failures, overOther, "written over the depth image " + other));
    EXPECT_TRUE(Mentions(observer.failures, other, "written over it"));
    EXPECT_TRUE(Mentions(observer.failures, overPattern, "written over the pattern " + pattern));
    // The refused second frame must not have touched the file of the first.
    EXPECT_EQ(ReadBytes(folder_.File("out/x.bmp")), SingleBitmap(first, false));
    EXPECT_EQ(ReadBytes(own), ownBytes);
    EXPECT_EQ(ReadBytes(other), otherBytes);
    EXPECT_EQ(ReadBytes(pattern), patternBytes);
}

TEST_F(BatchTest, OutputThatIsNoFolderStopsTheBatch)
{
    // A plain file whose name does not end in .gif, so the batch takes it for an output folder
    // that cannot be made.
    const std::string file = folder_.Write("file", Bytes{1});
    RecordingBatch observer;
    // A bad output concerns all frames, so it is thrown to the caller instead of being reported
    // frame by frame, and it comes before the observer hears of a start.
    EXPECT_THROW(RunBatch(Settings({Depth("a.bmp", 30, 2)}, file), observer), Error);
    EXPECT_EQ(observer.starts, 0);
}

TEST_F(BatchTest, GifHoldsTheFramesBuiltInFrameOrder)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(Depth("f" + std::to_string(i) + ".bmp", 40, 16));
    const std::string broken = Broken("broken.bmp");
    // A single pixel wider than the others, which is enough to be refused, as the frames of the
    // GIF must share one size.
    const std::string wider = Depth("wider.bmp", 41, 16);
    std::vector<std::string> all = sources;
    // The order becomes f0, broken, f1, f2, wider, f3, f4, f5, so both failures fall between good
    // frames and must leave no gap or empty frame in the GIF.
    all.insert(all.begin() + 1, broken);
    all.insert(all.begin() + 4, wider);
    BatchSettings settings = Settings(all, folder_.File("movie.gif"));
    settings.framesPerSecond = 25;
    settings.options.guides = true;
    RecordingBatch observer;
    const BatchResult result = RunBatch(settings, observer);
    EXPECT_EQ(result.built, 6u);
    EXPECT_EQ(result.failed, 2u);
    EXPECT_TRUE(Mentions(observer.failures, broken));
    // The sizes named are those of the results: 41 + 24 is 65, 40 + 24 is 64, and 16 rows with the
    // guide strip are 32.
    EXPECT_TRUE(Mentions(observer.failures, wider, "a frame of 65 x 32, unlike the first one (64 x 32)"))
        << ::testing::PrintToString(observer.failures);

    const DecodedGif gif = DecodeGif(ReadBytes(settings.output));
    EXPECT_EQ(gif.width, 40 + 24);
    EXPECT_EQ(gif.height, 16 + 16);  // the guide strip on top
    // Stops the test on a wrong count, because the loop below indexes the decoded frames by the
    // number of sources.
    ASSERT_EQ(gif.frames.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(gif.frames[i], SingleIndices(sources[i], true)) << sources[i];
    // GIF delays are in hundredths of a second, so 25 frames per second give 100 / 25 = 4 for each
    // of the six frames.
    EXPECT_EQ(gif.delays, std::vector<int>(6, 4));
    EXPECT_EQ(gif.loops, 0);
    const Palette palette = RandomDotPalette(4);
    ASSERT_EQ(gif.colours.size(), 256u);
    // The palette holds four bytes per colour with blue first, while a GIF stores red, green,
    // blue. Hence the bytes at offsets 2, 1 and 0 of each entry, in that order.
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_EQ(gif.colours[i], (std::array<std::uint8_t, 3>{palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]}));
}

// Frames are coded on the jobs that build them and finish in any order; the
// file is the same on one, two and four jobs, and the same as the frames of
// single runs put into one GIF in turn.
TEST_F(BatchTest, GifBytesAreTheSameOnOneTwoAndFourJobs)
{
    std::vector<std::string> sources;
    std::vector<std::string> all;
    // Gives 42 entries: broken.bmp comes after f5 at place 6, and wider.bmp after f20 at place 22.
    // The list of good sources leaves both out.
    for (int i = 0; i < 40; ++i) {
        sources.push_back(Depth("f" + std::to_string(i) + ".bmp", 60, 24));
        all.push_back(sources.back());
        if (i == 5)
            all.push_back(Broken("broken.bmp"));
        if (i == 20)
            all.push_back(Depth("wider.bmp", 61, 24));
    }
    // The file to match, made without RunBatch: each frame is built by a single run and added in
    // order.
    MemorySink expected;
    {
        const auto first = Open(sources[0]);
        // The batches below leave framesPerSecond at its default, so the bytes agree only while
        // that default gives the same frame delay as 12.
        AnimatedGifWriter gif(expected, DescribeResult(first->info(), *Dots(0, first->info()), {}), 12);
        for (const std::string& source : sources)
            gif.AddFrame(SingleIndices(source, false).data(), 60 + kPatternWidth);
        gif.Finish();
    }
    for (const unsigned jobs : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        // Each number of jobs writes a file of its own, so no pass can be satisfied by the output
        // of another.
        BatchSettings settings = Settings(all, folder_.File("movie" + std::to_string(jobs) + ".gif"));
        settings.jobs = jobs;
        // Some frames take longer, so that later ones finish first and wait.
        settings.pattern = [](std::size_t frame, const ImageInfo& depth) {
            // Holds up the frames at places 2, 11, 20, 29 and 38 of the full list. None of these
            // is the broken or the wider one, so it is good frames that the others have to wait
            // for.
            if (frame % 9 == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return Dots(frame, depth);
        };
        RecordingBatch observer;
        const BatchResult result = RunBatch(settings, observer);
        EXPECT_EQ(result.built, sources.size());
        EXPECT_EQ(result.failed, 2u);
        EXPECT_EQ(observer.failures.size(), 2u);
        EXPECT_EQ(observer.advanced, observer.rows) << "the bar ends full";
        // 40 good frames and the wider one have 24 rows each, 984 in all. The broken file has no
        // height to add, while the refused wider one still counts.
        EXPECT_EQ(observer.rows, 41u * 24);
        const Bytes bytes = ReadBytes(settings.output);
        EXPECT_EQ(bytes, expected.bytes());
        // The expected bytes come from the same GIF writer, so equality alone would not show a
        // mistake made in both. Decoding checks the pictures themselves.
        const DecodedGif gif = DecodeGif(bytes);
        ASSERT_EQ(gif.frames.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_EQ(gif.frames[i], SingleIndices(sources[i], false)) << sources[i];
    }
}

// The GIF is written as the frames come, so its file is checked before any
// frame is built; a file that cannot be written stops the batch.
TEST_F(BatchTest, GifThatCannotBeWrittenStopsTheBatchBeforeAnyFrame)
{
    RecordingBatch observer;
    // The folder missing is not there. For frames saved one by one the batch makes the output
    // folder, but for a GIF it does not, as the last check of this test confirms.
    const BatchSettings settings = Settings({Depth("a.bmp", 30, 2)}, folder_.File("missing/movie.gif"));
    const std::string message = testing::MessageOf([&] { RunBatch(settings, observer); });
    EXPECT_NE(message.find(settings.output), std::string::npos) << message;
    EXPECT_EQ(observer.starts, 0);
    EXPECT_FALSE(fs::exists(folder_.File("missing")));
}

TEST_F(BatchTest, GifOfNoFrameIsNotWritten)
{
    // With both frames broken there is no first frame to set the size of the GIF. The output path
    // is checked before the frames are built, yet no file may be left at it.
    BatchSettings settings = Settings({Broken("a.bmp"), Broken("b.bmp")}, folder_.File("movie.gif"));
    RecordingBatch observer;
    const BatchResult result = RunBatch(settings, observer);
    EXPECT_EQ(result.built, 0u);
    EXPECT_EQ(result.failed, 2u);
    EXPECT_FALSE(fs::exists(settings.output));
}

TEST_F(BatchTest, GifOfATrueColourPatternIsRefused)
{
    BatchSettings settings = Settings({Depth("a.bmp", 30, 3), Depth("b.bmp", 30, 3)}, folder_.File("movie.gif"));
    settings.pattern = [](std::size_t, const ImageInfo& depth) {
        // Indexed patterns carry a palette that the GIF can use; this one has three colour bytes
        // per pixel instead.
        auto pattern = std::make_shared<PatternImage>();
        pattern->name = "photo.png";
        pattern->info.width = 8;
        pattern->info.height = depth.height;
        pattern->info.format = PixelFormat::Rgb24;
        // 8 pixels of 3 bytes for each row, so 72 bytes for 3 rows. The buffer starts with
        // undefined contents, which is why it is filled before use.
        pattern->pixels = ByteBuffer::Uninitialized(8 * 3 * depth.height);
        std::fill_n(pattern->pixels.data(), pattern->pixels.size(), std::uint8_t{7});
        return pattern;
    };
    RecordingBatch observer;
    const BatchResult result = RunBatch(settings, observer);
    // The refusal is met frame by frame and reported for each, rather than thrown out of the batch
    // as a bad output path is.
    EXPECT_EQ(result.built, 0u);
    EXPECT_EQ(result.failed, 2u);
    ASSERT_EQ(observer.failures.size(), 2u);
    EXPECT_TRUE(Mentions(observer.failures, "photo.png", kGifNeedsPalette));
    EXPECT_FALSE(fs::exists(settings.output));
}

}  // namespace
}  // namespace quovist
