// Batches: one stereogram per depth image, several frames at once, into a
// folder of pictures or into one animated GIF.
//
// Each frame is built on one thread and the frames share the cores, which
// keeps every thread busy however small the frames are; a GIF's frames are
// compressed there too. A frame that fails is reported and leaves no file;
// the others are still built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/gif_writer.h"
#include "formats/image.h"
#include "model/model.h"
#include "run/stereogram_run.h"

namespace quovist {

// The pattern of frame `frame` (counted from 0) over a depth image of `depth`:
// one pattern shared by every frame, or one made for each.
using PatternMaker =
    std::function<std::shared_ptr<const PatternImage>(std::size_t frame, const ImageInfo& depth)>;

struct BatchSettings {
    // The depth images, in frame order; a video among them gives its frames
    // in order.
    std::vector<std::string> sources;
    // A folder, made when missing, or a file whose name ends in ".gif", or
    // one video (".mkv", ".mp4", ".webm": see video/video_writer.h).
    std::string output;
    FileFormat format = FileFormat::Bitmap;  // of the pictures in a folder
    StereogramOptions options;               // its thread count is not used
    unsigned jobs = 0;  // frames built at once; 0 for one per core
    unsigned framesPerSecond = kDefaultFramesPerSecond;
    // Whether framesPerSecond was asked for; otherwise a video output takes
    // the rate of the first depth video, if there is one.
    bool framesPerSecondGiven = false;
    PatternMaker pattern;
    // The pattern's file ("" for random dots, "-" for standard input): no
    // frame is written over it.
    std::string background;
    ModelView view;  // how sources that are 3-D models are drawn
    // A texture video instead of `pattern`: frame i of the batch uses its
    // frame i, from the start again when it is shorter.
    std::string textureVideo;
};

// Hears how a batch goes. Calls come one at a time, from any thread.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // Before any frame is built: the rows of all the frames that could be
    // opened; in a batch with videos, the frames (as far as the videos tell).
    virtual void Start(std::uint64_t rows) = 0;
    // After each row, in whatever frame; in a batch with videos, after each
    // frame written.
    virtual void Advance() = 0;
    // A frame that was not built; `message` names its file and the problem.
    virtual void FrameFailed(const std::string& message) = 0;
};

struct BatchResult {
    std::size_t built = 0;
    std::size_t failed = 0;
    std::size_t frames = 0;  // all the frames there were to build
    std::string note;        // something the user should hear, such as sound left out
};

// Whether `path` names an animated GIF rather than a folder.
bool IsGifPath(std::string_view path);

// The picture of depth image `source` in `folder`: its base name with the
// extension of `format`.
std::string FrameOutputPath(const std::string& folder, const std::string& source, FileFormat format);

// The files of a folder batch's frames, claimed one at a time: a frame is
// refused whose file would be one the batch reads (its depth images, its
// pattern or texture video, known by device and inode, so under any name or
// link) or the file of a frame claimed before it.
class FrameFiles {
public:
    struct Input {
        const char* what;  // "the depth image", "the pattern", "the texture video"
        std::string path;  // as given
    };

    explicit FrameFiles(const BatchSettings& settings);
    // The input that `path` is, or null (also when `path` does not exist).
    const Input* Holding(const std::string& path) const;
    // Takes `output` for `frame`, whose own depth image or video is
    // `source`. Throws Error naming `frame` when `output` is an input or
    // another frame's.
    void Claim(const std::string& frame, const std::string& source, const std::string& output);

private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, Input> inputs_;
    std::map<std::string, std::string> taken_;  // output path -> the frame it is for
};

// Throws Error when the batch's one output file (a GIF or a video) is one of
// its inputs.
void RefuseOutputOverInput(const BatchSettings& settings);

// Whether the batch reads or writes a video, and so takes its frames one by
// one in order: a video output, a texture video, or a SOURCE that is no
// picture but opens as a video.
bool IsVideoBatch(const BatchSettings& settings);

// Builds every frame. Throws Error for what stops the whole batch: a folder
// that cannot be made, a GIF that cannot be written (found before any frame
// is built, or when the disk fills). A GIF is written in frame order as the
// frames are built, of those that were, and put in place at the end; it is
// not made at all if no frame was built.
// A batch with videos stops at its first failure, and a video output is
// then not written at all.
BatchResult RunBatch(const BatchSettings& settings, BatchObserver& observer);

}  // namespace quovist
