#include "front/video_batch.h"


#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "error.h"
#include "formats/image.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "model/model.h"
#include "run/block_pipeline.h"
#include "run/progress.h"
#include "video/frame_clock.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace quovist {

namespace {

namespace fs = std::filesystem;

// The batch counts frames, not rows.
class NoRowProgress final : public RunProgress {
public:
    void SetProgressMaximum(std::uint32_t) override {}
    void AdvanceProgress() override {}
};

// Whether a file could be a video: no picture, no 3-D model, not empty.
bool MayBeVideo(ByteSource& source)
{
    // Not by source.size(): standard input would be read to its end, and
    // endless input never ends.
    std::uint8_t first = 0;
    if (source.ReadAt(0, {&first, 1}) != 1)
        return false;
    const PictureKind kind = PictureKindOf(source);
    // An animated PNG is a picture to a single build (its still image) but
    // a video to a batch (its frames).
    if (kind == PictureKind::Png)
        return IsAnimatedPng(source);
    return kind == PictureKind::None && !RecogniseModel(source);
}

// A SOURCE opened as what it is: a picture or a 3-D model (one frame), or a
// video.
struct OpenedSource {
    std::unique_ptr<ImageReader> picture;
    std::unique_ptr<VideoReader> video;
};

OpenedSource OpenSource(const std::string& path, const ModelView& view, unsigned threads)
{
    std::unique_ptr<ByteSource> source = OpenInputFile(path);
    if (!MayBeVideo(*source))
        return {OpenDepthSource(std::move(source), view), nullptr};
    try {
        return {nullptr, std::make_unique<VideoReader>(std::move(source), threads)};
    } catch (const Error& notVideo) {
        // Models known by their name alone open here; for anything else the
        // video's reason is the one to tell.
        try {
            // Opened afresh, as the first source was moved into the reader that failed.
            return {OpenDepthSource(OpenInputFile(path), view), nullptr};
        } catch (const Error&) {
            throw notVideo;
        }
    }
}

// The name frame `number` (from 1) of `video` goes by: the video's name with
// the number, so that in a folder output it is NAME-000001.bmp and on.
std::string VideoFrameLabel(const std::string& video, std::uint64_t number)
{
    const fs::path path(video);
    char digits[24];
    std::snprintf(digits, sizeof digits, "-%06llu", static_cast<unsigned long long>(number));
    return (path.parent_path() / (path.stem().string() + digits + path.extension().string())).string();
}

// What a frame is built from, read in frame order.
struct FrameInputs {
    std::size_t index = 0;
    std::string label;    // the frame's file in a folder output: its source, and its number in a video
    std::unique_ptr<ImageReader> depth;
    std::shared_ptr<const PatternImage> pattern;
    std::int64_t time = 0;  // when it shows in a video output (FrameClock)
};

// The audio packets met while reading, waiting for the writer, and where
// the sound goes, known once its video's first frame is read.
class AudioQueue {
public:
    ~AudioQueue()
    {
        for (AVPacket* packet : packets_)
            FreePacket(packet);
    }
    void Push(AVPacket* packet)
    {
        const std::lock_guard lock(mutex_);
        packets_.push_back(packet);
    }
    void Begin(const SoundStart& start)
    {
        const std::lock_guard lock(mutex_);
        start_ = start;
    }
    // Gives every waiting packet to `take`, with where the sound starts;
    // none until that is known.
    template <typename Take>
    void Drain(Take take)
    {
        std::deque<AVPacket*> packets;
        SoundStart start;
        {
            const std::lock_guard lock(mutex_);
            if (!start_)
                return;
            packets.swap(packets_);
            start = *start_;
        }
        while (!packets.empty()) {
            AVPacket* packet = packets.front();
            packets.pop_front();
            take(packet, start);
        }
    }

private:
    std::mutex mutex_;
    std::deque<AVPacket*> packets_;
    std::optional<SoundStart> start_;
};

// The texture video, frame after frame, from its start again at its end.
class TextureLoop {
public:
    TextureLoop(std::string path, unsigned threads) : path_(std::move(path)), threads_(threads) { Open(); }

