/*
 * Builds one stereogram per depth source on several threads and stores each as a file of its own,
 * or all of them as one GIF. RunBatch first hands a batch with video to RunVideoBatch; otherwise
 * PlanFrames opens the sources for their row counts and refuses some outright, and the threads
 * then take frame numbers from a shared counter. A failing frame is reported and counted while the
 * rest go on. For a GIF the pictures pass through GifAssembler, which restores frame order, and
 * the file is written only after the threads have ended.
 */
#include "front/batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "error.h"
#include "front/video_batch.h"
#include "io/input_file.h"
#include "io/output_file.h"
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

// Takes the frames as they are finished, in any order, and puts them into
// the GIF in frame order.
class GifAssembler {
public:
    // Holds the list by reference, so it must outlive the assembler and keep its length: both
    // vectors are sized from it once.
    GifAssembler(const std::vector<Frame>& frames, unsigned framesPerSecond, SharedObserver& observer)
        : frames_(frames), framesPerSecond_(framesPerSecond), observer_(observer), ready_(frames.size()),
          settled_(frames.size(), false)
    {
    }

    // `picture` is null for a frame that failed.
    void Settle(std::size_t frame, std::unique_ptr<CollectingWriter> picture)
    {
        const std::lock_guard lock(mutex_);
        ready_[frame] = std::move(picture);
        settled_[frame] = true;
        // If frame 2 settles first, nothing happens until 0 and 1 have settled; the call that
        // closes the gap then adds all three. Every frame must therefore be settled, failed ones
        // included, or the later pictures would wait here for good.
        while (next_ < frames_.size() && settled_[next_]) {
            if (ready_[next_])
                Add(frames_[next_].source, *ready_[next_]);
            ready_[next_].reset();
            ++next_;
        }
    }

    // Read without the lock, so it is for use once the building threads have ended; the same holds
    // for refused() and Write.
    std::size_t added() const { return added_; }
    std::size_t refused() const { return refused_; }

    // Ends the GIF and writes it to `path`, if it has any frame.
    void Write(const std::string& path)
    {
        if (!gif_)
            return;
        gif_->Finish();
        const std::span<const std::uint8_t> parts[] = {sink_.bytes()};
        WriteFileReplacing(path, parts);
    }

private:
    void Add(const std::string& source, const CollectingWriter& picture)
    {
        const ResultInfo& result = picture.result();
        try {
            if (!gif_) {
                gif_ = std::make_unique<AnimatedGifWriter>(sink_, result, framesPerSecond_);
                // Reached only when the writer could be made. If making it throws, gif_ stays
                // empty and the next good frame sets the size instead.
                first_ = result;
            } else if (result.width != first_.width || result.height != first_.height) {
                throw Error(source + ": a frame of " + std::to_string(result.width) + " x " +
                            std::to_string(result.height) + ", unlike the first one (" + std::to_string(first_.width) +
                            " x " + std::to_string(first_.height) + "); the frames of a GIF are all one size");
            }
            gif_->AddFrame(picture.pixels(), static_cast<std::ptrdiff_t>(picture.rowBytes()));
            ++added_;
        } catch (const std::exception& failure) {
            ++refused_;
            observer_.Failed(FrameMessage(source, failure));
        }
    }

    const std::vector<Frame>& frames_;
    unsigned framesPerSecond_;
    SharedObserver& observer_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CollectingWriter>> ready_;
    std::vector<bool> settled_;
    std::size_t next_ = 0;
    std::size_t added_ = 0;
    std::size_t refused_ = 0;
    // Declared before gif_, which writes into it, so that it is destroyed later.
    MemorySink sink_;
    std::unique_ptr<AnimatedGifWriter> gif_;
    ResultInfo first_;
};

