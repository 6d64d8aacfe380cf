#include "front/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "error.h"
#include "front/video_batch.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/block_pipeline.h"
#include "video/video_writer.h"

namespace quovist {

namespace {

namespace fs = std::filesystem;

std::unique_ptr<ImageReader> OpenDepth(const std::string& path, const ModelView& view)
{
    return OpenDepthSource(OpenInputFile(path), view);
}

// A failure as the user reads it, naming the frame's file if it does not yet.
std::string FrameMessage(const std::string& source, const std::exception& failure)
{
    const auto* error = dynamic_cast<const Error*>(&failure);
    std::string message = error ? error->detailed() : failure.what();
    if (message.find(source) != std::string::npos)
        return message;
    return source + ": " + message;
}

// Passes the observer's calls on one at a time.
class SharedObserver {
public:
    explicit SharedObserver(BatchObserver& target) : target_(target) {}
    void Start(std::uint64_t rows)
    {
        const std::lock_guard lock(mutex_);
        target_.Start(rows);
    }
    void Advance(std::uint32_t rows)
    {
        const std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i < rows; ++i)
            target_.Advance();
    }
    void Failed(const std::string& message)
    {
        const std::lock_guard lock(mutex_);
        target_.FrameFailed(message);
    }

private:
    // Settle reports failures while it holds the assembler's own lock, so where both are held this
    // one is the inner. Nothing called under it may go back into the assembler, or two threads
    // could wait for each other.
    std::mutex mutex_;
    BatchObserver& target_;
};

// The rows of one frame, counted so that a frame that fails still moves the
// bar to where it would have been.
class FrameProgress final : public RunProgress {
public:
    FrameProgress(SharedObserver& shared, std::uint32_t rows) : shared_(shared), rows_(rows) {}
    void SetProgressMaximum(std::uint32_t) override {}
    void AdvanceProgress() override
    {
        ++done_;
        shared_.Advance(1);
    }
    // A frame planned with 600 rows that fails after 200 adds the other 400, so the total given to
    // Start is still reached. The test keeps the unsigned difference from wrapping should more
    // rows be counted than planned.
    void SkipRest() { shared_.Advance(rows_ > done_ ? rows_ - done_ : 0); }

private:
    SharedObserver& shared_;
    std::uint32_t rows_;
    std::uint32_t done_ = 0;
};

struct Frame {
    std::string source;
    std::string output;  // empty for a GIF frame
    std::uint32_t rows = 0;
    bool refused = false;  // already reported before building
};

// A frame ready to go into the GIF: its picture's facts and its part of
// the file.
struct EncodedFrame {
    ResultInfo result;
    std::vector<std::uint8_t> bytes;
};

// Puts the frames into the GIF in frame order, as they come in any order,
// and writes the file as it goes: the thread that finishes the next frame to
// go in writes it and the finished ones after it while the others build on.
// A frame may start only within `window` frames of the next to go in, so
// memory follows the jobs, not the length of the animation. A failure of the
// file stops the batch.
class GifAssembler {
public:
    GifAssembler(const std::vector<Frame>& frames, OutputFile& file, unsigned framesPerSecond,
                 SharedObserver& observer, std::size_t window)
        : frames_(frames), file_(file), framesPerSecond_(framesPerSecond), observer_(observer), window_(window)
    {
    }

    // Waits until frame `index` may start; false once the batch stops.
    bool WaitForRoom(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return failure_ || index < next_ + window_; });
        return !failure_;
    }

    // Takes frame `index`: nothing for a frame that failed.
    void Settle(std::size_t index, std::optional<EncodedFrame> frame)
    {
        std::unique_lock lock(mutex_);
        ready_.emplace(index, std::move(frame));
        if (writing_)
            return;  // the thread writing takes it in turn
        writing_ = true;
        while (!failure_ && ready_.contains(next_)) {
            std::optional<EncodedFrame> next = std::move(ready_.extract(next_).mapped());
            lock.unlock();
            if (next)
                Add(frames_[next_].source, *next);
            next.reset();
            lock.lock();
            ++next_;
            room_.notify_all();
        }
        writing_ = false;
    }

    // Read without the lock, so it is for use once the building threads have ended; the same holds
    // for refused() and Write.
    std::size_t added() const { return added_; }
    std::size_t refused() const { return refused_; }

    // Ends the GIF and puts the file in place, if it has any frame; throws
    // what stopped the batch.
    void Finish()
    {
        if (failure_)
            std::rethrow_exception(failure_);
        if (!gif_)
            return;
        gif_->Finish();
        file_.Commit();
    }