    std::shared_ptr<const PatternImage> Next()
    {
        std::unique_ptr<ImageReader> frame = reader_->Next();
        if (!frame) {
            // A texture of 3 frames gives 0, 1, 2, 0, 1 and so on. Asking once more after
            // reopening, and failing then, keeps a video without frames from looping for ever.
            Open();
            frame = reader_->Next();
            if (!frame)
                throw Error(path_ + ": no frame could be decoded from it");
        }
        return std::make_shared<const PatternImage>(LoadPattern(*frame));
    }

private:
    void Open() { reader_ = std::make_unique<VideoReader>(OpenInputFile(path_), threads_, VideoFrames::Pattern); }

    std::string path_;
    unsigned threads_;
    std::unique_ptr<VideoReader> reader_;
};

// The depth frames of every source in turn, each with its pattern.
class FrameSource {
public:
    // `firstVideo`: the first source that is a video, whose sound, if any,
    // goes into the output.
    FrameSource(const BatchSettings& settings, unsigned threads, AudioQueue& audio,
                std::optional<std::size_t> firstVideo, FrameClock clock)
        : settings_(settings), threads_(threads), audio_(audio), clock_(clock)
    {
        if (!settings.textureVideo.empty())
            texture_.emplace(settings.textureVideo, threads);
        // The first video is opened at once, however many pictures come
        // before it: the writer, opened with the first frame, takes the
        // sound's description from it.
        if (!firstVideo)
            return;
        OpenedSource first = OpenSource(settings.sources[*firstVideo], settings.view, threads_);
        if (!first.video)
            return;
        if (first.video->audioStream()) {
            first.video->OnAudio([this](AVPacket* packet) { audio_.Push(packet); });
            soundSource_ = first.video.get();
        }
        if (*firstVideo == 0) {
            video_ = std::move(first.video);
            nextSource_ = 1;
        } else {
            waiting_ = std::move(first.video);
            waitingIndex_ = *firstVideo;
        }
    }

    // The sound of the first video, while the video is still open.
    const AVStream* FirstAudio() const { return soundSource_ ? soundSource_->audioStream() : nullptr; }

    // The next frame's inputs, or nothing after the last.
    std::optional<FrameInputs> Next()
    {
        for (;;) {
            if (video_) {
                std::unique_ptr<ImageReader> depth = video_->Next();
                if (depth) {
                    const std::optional<std::int64_t> at = video_->frameTime();
                    const std::int64_t time = clock_.VideoFrame(at, video_->timeBase());
                    if (video_.get() == soundSource_ && video_->framesRead() == 1)
                        audio_.Begin({at.value_or(0), video_->timeBase(), time});
                    return Inputs(std::move(depth), VideoFrameLabel(video_->name(), video_->framesRead()), time);
                }
                clock_.EndVideo();
                // The writer is opened with the first built frame and reads
                // the sound's description from this reader's stream, and a
                // short video can be read to its end before then.
                if (video_.get() == soundSource_)
                    finishedSoundSource_ = std::move(video_);
                video_.reset();
                continue;
            }
            if (nextSource_ >= settings_.sources.size())
                return std::nullopt;
            if (waiting_ && nextSource_ == waitingIndex_) {
                ++nextSource_;
                video_ = std::move(waiting_);
                continue;
            }
            const std::string& path = settings_.sources[nextSource_++];
            OpenedSource source = OpenSource(path, settings_.view, threads_);
            if (source.picture)
                return Inputs(std::move(source.picture), path, clock_.Picture());
            video_ = std::move(source.video);
        }
    }

private:
    FrameInputs Inputs(std::unique_ptr<ImageReader> depth, std::string label, std::int64_t time)
    {
        FrameInputs inputs;
        inputs.index = next_++;
        inputs.label = std::move(label);
        inputs.time = time;
        inputs.pattern = texture_ ? texture_->Next() : settings_.pattern(inputs.index, depth->info());
        inputs.depth = std::move(depth);
        return inputs;
    }

