/*
 * Encodes palette frames into a looping GIF through giflib, and collects rows in memory so that a
 * picture can be built apart from its writing. giflib sends its output to WriteToSink, which
 * passes it to the sink and keeps an exception in State until Fail rethrows it. The constructor
 * writes the screen, the colours and the loop, AddFrame appends frames in the order of its calls,
 * and Finish closes the file once, after the last frame.
 */
#include "formats/gif_writer.h"

#include <gif_lib.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "error.h"

namespace quovist {

// giflib holds a pointer to this object as its user data, so it lives on the heap at a fixed
// address.
struct AnimatedGifWriter::State {
    explicit State(ByteSink& target) : sink(target) {}
    // Also when the writer's constructor fails half-way.
    ~State()
    {
        // Closing still writes to the sink, but WriteToSink catches what the sink throws, so
        // nothing escapes the destructor. After Finish, gif is null and this is skipped.
        if (gif != nullptr)
            EGifCloseFile(gif, nullptr);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ByteSink& sink;
    GifFileType* gif = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t delay = 0;
    // A failure of the sink, kept while giflib unwinds its C frames.
    std::exception_ptr sinkFailure;
    std::vector<GifPixelType> line;
};

namespace {

// giflib's output callback. An exception must not pass through its C code, so it is stored and a
// count of 0 reports the failure. Once one is stored, later calls write nothing.
int WriteToSink(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* state = static_cast<AnimatedGifWriter::State*>(gif->UserData);
    if (state->sinkFailure)
        return 0;
    try {
        state->sink.Write({bytes, static_cast<std::size_t>(count)});
    } catch (...) {
        state->sinkFailure = std::current_exception();
        return 0;
    }
    return count;
}

[[noreturn]] void Fail(AnimatedGifWriter::State& state, int code)
{
    // The sink's own exception goes first, since giflib's code would say only that a write failed.
    if (state.sinkFailure)
        std::rethrow_exception(state.sinkFailure);
    const char* reason = GifErrorString(code);
    throw Error(std::string("cannot write the GIF: ") + (reason ? reason : "unknown error"));
}

void Check(AnimatedGifWriter::State& state, int status)
{
    if (status == GIF_ERROR)
        Fail(state, state.gif->Error);
}

}  // namespace

std::uint16_t GifFrameDelay(unsigned framesPerSecond)
{
    // Adding half the divisor rounds to the nearest: 12 gives 106 / 12 = 8 and 30 gives 115 / 30 =
    // 3. framesPerSecond must not be 0.
    return static_cast<std::uint16_t>((100 + framesPerSecond / 2) / framesPerSecond);
}

AnimatedGifWriter::AnimatedGifWriter(ByteSink& sink, const ResultInfo& frames, unsigned framesPerSecond)
    : state_(std::make_unique<State>(sink))
{
    if (frames.format != PixelFormat::Indexed8)
        throw Error(kGifNeedsPalette);
    if (frames.width > kMaxGifDimension || frames.height > kMaxGifDimension)
        throw Error("the frames are too large for a GIF (" + std::to_string(frames.width) + " x " +
                    std::to_string(frames.height) + "; a GIF holds at most 65535 x 65535)");
    State& state = *state_;
    state.width = frames.width;
    state.height = frames.height;
    state.delay = GifFrameDelay(framesPerSecond);
    state.line.resize(frames.width);

    int error = 0;
    state.gif = EGifOpen(&state, WriteToSink, &error);
    if (state.gif == nullptr)
        Fail(state, error);
    // Has to come before the screen descriptor, which writes the version stamp.
    EGifSetGifVersion(state.gif, true);

    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* entry = frames.palette.data() + 4 * i;
        // The palette keeps blue first, while giflib's colours start with red.
        colours[i] = {entry[2], entry[1], entry[0]};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (map == nullptr)
        throw std::bad_alloc();
    const int status = EGifPutScreenDesc(state.gif, static_cast<int>(frames.width), static_cast<int>(frames.height),
                                         8, 0, map);
    // Freed before the check, which may throw; giflib keeps its own copy of the map.
    GifFreeMapObject(map);
    Check(state, status);

    // Loop for ever: NETSCAPE2.0, sub-block 1, repetitions 0.
    static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    Check(state, EGifPutExtensionLeader(state.gif, APPLICATION_EXT_FUNC_CODE));
    Check(state, EGifPutExtensionBlock(state.gif, sizeof kApplication, kApplication));
    Check(state, EGifPutExtensionBlock(state.gif, sizeof kLoop, kLoop));
    Check(state, EGifPutExtensionTrailer(state.gif));
}

AnimatedGifWriter::~AnimatedGifWriter() = default;

void AnimatedGifWriter::AddFrame(const std::uint8_t* rows, std::ptrdiff_t pitch)
{
    State& state = *state_;
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = state.delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // A control extension applies to the image that follows it, so it goes out before the image
    // descriptor.
    Check(state, EGifPutExtension(state.gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension));
    Check(state, EGifPutImageDesc(state.gif, 0, 0, static_cast<int>(state.width), static_cast<int>(state.height),
                                  false, nullptr));
    for (std::uint32_t row = 0; row < state.height; ++row) {
        // giflib takes a mutable line.
        if (state.width > 0)
            std::memcpy(state.line.data(), rows + static_cast<std::ptrdiff_t>(row) * pitch, state.width);
        Check(state, EGifPutLine(state.gif, state.line.data(), static_cast<int>(state.width)));
    }
}

void AnimatedGifWriter::Finish()
{
    State& state = *state_;
    int error = 0;
    GifFileType* gif = state.gif;
    // EGifCloseFile frees the handle, so the member is cleared first to keep ~State from closing
    // it again. No frame can be added after this.
    state.gif = nullptr;
    // giflib does not report a failed write of the trailer; the sink's own
    // failure is kept all the same.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || state.sinkFailure)
        Fail(state, error);
}

// rowBytes() reads result_, so result_ must stay declared before pixels_. The buffer starts
// uninitialised: a row that was not delivered has no defined content.
CollectingWriter::CollectingWriter(const ResultInfo& result)
    : result_(result),
      pixels_(ByteBuffer::Uninitialized(static_cast<std::size_t>(rowBytes() * result.height)))
{
}

void CollectingWriter::WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                                 std::ptrdiff_t pitch)
{
    const std::size_t bytes = static_cast<std::size_t>(rowBytes());
    // A row's place depends only on its number, so calls may come in any order: at 300 bytes a
    // row, row 5 starts at byte 1500.
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(pixels_.data() + (std::uint64_t{first} + i) * bytes, rows + static_cast<std::ptrdiff_t>(i) * pitch,
                    bytes);
}

}  // namespace quovist