private:
    // Runs on one thread at a time, in frame order.
    void Add(const std::string& source, const EncodedFrame& frame)
    {
        const ResultInfo& result = frame.result;
        if (gif_ && (result.width != first_.width || result.height != first_.height)) {
            ++refused_;
            observer_.Failed(source + ": a frame of " + std::to_string(result.width) + " x " +
                             std::to_string(result.height) + ", unlike the first one (" +
                             std::to_string(first_.width) + " x " + std::to_string(first_.height) +
                             "); the frames of a GIF are all one size");
            return;
        }
        try {
            if (!gif_) {
                gif_ = std::make_unique<AnimatedGifWriter>(file_, result, framesPerSecond_);
                first_ = result;
            }
            gif_->AddEncodedFrame(frame.bytes);
            ++added_;
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            room_.notify_all();
        }
    }

    const std::vector<Frame>& frames_;
    OutputFile& file_;
    unsigned framesPerSecond_;
    SharedObserver& observer_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::map<std::size_t, std::optional<EncodedFrame>> ready_;
    std::size_t next_ = 0;
    bool writing_ = false;
    std::exception_ptr failure_;
    // Only the writing thread touches these.
    std::size_t added_ = 0;
    std::size_t refused_ = 0;
    std::unique_ptr<AnimatedGifWriter> gif_;
    ResultInfo first_;
};