    const BatchSettings& settings_;
    unsigned threads_;
    AudioQueue& audio_;
    FrameClock clock_;
    std::optional<TextureLoop> texture_;
    std::unique_ptr<VideoReader> video_;
    const VideoReader* soundSource_ = nullptr;
    std::unique_ptr<VideoReader> finishedSoundSource_;
    std::unique_ptr<VideoReader> waiting_;  // the first video, opened early, until its turn
    std::size_t waitingIndex_ = 0;
    std::size_t nextSource_ = 0;
    std::size_t next_ = 0;
};

struct BuiltFrame {
    std::string label;
    ResultInfo result;
    std::unique_ptr<CollectingWriter> picture;  // gone once the frame is coded
    std::vector<std::uint8_t> coded;            // the frame as the output takes it, if it codes frames apart
    CodedFrame video;                           // the same, for a video
    std::size_t index = 0;                      // in the batch, from 0
    std::int64_t time = 0;                      // in a video output
};

std::string SizeText(const ResultInfo& result)
{
    return std::to_string(result.width) + " x " + std::to_string(result.height);
}

// Takes the finished frames in order, into whatever the batch writes.
class FrameOutput {
public:
    virtual ~FrameOutput() = default;
    // On the thread that built the frame, in any order: work that needs no
    // other frame.
    virtual void Prepare(BuiltFrame&) {}
    virtual void Take(BuiltFrame& frame) = 0;
    virtual void Finish() = 0;
    virtual std::string note() const { return {}; }
};

// Every frame must match the first: one video, one GIF, is one size.
class SameSize {
public:
    void Check(const std::string& output, const BuiltFrame& frame)
    {
        const ResultInfo& result = frame.result;
        if (!first_) {
            first_ = result;
            return;
        }
        if (result.width != first_->width || result.height != first_->height)
            throw Error(frame.label + ": a frame of " + SizeText(result) + ", unlike the first one (" +
                        SizeText(*first_) + "); the frames of " + output + " are all one size");
        if (result.format != first_->format ||
            (result.format == PixelFormat::Indexed8 && result.palette != first_->palette))
            throw Error(frame.label + ": its colours differ from the first frame's; the frames of " + output +
                        " all have one set of colours");
    }

private:
    std::optional<ResultInfo> first_;
};

// The coders of frames coded apart, each kept for the next frames. Each
// holds much memory (CoderBytes), so there are only as many as the budget
// takes, and at least one; a thread finds one free, or waits for one.
class CoderPool {
public:
    CoderPool(unsigned jobs, std::uint64_t budget) : jobs_(jobs), budget_(budget) {}

    // How many coders frames of `frames` get, and so how many threads each
    // codes a frame on (its slices): together as many as the jobs.
    unsigned Coders(const ResultInfo& frames) const
    {
        const std::uint64_t fit = budget_ / std::max<std::uint64_t>(CoderBytes(frames.width, frames.height), 1);
        return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, jobs_));
    }
    unsigned ThreadsEach(const ResultInfo& frames) const { return (jobs_ + Coders(frames) - 1) / Coders(frames); }

    std::unique_ptr<VideoFrameCoder> Take(const std::string& name, const ResultInfo& frames,
                                          const VideoSettings& settings)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (auto coder = free_.begin(); coder != free_.end(); ++coder) {
                if (SameFrames((*coder)->frames(), frames)) {
                    std::unique_ptr<VideoFrameCoder> taken = std::move(*coder);
                    free_.erase(coder);
                    return taken;
                }
            }
            if (!free_.empty() && made_ >= Coders(frames)) {
                // One for other frames (a batch that is about to fail on
                // their size) makes room.
                free_.pop_back();
                --made_;
            }
            if (made_ < Coders(frames)) {
                ++made_;
                lock.unlock();
                try {
                    return std::make_unique<VideoFrameCoder>(name, frames, settings);
                } catch (...) {
                    Drop();
                    throw;
                }
            }
            given_.wait(lock);
        }
    }

    void Give(std::unique_ptr<VideoFrameCoder> coder)
    {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(std::move(coder));
        }
        given_.notify_one();
    }

    // A coder taken and not given back (its coding failed).
    void Drop()
    {
        {
            const std::lock_guard lock(mutex_);
            --made_;
        }
        given_.notify_one();
    }