// Opens every frame's header for its row count, and refuses at once the
// frames that cannot be built or would write over another's file.
std::vector<Frame> PlanFrames(const BatchSettings& settings, bool gif, SharedObserver& observer)
{
    std::vector<Frame> frames;
    std::map<std::string, std::string> outputs;  // output path -> the source it is for
    for (const std::string& source : settings.sources) {
        Frame frame{source, gif ? "" : FrameOutputPath(settings.output, source, settings.format)};
        try {
            if (!gif) {
                std::error_code ignored;
                // For an output that does not exist yet this is false, and the error code is
                // dropped; links and differing spellings of one file are still found equal.
                if (fs::equivalent(source, frame.output, ignored))
                    throw Error(source + ": its stereogram would be written over it (" + frame.output + ")");
                // The first source keeps a name and later ones are refused: a/x.png and b/x.jpg
                // both lead to x.bmp in the folder.
                const auto [taken, fresh] = outputs.emplace(fs::path(frame.output).lexically_normal().string(), source);
                if (!fresh)
                    throw Error(source + ": its stereogram would be written to " + frame.output + ", as that of " +
                                taken->second + " is");
            }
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
    if (!gif) {
        std::error_code error;
        fs::create_directories(settings.output, error);
        if (error || !fs::is_directory(settings.output))
            throw Error(settings.output + ": cannot make the folder" + (error ? ": " + error.message() : ""));
    }
    SharedObserver shared(observer);
    // Planning can already report failures, so an observer hears FrameFailed before Start when a
    // source is refused.
    const std::vector<Frame> frames = PlanFrames(settings, gif, shared);
    std::uint64_t rows = 0;
    for (const Frame& frame : frames)
        rows += frame.rows;
    shared.Start(rows);

    GifAssembler assembler(frames, settings.framesPerSecond, shared);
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
                assembler.Settle(index, nullptr);
            return;
        }
        FrameProgress progress(shared, frame.rows);
        try {
            const std::unique_ptr<ImageReader> depth = OpenDepth(frame.source, settings.view);
            // Called from the building threads, several at a time, so the maker has to bear
            // concurrent calls.
            const std::shared_ptr<const PatternImage> pattern = settings.pattern(index, depth->info());
            if (gif) {
                if (pattern->info.format != PixelFormat::Indexed8)
                    throw Error(pattern->name + ": " + kGifNeedsPalette);
                auto picture = std::make_unique<CollectingWriter>(DescribeResult(depth->info(), *pattern, options));
                RunStereogram(*depth, *pattern, options, *picture, progress);
                assembler.Settle(index, std::move(picture));
                return;
            }
            // Filled in memory first, so a frame that fails while it is built never touches its
            // output path.
            MemorySink sink;
            const auto writer = MakeWriter(settings.format, sink, DescribeResult(depth->info(), *pattern, options));
            RunStereogram(*depth, *pattern, options, *writer, progress);
            const std::span<const std::uint8_t> parts[] = {sink.bytes()};
            WriteFileReplacing(frame.output, parts);
            ++built;
        } catch (const std::exception& failure) {
            ++failed;
            progress.SkipRest();
            shared.Failed(FrameMessage(frame.source, failure));
            if (gif)
                assembler.Settle(index, nullptr);
        }
    };
    const auto work = [&] {
        // The counter is raised atomically, so each index goes to one thread, and a thread that is
        // done early just takes the next.
        for (std::size_t index = nextFrame++; index < frames.size(); index = nextFrame++)
            buildFrame(index);
    };

    unsigned jobs = settings.jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : settings.jobs;
    // With 8 cores and 3 frames this gives 3 jobs: two helpers and the calling thread. No frames
    // at all still gives 1, so the calling thread runs and finds nothing to do.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(frames.size(), 1)));
    {
        // Leaving this block joins the helpers, so the counts and the assembler are final below.
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < jobs; ++i)
            helpers.emplace_back(work);
        work();
    }

    if (!gif)
        return {built, failed, frames.size(), {}};
    assembler.Write(settings.output);
    // Pictures built but turned away by the assembler never entered `failed`, so both counts are
    // added up.
    return {assembler.added(), failed + assembler.refused(), frames.size(), {}};
}

}  // namespace quovist