// Opens every frame's header for its row count, and refuses at once the
// frames that cannot be built or would write over another's file or over
// any file the batch reads: its depth images and its pattern.
std::vector<Frame> PlanFrames(const BatchSettings& settings, bool gif, SharedObserver& observer)
{
    std::vector<Frame> frames;
    FrameFiles files(settings);
    for (const std::string& source : settings.sources) {
        Frame frame{source, gif ? "" : FrameOutputPath(settings.output, source, settings.format)};
        try {
            if (!gif)
                files.Claim(source, source, frame.output);
            frame.rows = OpenDepth(source, settings.view)->info().height;
        } catch (const std::exception& failure) {
            frame.refused = true;
            observer.Failed(FrameMessage(source, failure));
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace

bool IsGifPath(std::string_view path)
{
    return HasExtension(path, ".gif");
}

std::string FrameOutputPath(const std::string& folder, const std::string& source, FileFormat format)
{
    // Only the last extension is replaced: scans/a.01.tif gives a.01.bmp in the folder. The
    // source's own folder is dropped.
    fs::path name = fs::path(source).filename();
    name.replace_extension(format == FileFormat::Png ? ".png" : ".bmp");
    return (fs::path(folder) / name).string();
}

FrameFiles::FrameFiles(const BatchSettings& settings)
{
    const auto add = [&](const char* what, const std::string& path) {
        struct stat status {};
        if (path != "-" && !path.empty() && ::stat(path.c_str(), &status) == 0)
            inputs_.emplace(std::pair<std::uint64_t, std::uint64_t>(status.st_dev, status.st_ino), Input{what, path});
    };
    for (const std::string& source : settings.sources)
        add("the depth image", source);
    add("the pattern", settings.background);
    add("the texture video", settings.textureVideo);
}

const FrameFiles::Input* FrameFiles::Holding(const std::string& path) const
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return nullptr;
    const auto found = inputs_.find({status.st_dev, status.st_ino});
    return found == inputs_.end() ? nullptr : &found->second;
}

void FrameFiles::Claim(const std::string& frame, const std::string& source, const std::string& output)
{
    if (const Input* input = Holding(output)) {
        if (Holding(source) == input)
            throw Error(frame + ": its stereogram would be written over it (" + output + ")");
        throw Error(frame + ": its stereogram would be written over " + input->what + " " + input->path +
                    (input->path == output ? "" : " (" + output + ")"));
    }
    const auto [taken, fresh] = taken_.emplace(fs::path(output).lexically_normal().string(), frame);
    if (!fresh)
        throw Error(frame + ": its stereogram would be written to " + output + ", as that of " + taken->second +
                    " is");
}

void RefuseOutputOverInput(const BatchSettings& settings)
{
    const FrameFiles files(settings);
    if (const FrameFiles::Input* input = files.Holding(settings.output))
        throw Error(input->path + ": the stereograms would be written over it (" + settings.output + ")");
}

bool IsVideoBatch(const BatchSettings& settings)
{
    if (VideoContainerOf(settings.output) || !settings.textureVideo.empty())
        return true;
    // A file that is neither a picture, a model nor a video the libraries
    // can open is left to the picture batch, which reports it as a frame
    // that failed.
    return std::any_of(settings.sources.begin(), settings.sources.end(), IsVideoFile);
}

BatchResult RunBatch(const BatchSettings& settings, BatchObserver& observer)
{
    if (IsVideoBatch(settings))
        return RunVideoBatch(settings, observer);
    const bool gif = IsGifPath(settings.output);
    // A GIF that cannot be written stops the batch before any work.
    std::optional<OutputFile> gifFile;
    if (gif) {
        RefuseOutputOverInput(settings);
        gifFile.emplace(settings.output);
    } else {
        std::error_code error;
        fs::create_directories(settings.output, error);
        if (error || !fs::is_directory(settings.output))
            throw Error(settings.output + ": cannot make the folder" + (error ? ": " + error.message() : ""));
    }
    SharedObserver shared(observer);
    const std::vector<Frame> frames = PlanFrames(settings, gif, shared);
    std::uint64_t rows = 0;
    for (const Frame& frame : frames)
        rows += frame.rows;
    shared.Start(rows);

    unsigned jobs = settings.jobs == 0 ? FreeCores(CurrentCores()) : settings.jobs;
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(frames.size(), 1)));

    std::optional<GifAssembler> assembler;
    if (gif)
        assembler.emplace(frames, *gifFile, settings.framesPerSecond, shared, std::size_t{2} * jobs);
    StereogramOptions options = settings.options;
    options.threads = 1;
    std::atomic<std::size_t> nextFrame{0};
    std::atomic<std::size_t> built{0};
    std::atomic<std::size_t> failed{0};

    const auto buildFrame = [&](std::size_t index) {
        const Frame& frame = frames[index];
        if (frame.refused) {
            ++failed;
            if (gif)
                assembler->Settle(index, std::nullopt);
            return;
        }
        FrameProgress progress(shared, frame.rows);
        try {
            const std::unique_ptr<ImageReader> depth = OpenDepth(frame.source, settings.view);
            const std::shared_ptr<const PatternImage> pattern = settings.pattern(index, depth->info());
            if (gif) {
                if (pattern->info.format != PixelFormat::Indexed8)
                    throw Error(pattern->name + ": " + kGifNeedsPalette);
                EncodedFrame encoded;
                {
                    CollectingWriter picture(DescribeResult(depth->info(), *pattern, options));
                    RunStereogram(*depth, *pattern, options, picture, progress);
                    encoded.result = picture.result();
                    encoded.bytes = EncodeGifFrame(picture.result(), settings.framesPerSecond, picture.pixels(),
                                                   static_cast<std::ptrdiff_t>(picture.rowBytes()));
                }
                assembler->Settle(index, std::move(encoded));
                return;
            }
            MemorySink sink;
            // One thread compresses a frame: frames are built side by side.
            const auto writer =
                MakeWriter(settings.format, sink, DescribeResult(depth->info(), *pattern, options), 1);
            RunStereogram(*depth, *pattern, options, *writer, progress);
            const std::span<const std::uint8_t> parts[] = {sink.bytes()};
            WriteFileReplacing(frame.output, parts);
            ++built;
        } catch (const std::exception& failure) {
            ++failed;
            progress.SkipRest();
            shared.Failed(FrameMessage(frame.source, failure));
            if (gif)
                assembler->Settle(index, std::nullopt);
        }
    };
    const auto work = [&] {
        for (std::size_t index = nextFrame++; index < frames.size(); index = nextFrame++) {
            if (gif && !assembler->WaitForRoom(index))
                return;
            buildFrame(index);
        }
    };

    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < jobs; ++i)
            helpers.emplace_back(work);
        work();
    }

    if (!gif)
        return {built, failed, frames.size(), {}};
    assembler->Finish();
    return {assembler->added(), failed + assembler->refused(), frames.size(), {}};
}

}  // namespace quovist