private:
    static bool SameFrames(const ResultInfo& a, const ResultInfo& b)
    {
        return a.width == b.width && a.height == b.height && a.format == b.format && a.palette == b.palette;
    }

    const unsigned jobs_;
    const std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable given_;
    std::vector<std::unique_ptr<VideoFrameCoder>> free_;
    unsigned made_ = 0;
};

// What the coders of a lossless video may hold together.
constexpr std::uint64_t kCoderBudget = std::uint64_t{512} << 20;

// Frames of a codec that codes each on its own (.mkv) are coded on the
// threads that build them, and the writer only puts them in the file in
// order; H.264 and VP9 take the frames in order in the writer's encoder,
// which has threads of its own.
class VideoOutput final : public FrameOutput {
public:
    VideoOutput(const BatchSettings& settings, VideoContainer container, FrameRate rate, TimeBase timeBase,
                unsigned threads, const AVStream* audio, AudioQueue& queue)
        : file_(settings.output), audio_(queue), coders_(threads, kCoderBudget)
    {
        settings_.container = container;
        settings_.rate = rate;
        settings_.timeBase = timeBase;
        settings_.threads = CodesFramesApart(container) ? 1 : threads;
        settings_.audio = audio;
    }

    void Prepare(BuiltFrame& frame) override
    {
        if (!CodesFramesApart(settings_.container))
            return;
        VideoSettings settings = settings_;
        settings.threads = coders_.ThreadsEach(frame.result);
        std::unique_ptr<VideoFrameCoder> coder = coders_.Take(file_.path(), frame.result, settings);
        try {
            frame.video = coder->Code(frame.picture->pixels(), static_cast<std::ptrdiff_t>(frame.picture->rowBytes()),
                                      static_cast<std::int64_t>(frame.index));
        } catch (...) {
            coder.reset();
            coders_.Drop();
            throw;
        }
        coders_.Give(std::move(coder));
        frame.picture.reset();
    }

    void Take(BuiltFrame& frame) override
    {
        size_.Check(file_.path(), frame);
        if (!writer_)
            writer_ = std::make_unique<VideoWriter>(file_, file_.path(), frame.result, settings_);
        audio_.Drain([this](AVPacket* packet, const SoundStart& start) { writer_->AddAudio(packet, start); });
        if (frame.video)
            writer_->AddCoded(std::move(frame.video), frame.time);
        else
            writer_->AddFrame(frame.picture->pixels(), static_cast<std::ptrdiff_t>(frame.picture->rowBytes()),
                              frame.time);
    }

    void Finish() override
    {
        if (!writer_)
            throw Error(file_.path() + ": no frame to write");
        audio_.Drain([this](AVPacket* packet, const SoundStart& start) { writer_->AddAudio(packet, start); });
        writer_->Finish();
        file_.Commit();
    }

    std::string note() const override
    {
        if (settings_.audio && writer_ && !writer_->audioKept())
            return file_.path() + ": the sound was left out: this kind of file cannot hold it";
        return {};
    }

private:
    OutputFile file_;
    AudioQueue& audio_;
    VideoSettings settings_;
    std::unique_ptr<VideoWriter> writer_;
    CoderPool coders_;
    SameSize size_;
};

// Frames are coded on the threads that build them and written as they come.
class GifOutput final : public FrameOutput {
public:
    GifOutput(const std::string& path, GifRate rate) : file_(path), rate_(rate) {}
    void Prepare(BuiltFrame& frame) override
    {
        frame.coded = EncodeGifFrame(frame.result, rate_, frame.picture->pixels(),
                                     static_cast<std::ptrdiff_t>(frame.picture->rowBytes()));
        frame.picture.reset();
    }
    void Take(BuiltFrame& frame) override
    {
        size_.Check(file_.path(), frame);
        if (!gif_)
            gif_ = std::make_unique<AnimatedGifWriter>(file_, frame.result, rate_);
        gif_->AddEncodedFrame(frame.coded);
    }
    void Finish() override
    {
        if (!gif_)
            throw Error(file_.path() + ": no frame to write");
        gif_->Finish();
        file_.Commit();
    }

private:
    OutputFile file_;
    GifRate rate_;
    std::unique_ptr<AnimatedGifWriter> gif_;  // writes into file_
    SameSize size_;
};

