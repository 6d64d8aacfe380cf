/*
 * Writes looping, palette-based GIF animations through giflib, and gathers picture rows in memory.
 * An AnimatedGifWriter puts out the screen, the shared colour table and the loop extension when
 * constructed, then takes frames in display order, and Finish adds the trailer. Frames are either
 * coded in place or coded apart by EncodeGifFrame and appended as bytes. All giflib output passes
 * through one callback, which stores a sink's exception in the GifTarget so that it can be thrown
 * again once giflib has returned.
 */
#include "formats/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.h"

namespace quovist {

namespace {

// Where a giflib file's bytes go. A failure of the sink is kept while giflib
// unwinds its C frames.
struct GifTarget {
    // EncodeGifFrame uses null to discard the header and the trailer.
    ByteSink* sink = nullptr;  // null: the bytes are dropped
    std::exception_ptr failure;
};

int WriteToTarget(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* target = static_cast<GifTarget*>(gif->UserData);
    // After one failure nothing more is written, so the first exception is the one kept and no
    // bytes follow a gap.
    if (target->failure)
        return 0;
    if (target->sink == nullptr)
        return count;
    try {
        target->sink->Write({bytes, static_cast<std::size_t>(count)});
    } catch (...) {
        // A C++ exception must not travel through giflib's C frames, so it is stored here and a
        // short count reports the failure.
        target->failure = std::current_exception();
        return 0;
    }
    return count;
}

[[noreturn]] void Fail(const GifTarget& target, int code)
{
    // The sink's own exception says more than giflib's general write error, so it goes first.
    if (target.failure)
        std::rethrow_exception(target.failure);
    const char* reason = GifErrorString(code);
    throw Error(std::string("cannot write the GIF: ") + (reason ? reason : "unknown error"));
}

void Check(const GifTarget& target, GifFileType* gif, int status)
{
    if (status == GIF_ERROR)
        Fail(target, gif->Error);
}

struct CloseGif {
    // Closing writes the trailer through the target, so the GifTarget must outlive the GifFile.
    // Errors are dropped here because this also runs during unwinding; Finish closes the file
    // itself in order to see them.
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, CloseGif>;

GifFile OpenGif(GifTarget& target)
{
    int error = 0;
    // giflib keeps the target's address as UserData, so the target must not move while the file is
    // open.
    GifFile gif(EGifOpen(&target, WriteToTarget, &error));
    if (!gif)
        Fail(target, error);
    // Selects GIF89a, which the extensions need. It has to come before PutScreen, which writes the
    // version.
    EGifSetGifVersion(gif.get(), true);
    return gif;
}

// The logical screen of the frames, with their 256 colours as its table.
void PutScreen(const GifTarget& target, GifFileType* gif, const ResultInfo& frames)
{
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* entry = frames.palette.data() + 4 * i;
        // Palette entries are stored blue first, while giflib wants red first.
        colours[i] = {entry[2], entry[1], entry[0]};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (map == nullptr)
        throw std::bad_alloc();
    // The status is held until the map is freed, since Check may throw and would leak it. giflib
    // keeps a copy of its own.
    const int status =
        EGifPutScreenDesc(gif, static_cast<int>(frames.width), static_cast<int>(frames.height), 8, 0, map);
    GifFreeMapObject(map);
    Check(target, gif, status);
}

void PutFrame(const GifTarget& target, GifFileType* gif, const ResultInfo& frames, std::uint16_t delay,
              const std::uint8_t* rows, std::ptrdiff_t pitch)
{
    GraphicsControlBlock control{};
    // Each frame covers the whole screen and has no transparent colour, so it can be left in place
    // for the next to paint over.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    Check(target, gif, EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension));
    // Not interlaced and without a colour table of its own: the frame relies on the table written
    // by PutScreen.
    Check(target, gif,
          EGifPutImageDesc(gif, 0, 0, static_cast<int>(frames.width), static_cast<int>(frames.height), false, nullptr));
    // giflib takes a mutable line.
    std::vector<GifPixelType> line(frames.width);
    for (std::uint32_t row = 0; row < frames.height; ++row) {
        // With width 0 the vector's data may be null, which memcpy does not allow even for zero
        // bytes.
        if (frames.width > 0)
            std::memcpy(line.data(), rows + static_cast<std::ptrdiff_t>(row) * pitch, frames.width);
        Check(target, gif, EGifPutLine(gif, line.data(), static_cast<int>(frames.width)));
    }
}

}  // namespace

struct AnimatedGifWriter::State {
    // Declared before gif so that it is destroyed after it: closing the file still writes through
    // the target.
    GifTarget target;
    GifFile gif;  // closed, also when the writer's constructor fails half-way
    ResultInfo frames;
    std::uint16_t delay = 0;
};

std::uint16_t GifFrameDelay(GifRate rate)
{
    if (rate.numerator == 0 || rate.denominator == 0)
        throw std::invalid_argument("a GIF's rate must be above 0");
    // 100 * denominator / numerator, to the nearest.
    const std::uint64_t delay = (std::uint64_t{200} * rate.denominator + rate.numerator) / (std::uint64_t{2} * rate.numerator);
    // Delays are in hundredths of a second. Rate 30/1 gives 230 / 60 = 3; 1000/1 gives 0, raised
    // to 1; 1/1000 gives 100000, cut to 65535, the largest the 16-bit field holds.
    return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(delay, 1, 65535));
}

void CheckGifFrames(const ResultInfo& frames)
{
    if (frames.format != PixelFormat::Indexed8)
        throw Error(kGifNeedsPalette);
    if (frames.width > kMaxGifDimension || frames.height > kMaxGifDimension)
        throw Error("the frames are too large for a GIF (" + std::to_string(frames.width) + " x " +
                    std::to_string(frames.height) + "; a GIF holds at most 65535 x 65535)");
}

std::vector<std::uint8_t> EncodeGifFrame(const ResultInfo& frames, GifRate rate, const std::uint8_t* rows,
                                         std::ptrdiff_t pitch)
{
    CheckGifFrames(frames);
    MemorySink frame;
    GifTarget target;
    GifFile gif = OpenGif(target);
    // The coder takes its code size from the screen's colour table, so the
    // frame is coded in a file of its own; only the frame's part is kept.
    PutScreen(target, gif.get(), frames);
    target.sink = &frame;
    PutFrame(target, gif.get(), frames, GifFrameDelay(rate), rows, pitch);
    // Catches a sink failure that giflib did not report through a status.
    if (target.failure)
        std::rethrow_exception(target.failure);
    target.sink = nullptr;  // not the trailer
    gif.reset();
    return frame.Take();
}

AnimatedGifWriter::AnimatedGifWriter(ByteSink& sink, const ResultInfo& frames, GifRate rate)
    : state_(std::make_unique<State>())
{
    CheckGifFrames(frames);
    State& state = *state_;
    state.target.sink = &sink;
    state.frames = frames;
    state.delay = GifFrameDelay(rate);
    // State lives on the heap, so the target address handed over here stays valid.
    state.gif = OpenGif(state.target);
    GifFileType* gif = state.gif.get();
    PutScreen(state.target, gif, frames);

    // Loop for ever: NETSCAPE2.0, sub-block 1, repetitions 0.
    static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    Check(state.target, gif, EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
    Check(state.target, gif, EGifPutExtensionBlock(gif, sizeof kApplication, kApplication));
    Check(state.target, gif, EGifPutExtensionBlock(gif, sizeof kLoop, kLoop));
    Check(state.target, gif, EGifPutExtensionTrailer(gif));
}

// Defaulted here, where State is complete.
AnimatedGifWriter::~AnimatedGifWriter() = default;

void AnimatedGifWriter::AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch)
{
    State& state = *state_;
    PutFrame(state.target, state.gif.get(), state.frames, state.delay, rows, pitch);
}

// The bytes carry no colour table, so they must come from EncodeGifFrame with the same size and
// palette as this writer's frames. The delay is the one coded into them, not state.delay.
void AnimatedGifWriter::AddEncodedFrame(std::span<const std::uint8_t> frame)
{
    State& state = *state_;
    if (state.target.failure)
        std::rethrow_exception(state.target.failure);
    // giflib holds nothing back between frames, so the frame goes straight
    // after what it wrote.
    try {
        state.target.sink->Write(frame);
    } catch (...) {
        // Recorded so that later frames and Finish fail as well, instead of continuing a damaged
        // stream.
        state.target.failure = std::current_exception();
        throw;
    }
}

void AnimatedGifWriter::Finish()
{
    State& state = *state_;
    int error = 0;
    // EGifCloseFile frees the file, so ownership is given up first or the destructor would close
    // it again. No frame can be added afterwards.
    GifFileType* gif = state.gif.release();
    // giflib does not report a failed write of the trailer; the sink's own
    // failure is kept all the same.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || state.target.failure)
        Fail(state.target, error);
}

CollectingWriter::CollectingWriter(const ResultInfo& result)
    : result_(result),
      pixels_(ByteBuffer::Uninitialized(static_cast<std::size_t>(rowBytes() * result.height)))
{
}

void CollectingWriter::WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                                 std::ptrdiff_t pitch)
{
    const std::size_t bytes = static_cast<std::size_t>(rowBytes());
    // Rows are packed top-down without padding, each at its own offset, so blocks may come in any
    // order. With 100-byte rows and first 2, the second row goes to offset 300. Nothing checks the
    // range: the block must lie inside the picture.
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(pixels_.data() + (std::uint64_t{first} + i) * bytes, rows + static_cast<std::ptrdiff_t>(i) * pitch,
                    bytes);
}

}  // namespace quovist