// The frames as pictures in a folder. The batch refuses at its start the
// frames that would write over one another or over an input (see
// RefuseFolderOverwrites); a video with more frames than its header told is
// checked here too, frame by frame, before each is written.
class FolderOutput final : public FrameOutput {
public:
    FolderOutput(std::string folder, FileFormat format, const BatchSettings& settings)
        : folder_(std::move(folder)), format_(format), files_(settings)
    {
    }
    void Take(BuiltFrame& frame) override
    {
        const std::string path = FrameOutputPath(folder_, frame.label, format_);
        files_.Claim(frame.label, frame.label, path);
        MemorySink sink;
        const std::unique_ptr<ImageWriter> writer = MakeWriter(format_, sink, frame.result);
        writer->WriteRows(0, frame.result.height, frame.picture->pixels(),
                          static_cast<std::ptrdiff_t>(frame.picture->rowBytes()));
        writer->Finish();
        const std::span<const std::uint8_t> parts[] = {sink.bytes()};
        WriteFileReplacing(path, parts);
    }
    void Finish() override {}

private:
    std::string folder_;
    FileFormat format_;
    FrameFiles files_;
};

// How many frames the sources hold, as far as their headers tell, and the
// first depth video's rate. A texture video that cannot be read stops the
// batch here, before any work.
struct Survey {
    std::uint64_t frames = 0;
    FrameRate firstRate;
    std::optional<std::size_t> firstVideo;  // the first SOURCE that is a video
    // Each SOURCE's frames as far as its header tells: 1 for a picture, 0
    // for a video that does not tell.
    std::vector<std::uint64_t> sourceFrames;
    std::vector<bool> sourceIsVideo;
    // Each SOURCE's frame times, when asked for: none for a picture.
    struct Times {
        TimeBase base;
        std::optional<std::vector<std::int64_t>> times;  // none when the file does not tell
    };
    std::vector<std::optional<Times>> sourceTimes;
};

// `times`: the frames' times are wanted too, which reads every video
// through once (without decoding it).
Survey SurveySources(const BatchSettings& settings, bool times)
{
    Survey survey;
    for (const std::string& path : settings.sources) {
        std::unique_ptr<ByteSource> source = OpenInputFile(path);
        std::unique_ptr<VideoReader> opened;
        if (MayBeVideo(*source)) {
            try {
                opened = std::make_unique<VideoReader>(std::move(source));
            } catch (const Error&) {
                // Told when its frame is read.
            }
        }
        survey.sourceIsVideo.push_back(opened != nullptr);
        survey.sourceTimes.emplace_back();
        if (!opened) {
            ++survey.frames;
            survey.sourceFrames.push_back(1);
            continue;
        }
        VideoReader& video = *opened;
        survey.frames += video.frameCountHint();
        survey.sourceFrames.push_back(video.frameCountHint());
        if (!survey.firstVideo) {
            survey.firstRate = video.frameRate();
            survey.firstVideo = survey.sourceFrames.size() - 1;
        }
        if (times) {
            Survey::Times scanned{video.timeBase(), std::nullopt};
            try {
                scanned.times = video.ScanFrameTimes();
            } catch (const Error&) {
                // Told, with the frame it stops at, when the frames are read.
            }
            survey.sourceTimes.back() = std::move(scanned);
        }
    }
    if (!settings.textureVideo.empty())
        VideoReader(OpenInputFile(settings.textureVideo));
    return survey;
}

// The unit of a video output's times. One frame at the rate while every
// frame of the depth videos falls on one, as a video of a constant rate
// does: such a batch makes the file it always has. Otherwise the finest the
// container keeps: the milliseconds of Matroska and WebM, which store no
// finer, and 1/90000 s in MP4, the clock of video, which holds the frames
// of the common rates and milliseconds exactly.
TimeBase OutputTimeBase(const Survey& survey, VideoContainer container, FrameRate rate)
{
    const TimeBase frame{rate.denominator, rate.numerator};
    FrameClock trial(frame, rate);
    for (const std::optional<Survey::Times>& source : survey.sourceTimes) {
        if (!source) {
            trial.Picture();
            continue;
        }
        if (source->times)
            for (const std::int64_t time : *source->times)
                trial.VideoFrame(time, source->base);
        trial.EndVideo();
    }
    if (trial.exact())
        return frame;
    return container == VideoContainer::Mp4 ? TimeBase{1, 90000} : TimeBase{1, 1000};
}

// Refuses, before any work, a folder batch whose frames would write over
// one another or over one of its inputs: two videos of one name, a video
// given twice, a video whose numbered frames take a picture's name. A video
// counts as many frames as its header tells, at least one.
void RefuseFolderOverwrites(const BatchSettings& settings, const Survey& survey)
{
    FrameFiles files(settings);
    for (std::size_t i = 0; i < settings.sources.size(); ++i) {
        const std::string& source = settings.sources[i];
        const bool video = survey.sourceIsVideo[i];
        const std::uint64_t frames = std::max<std::uint64_t>(survey.sourceFrames[i], 1);
        for (std::uint64_t number = 1; number <= frames; ++number) {
            const std::string output =
                FrameOutputPath(settings.output, video ? VideoFrameLabel(source, number) : source, settings.format);
            const std::string frame = video ? source + ", frame " + std::to_string(number) : source;
            files.Claim(frame, source, output);
        }
    }
}

// Frames go from the source through the threads that build them to the
// output in order. Reading and writing are each done by one thread at a
// time (whichever is free); at most `window` frames are between them, so
// memory follows the thread count, not the length of the video.
class Pipeline {
public:
    Pipeline(FrameSource& source, FrameOutput& output, const BatchSettings& settings, BatchObserver& observer,
             unsigned jobs)
        : source_(source), output_(output), settings_(settings), observer_(observer), window_(2 * jobs + 1)
    {
        options_ = settings.options;
        options_.threads = 1;
    }

    // `jobs` counts the calling thread too, which works like the helpers. Leaving the block joins
    // them, so failure_ and written_ can then be read without the lock.
    std::size_t Run(unsigned jobs)
    {
        {
            std::vector<std::jthread> helpers;
            for (unsigned i = 1; i < jobs; ++i)
                helpers.emplace_back([this] { Work(); });
            Work();
        }
        if (failure_)
            std::rethrow_exception(failure_);
        output_.Finish();
        return written_;
    }

private:
    void Work()
    {
        std::unique_lock lock(mutex_);
        while (!failure_) {
            if (!writing_ && ready_.contains(written_)) {
                BuiltFrame frame = std::move(ready_[written_]);
                ready_.erase(written_);
                writing_ = true;
                lock.unlock();
                const bool done = Guard([&] { output_.Take(frame); });
                frame.picture.reset();
                if (done)
                    observer_.Advance();
                lock.lock();
                writing_ = false;
                ++written_;
                changed_.notify_all();
                continue;
            }
            if (!reading_ && !sourceDone_ && read_ < written_ + window_) {
                reading_ = true;
                lock.unlock();
                std::optional<FrameInputs> inputs;
                Guard([&] { inputs = source_.Next(); });
                lock.lock();
                reading_ = false;
                if (!inputs) {
                    sourceDone_ = true;
                    changed_.notify_all();
                    continue;
                }
                ++read_;
                changed_.notify_all();
                lock.unlock();
                const std::size_t index = inputs->index;
                BuiltFrame frame{inputs->label, {}, nullptr, {}, {}, index, inputs->time};
                Guard([&] {
                    frame.picture = Build(*inputs);
                    frame.result = frame.picture->result();
                    output_.Prepare(frame);
                });
                inputs.reset();
                lock.lock();
                ready_[index] = std::move(frame);
                changed_.notify_all();
                continue;
            }
            if (sourceDone_ && written_ == read_)
                return;
            changed_.wait(lock);
        }
        changed_.notify_all();
    }

    std::unique_ptr<CollectingWriter> Build(FrameInputs& inputs)
    {
        std::unique_ptr<CollectingWriter> picture;
        NoRowProgress progress;
        picture = std::make_unique<CollectingWriter>(DescribeResult(inputs.depth->info(), *inputs.pattern, options_));
        RunStereogram(*inputs.depth, *inputs.pattern, options_, *picture, progress);
        return picture;
    }

    // Runs `step`; a failure is kept, stops every thread and is thrown by Run.
    template <typename Step>
    bool Guard(Step step)
    {
        try {
            step();
            return true;
        } catch (...) {
            // The mutex is not recursive, so Guard must be called with the lock released. Of
            // several failures the first is kept.
            const std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        return false;
    }

    FrameSource& source_;
    FrameOutput& output_;
    const BatchSettings& settings_;
    BatchObserver& observer_;
    StereogramOptions options_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, BuiltFrame> ready_;
    std::size_t read_ = 0;
    std::size_t written_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool sourceDone_ = false;
    std::exception_ptr failure_;
};

}  // namespace

bool IsVideoFile(const std::string& path)
{
    try {
        std::unique_ptr<ByteSource> source = OpenInputFile(path);
        if (!MayBeVideo(*source))
            return false;
        // Opening is the whole test. A failure, a missing file too, means no, and the file is left
        // for the batch that then takes it to report.
        const VideoReader video(std::move(source));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

BatchResult RunVideoBatch(const BatchSettings& settings, BatchObserver& observer)
{
    const std::optional<VideoContainer> container = VideoContainerOf(settings.output);
    // Frames at the depth videos' own times, unless a rate is asked for.
    const bool timed = container && !settings.framesPerSecondGiven;
    const Survey survey = SurveySources(settings, timed);
    if (!container && !IsGifPath(settings.output))
        RefuseFolderOverwrites(settings, survey);
    else
        RefuseOutputOverInput(settings);
    observer.Start(survey.frames);

    // As for other batches: by default the cores this process may use that
    // other work leaves free.
    unsigned jobs = settings.jobs == 0 ? FreeCores(CurrentCores()) : settings.jobs;
    AudioQueue audio;
    // A frame decodes in a small part of the time it takes to build and
    // code one, so the thread that reads keeps up with a few jobs on its
    // own; decoder threads of their own would only take the cores from the
    // jobs and the encoder, and the reading would wait for them. One for
    // every four jobs.
    FrameRate videoRate{static_cast<int>(settings.framesPerSecond), 1};
    if (!settings.framesPerSecondGiven && survey.firstRate.known())
        videoRate = survey.firstRate;
    // A GIF has one delay and a folder no times: their frames only count.
    const TimeBase timeBase =
        timed ? OutputTimeBase(survey, *container, videoRate) : TimeBase{videoRate.denominator, videoRate.numerator};
    FrameSource source(settings, std::max(1u, jobs / 4), audio, survey.firstVideo,
                       FrameClock(timeBase, videoRate, !timed));

    std::unique_ptr<FrameOutput> output;
    if (container) {
        output =
            std::make_unique<VideoOutput>(settings, *container, videoRate, timeBase, jobs, source.FirstAudio(), audio);
    } else if (IsGifPath(settings.output)) {
        // The first depth video's rate, as for a video output, as near as
        // hundredths of a second come (GifFrameDelay).
        output = std::make_unique<GifOutput>(
            settings.output,
            GifRate(static_cast<unsigned>(videoRate.numerator), static_cast<unsigned>(videoRate.denominator)));
    } else {
        std::error_code error;
        fs::create_directories(settings.output, error);
        if (error || !fs::is_directory(settings.output))
            throw Error(settings.output + ": cannot make the folder" + (error ? ": " + error.message() : ""));
        output = std::make_unique<FolderOutput>(settings.output, settings.format, settings);
    }
    Pipeline pipeline(source, *output, settings, observer, jobs);
    BatchResult result;
    result.built = pipeline.Run(jobs);
    result.frames = result.built;
    result.note = output->note();
    return result;
}

}  // namespace quovist
