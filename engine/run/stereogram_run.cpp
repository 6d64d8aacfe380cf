#include "run/stereogram_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "byte_buffer.h"
#include "error.h"
#include "io/memory_budget.h"
#include "io/scratch_file.h"
#include "rows/fine_row.h"
#include "rows/row_simd.h"
#include "rows/stereo_row.h"
#include "run/block_pipeline.h"
#include "run/guides.h"

namespace quovist {

PatternImage LoadPattern(ImageReader& reader, std::uint32_t rowsUsed, bool named)
{
    PatternImage pattern{reader.name(), reader.info(), {}};
    const ImageInfo& info = pattern.info;
    if (info.width == 0)
        throw Error(named ? pattern.name + ": a pattern 0 pixels wide cannot be repeated (division by zero)"
                          : messages::kDivisionByZero);
    const std::uint32_t rows = std::min(info.height, std::max<std::uint32_t>(rowsUsed, 1));
    RequireMemory(pattern.name, pattern.rowBytes() * rows, "the pattern");
    try {
        pattern.pixels = ByteBuffer::Uninitialized(pattern.rowBytes() * rows);
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemoryLoading(pattern.name));
    }
    reader.ReadRows(0, rows, pattern.pixels.data(), static_cast<std::ptrdiff_t>(pattern.rowBytes()));
    if (rows < info.height) {
        reader.CheckRest();
        pattern.held = rows;
    }
    // A pattern is colours: 16-bit samples become bytes, in place (greys the
    // 256 greys, colours 8-bit red, green and blue).
    if (EightBitFormat(info.format) != info.format) {
        const std::uint64_t samples = std::uint64_t{info.width} * rows * (BytesPerPixel(info.format) / 2);
        // In place: byte i is written after sample i is read.
        ReduceSamples(pattern.pixels.data(), static_cast<std::size_t>(samples), false, pattern.pixels.data());
        pattern.info.format = EightBitFormat(info.format);
    }
    // The result takes the pattern's colours: an index without one cannot be shown.
    if (info.format == PixelFormat::Indexed8 && info.colours < kPaletteEntries) {
        const auto pixels = pattern.pixels.span();
        const auto highest = std::max_element(pixels.begin(), pixels.end());
        if (highest != pixels.end() && *highest >= info.colours)
            throw Error(pattern.name + ": " + OutsideColourTable(*highest, info.colours));
    }
    return pattern;
}

ResultInfo DescribeResult(const ImageInfo& depth, const PatternImage& pattern, const StereogramOptions& options)
{
    const ImageInfo& colours = pattern.info;
    ResultInfo result;
    result.width = depth.width + colours.width;
    result.height = depth.height;
    result.format = colours.format;
    result.palette = colours.palette;
    result.grey = colours.grey;
    result.extras = colours.extras;
    // Averaged sub-pixels are mixtures of the pattern's colours.
    if (options.oversample > 1) {
        result.format = PixelFormat::Rgb24;
        result.palette = {};
        result.grey = false;
        result.extras.clrImportant = 0;
    }
    if (options.guides)
        result.height += LayOutGuides(result.width, colours.width).height;
    return result;
}

std::string CheckOptions(const StereogramOptions& options)
{
    if (options.depthCoefficient < 1)
        return "depth coefficient below 1";
    if (options.oversample < kMinOversample || options.oversample > kMaxOversample)
        return "oversampling of " + std::to_string(options.oversample) + " outside " +
               std::to_string(kMinOversample) + " to " + std::to_string(kMaxOversample);
    if (options.depthRange != 0 && (options.depthRange < kMinDepthRange || options.depthRange > kMaxDepthRange))
        return "depth range of " + std::to_string(options.depthRange) + "% outside " +
               std::to_string(kMinDepthRange) + " to " + std::to_string(kMaxDepthRange);
    return {};
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 header starts its "undefined" vectors from themselves,
// on purpose, and then warns about it where they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// Sixteen pixels a vector: red and green, then blue and 1, as pairs of
// 16-bit words, multiplied and added pairwise by Luminance's weights (the 1
// by its 500), and the sums, below 2^18, divided by 1000 as
// ((sum >> 3) * 33555) >> 22, which is exact below 255 501. Returns the
// pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::size_t LuminancesVbmi(const std::uint8_t* pixels, std::size_t count, bool invert, std::uint8_t* out)
{
    alignas(64) std::uint8_t redGreen[64], blueOne[64];
    for (int i = 0; i < 16; ++i) {
        const int b = 4 * i, p = 3 * i;
        redGreen[b] = static_cast<std::uint8_t>(p), redGreen[b + 2] = static_cast<std::uint8_t>(p + 1);
        blueOne[b] = static_cast<std::uint8_t>(p + 2);
        redGreen[b + 1] = redGreen[b + 3] = blueOne[b + 1] = blueOne[b + 2] = blueOne[b + 3] = 0;
    }
    constexpr __mmask64 kLowBytes = 0x5555555555555555ull;   // byte 0 of each word
    constexpr __mmask64 kFirstBytes = 0x1111111111111111ull; // byte 0 of each pair of words
    constexpr __mmask64 kPixels = (__mmask64{1} << 48) - 1;
    const __m512i pickRedGreen = _mm512_load_si512(redGreen);
    const __m512i pickBlue = _mm512_load_si512(blueOne);
    const __m512i weightsRedGreen = _mm512_set1_epi32(299 | 587 << 16);
    const __m512i weightsBlueOne = _mm512_set1_epi32(114 | 500 << 16);
    const __m512i one = _mm512_set1_epi32(1 << 16);
    const __m512i factor = _mm512_set1_epi32(33555);
    const __m128i flip = _mm_set1_epi8(invert ? static_cast<char>(0xFF) : 0);
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m512i v = _mm512_maskz_loadu_epi8(kPixels, pixels + 3 * j);
        const __m512i rg = _mm512_maskz_permutexvar_epi8(kLowBytes, pickRedGreen, v);
        const __m512i b1 = _mm512_or_si512(_mm512_maskz_permutexvar_epi8(kFirstBytes, pickBlue, v), one);
        const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(rg, weightsRedGreen), _mm512_madd_epi16(b1, weightsBlueOne));
        const __m512i depth = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(sum, 3), factor), 22);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_xor_si128(_mm512_cvtepi32_epi8(depth), flip));
    }
    return j;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

DepthConverter::DepthConverter(const ImageInfo& depth, bool crossEyed)
    : format_(depth.format), crossEyed_(crossEyed)
{
    for (std::uint32_t index = 0; index < 256; ++index) {
        const std::uint8_t* colour = depth.palette.data() + 4 * index;
        const std::uint8_t value = depth.indexIsDepth ? static_cast<std::uint8_t>(index)
                                                      : Luminance(colour[2], colour[1], colour[0]);
        depthOfIndex_[index] = crossEyed ? static_cast<std::uint8_t>(255 - value) : value;
    }
    identity_ = format_ == PixelFormat::Indexed8 && depth.indexIsDepth && !crossEyed;
}

void DepthConverter::Convert(const std::uint8_t* pixels, std::uint32_t width, std::uint8_t* depths) const
{
    // A picture no pixels wide has rows of no bytes, whose buffers may be
    // null: not even memcpy may be given those.
    if (width == 0)
        return;
    if (format_ == PixelFormat::Grey16) {
        // Rounded to the nearest 8-bit depth, as a pattern's greys are.
        ReduceSamples(pixels, width, crossEyed_, depths);
        return;
    }
    if (format_ == PixelFormat::Rgb24) {
        std::uint32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (BytePermutesUsed())
            x = static_cast<std::uint32_t>(LuminancesVbmi(pixels, width, crossEyed_, depths));
#endif
        for (pixels += 3 * std::size_t{x}; x < width; ++x, pixels += 3) {
            const std::uint8_t value = Luminance(pixels[0], pixels[1], pixels[2]);
            depths[x] = crossEyed_ ? static_cast<std::uint8_t>(255 - value) : value;
        }
        return;
    }
    if (format_ == PixelFormat::Rgb48) {
        // Each sample rounded to 8 bits first: the depth 8-bit colours give.
        for (std::uint32_t x = 0; x < width; ++x, pixels += 6) {
            std::uint16_t colour[3];
            std::memcpy(colour, pixels, sizeof colour);
            const std::uint8_t value = Luminance(Reduce16(colour[0]), Reduce16(colour[1]), Reduce16(colour[2]));
            depths[x] = crossEyed_ ? static_cast<std::uint8_t>(255 - value) : value;
        }
        return;
    }
    if (identity_) {
        std::memcpy(depths, pixels, width);
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x)
        depths[x] = depthOfIndex_[pixels[x]];
}

void DepthConverter::ConvertFull(const std::uint8_t* pixels, std::uint32_t width, std::uint16_t* depths) const
{
    if (width == 0)
        return;
    switch (format_) {
    case PixelFormat::Grey16:
        if (!crossEyed_) {
            std::memcpy(depths, pixels, 2 * std::size_t{width});
            return;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint16_t grey;
            std::memcpy(&grey, pixels + 2 * x, 2);
            depths[x] = crossEyed_ ? static_cast<std::uint16_t>(65535 - grey) : grey;
        }
        return;
    case PixelFormat::Rgb24:
        for (std::uint32_t x = 0; x < width; ++x, pixels += 3) {
            const std::uint8_t value = Luminance(pixels[0], pixels[1], pixels[2]);
            depths[x] = crossEyed_ ? static_cast<std::uint16_t>(255 - value) : value;
        }
        return;
    case PixelFormat::Rgb48:
        for (std::uint32_t x = 0; x < width; ++x, pixels += 6) {
            std::uint16_t colour[3];
            std::memcpy(colour, pixels, sizeof colour);
            const std::uint16_t value = Luminance16(colour[0], colour[1], colour[2]);
            depths[x] = crossEyed_ ? static_cast<std::uint16_t>(65535 - value) : value;
        }
        return;
    case PixelFormat::Indexed8:
        if (identity_) {
            WidenBytes(pixels, width, depths);
            return;
        }
        for (std::uint32_t x = 0; x < width; ++x)
            depths[x] = depthOfIndex_[pixels[x]];
        return;
    }
}

namespace {

// Rows in a block: few enough that its buffers stay in the caches and cost
// few page faults; with threads, enough that building one outweighs handing
// it over, and at least four blocks a thread where the picture has the rows.
constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 16;
constexpr std::uint64_t kThreadBlockBytes = std::uint64_t{1} << 17;

std::uint32_t RowsPerBlock(std::uint64_t rowBytes, std::uint32_t height, unsigned threads)
{
    const std::uint64_t bytes = threads == 1 ? kBlockBytes : kThreadBlockBytes;
    std::uint64_t rows = std::clamp<std::uint64_t>(bytes / std::max<std::uint64_t>(rowBytes, 1), 1, 4096);
    if (threads > 1)
        rows = std::min<std::uint64_t>(rows, std::max<std::uint64_t>(1, height / (4 * std::uint64_t{threads})));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, std::max<std::uint32_t>(height, 1)));
}

// The pattern as the word-moving row makers take it.
FinePattern FinePatternOf(const PatternImage& pattern, bool blueFirst)
{
    return {pattern.pixels.data(), pattern.rowBytes(), pattern.info.width, pattern.info.height,
            pattern.info.format == PixelFormat::Indexed8 ? pattern.info.palette.data() : nullptr, blueFirst};
}

// Builds output rows of one pattern and one depth coefficient; one per thread.
class RowMaker {
public:
    // `blueFirst`: true-colour rows blue first.
    RowMaker(const PatternImage& pattern, std::uint32_t sourceWidth, int depthCoefficient, bool blueFirst)
        : pattern_(pattern),
          trueColour_(pattern.info.format == PixelFormat::Rgb24),
          colourPattern_(FinePatternOf(pattern, blueFirst)),
          // True colour moves colours as words, each row's shifts given
          // column by column: the builder of one sub-pixel a pixel.
          builder_(trueColour_ ? StereoRowBuilder::Scaled(sourceWidth, pattern.info.width, 1)
                               : StereoRowBuilder(sourceWidth, pattern.info.width, depthCoefficient))
    {
        if (!trueColour_)
            return;
        divisor_ = static_cast<std::uint32_t>(depthCoefficient);
        shifts_.resize(sourceWidth);
        colours_.resize(pattern.info.width);
        words_.resize(std::size_t{sourceWidth} + pattern.info.width);
    }

    // `row` counts output rows from the top; it picks the pattern row.
    void Make(std::uint32_t row, const std::uint8_t* depths, std::uint8_t* out)
    {
        const std::uint32_t patternRow = row % pattern_.info.height;
        const std::uint8_t* patternPixels = pattern_.Row(patternRow);
        if (!trueColour_) {
            builder_.Build(patternPixels, depths, out);
            return;
        }
        // The pattern row's colours as words, in the order they go out.
        if (patternRow != coloursRow_) {
            PackColours(colourPattern_, patternPixels, 1, colours_.data());
            coloursRow_ = patternRow;
        }
        // A depth d shifts by d / K, as in every row.
        DivideBytes(depths, shifts_.size(), divisor_, shifts_.data());
        const std::uint32_t maxShift = LargestByte(depths, shifts_.size()) / divisor_;
        builder_.Build(colours_.data(), shifts_.data(), maxShift, words_.data());
        NarrowColours(words_.data(), words_.size(), out);
    }

private:
    const PatternImage& pattern_;
    bool trueColour_;
    FinePattern colourPattern_;
    StereoRowBuilder builder_;
    std::uint32_t divisor_ = 1;  // the depth coefficient
    std::vector<std::uint32_t> shifts_;
    std::vector<std::uint32_t> colours_;
    std::uint32_t coloursRow_ = UINT32_MAX;
    std::vector<std::uint32_t> words_;
};

std::uint64_t RowBytes(const ResultInfo& result) { return std::uint64_t{result.width} * BytesPerPixel(result.format); }

// The largest shift, in output pixels.
std::uint32_t LargestShift(const StereogramOptions& options, std::uint32_t patternWidth)
{
    if (options.depthRange > 0)
        return static_cast<std::uint32_t>(std::uint64_t{patternWidth} * static_cast<unsigned>(options.depthRange) / 100);
    return 255 / static_cast<std::uint32_t>(options.depthCoefficient);
}

// The fine rows' maker over `pattern`, with the run's largest shift.
FineRowMaker MakeFineRowMaker(const PatternImage& pattern, std::uint32_t sourceWidth, const StereogramOptions& options,
                              std::uint32_t maxDepth, bool blueFirst)
{
    return FineRowMaker(FinePatternOf(pattern, blueFirst), sourceWidth, LargestShift(options, pattern.info.width), maxDepth,
                        static_cast<std::uint32_t>(options.oversample));
}

// One block of rows: their depths and the finished rows.
struct Block {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> pixels;  // as the depth image gives them
    bool toConvert = false;            // pixels read, depths not yet taken from them
    std::vector<std::uint8_t> depths;
    std::vector<std::uint16_t> fullDepths;  // for fine rows
    std::vector<std::uint8_t> out;
};

// The depths of a whole picture, for a writer that wants its rows from the
// bottom while the depth image can only be read from the top. Past a few
// megabytes they are set aside in a scratch file, so that memory follows the
// width of the picture, not its size.
class HeldDepths {
public:
    explicit HeldDepths(std::uint64_t bytes)
    {
        if (bytes > kKeptInMemory) {
            try {
                file_.emplace();
                return;
            } catch (const Error&) {
                // No unnamed files in the temporary folder: memory, then.
            }
        }
        memory_ = ByteBuffer::Uninitialized(static_cast<std::size_t>(bytes));
    }

    void Put(std::uint64_t offset, std::span<const std::byte> bytes)
    {
        const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (file_)
            file_->Write(offset, raw);
        else
            std::memcpy(memory_.data() + offset, raw.data(), raw.size());
    }

    void Get(std::uint64_t offset, std::span<std::byte> bytes) const
    {
        const std::span<std::uint8_t> raw(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
        if (file_)
            file_->Read(offset, raw);
        else
            std::memcpy(raw.data(), memory_.data() + offset, raw.size());
    }

private:
    std::optional<ScratchFile> file_;
    ByteBuffer memory_;
};

class Pipeline final : public BlockStages {
public:
    Pipeline(ImageReader& depth, const PatternImage& pattern, const StereogramOptions& options,
             ImageWriter& writer, RunProgress& progress)
        : depth_(depth), pattern_(pattern), options_(options), writer_(writer), progress_(progress),
          converter_(depth.info(), options.crossEyed != options.invert),
          fine_(options.fullDepths()),
          width_(depth.info().width), height_(depth.info().height),
          pixelBytes_(std::uint64_t{width_} * BytesPerPixel(depth.info().format)),
          outBytes_(RowBytes(DescribeResult(depth.info(), pattern, options)))
    {
        // Colours in the order the file keeps them, where the writer takes that.
        const bool blueFirst =
            DescribeResult(depth.info(), pattern, options).format == PixelFormat::Rgb24 && writer_.TakeBlueFirst();
        // Left to choose, the work and the free cores decide; asked for,
        // threads are used whatever the size.
        unsigned threads = options.threads;
        if (threads == 0)
            threads = ChooseThreads((std::uint64_t{width_} + pattern.info.width) * height_ *
                                        static_cast<unsigned>(options.oversample),
                                    CurrentCores());
        threads = std::max(1u, std::min<unsigned>(threads, height_));
        rowsPerBlock_ = RowsPerBlock(std::max(outBytes_, pixelBytes_), height_, threads);
        threads = std::min(threads, std::max(1u, BlockCount()));
        // A thread's row maker and a slot's buffers are made when first
        // used: threads are started as the work needs them, and a run that
        // keeps few blocks under way touches only their memory.
        blueFirst_ = blueFirst;
        if (fine_)
            fineMakers_.resize(threads);
        else
            makers_.resize(threads);
        blocks_.resize(SlotsFor(threads));
        threads_ = threads;
        bottomUp_ = writer_.order() == RowOrder::BottomUp;
    }

    void Run()
    {
        // A depth image that can only be read from the top, for a writer
        // that wants the rows from the bottom, is read whole first.
        if (bottomUp_ && !depth_.randomAccess())
            HoldDepths();
        progress_.SetProgressMaximum(height_);
        RunThroughBlocks(*this);
        writer_.Finish();
    }

private:
    // Sets the depths aside block by block, on the same threads and slots as
    // the building: while a block is read, the depths of those before it
    // are taken from their pixels and put away, so that only the reading,
    // one block at a time, holds up the rest.
    class Holding final : public BlockStages {
    public:
        explicit Holding(Pipeline& run) : run_(run) {}
        void Read(std::uint32_t k, unsigned slot) override { run_.ReadDepthImage(run_.SlotBlock(slot), k); }
        void Build(std::uint32_t, unsigned slot, unsigned) override { run_.ConvertDepths(run_.blocks_[slot]); }
        void Write(std::uint32_t, unsigned slot) override { run_.Hold(run_.blocks_[slot]); }

    private:
        Pipeline& run_;
    };

    void HoldDepths()
    {
        held_.emplace(HeldRowBytes() * height_);
        Holding holding(*this);
        RunThroughBlocks(holding);
    }

    // Every block through `stages`, on the run's threads and slots.
    void RunThroughBlocks(BlockStages& stages)
    {
        RunBlocks(height_ > 0 ? BlockCount() : 0, threads_, static_cast<unsigned>(blocks_.size()), stages);
    }

    std::uint64_t HeldRowBytes() const { return std::uint64_t{width_} * (fine_ ? 2 : 1); }

    // The depths of the block's rows, as they are held.
    std::span<std::byte> DepthBytes(Block& block) const
    {
        const std::size_t count = std::size_t{width_} * block.count;
        return fine_ ? std::as_writable_bytes(std::span(block.fullDepths.data(), count))
                     : std::as_writable_bytes(std::span(block.depths.data(), count));
    }

    void Hold(Block& block) { held_->Put(HeldRowBytes() * block.first, DepthBytes(block)); }

    std::uint32_t BlockCount() const { return (height_ + rowsPerBlock_ - 1) / rowsPerBlock_; }

    // The buffers of `slot`, made when first used.
    Block& SlotBlock(unsigned slot)
    {
        Block& block = blocks_[slot];
        if (block.out.empty()) {
            if (fine_ || !converter_.identity())
                block.pixels.resize(static_cast<std::size_t>(pixelBytes_ * rowsPerBlock_));
            if (fine_)
                block.fullDepths.resize(std::size_t{width_} * rowsPerBlock_);
            else
                block.depths.resize(std::size_t{width_} * rowsPerBlock_);
            block.out.resize(static_cast<std::size_t>(outBytes_ * rowsPerBlock_));
        }
        return block;
    }

    // Block `k` in the order the rows are made.
    void Read(std::uint32_t k, unsigned slot) override
    {
        Block& block = SlotBlock(slot);
        const std::uint32_t top = bottomUp_ ? BlockCount() - 1 - k : k;
        if (!held_) {
            ReadDepthImage(block, top);
            return;
        }
        SetRows(block, top);
        held_->Get(HeldRowBytes() * block.first, DepthBytes(block));
    }

    void SetRows(Block& block, std::uint32_t top) const
    {
        block.first = top * rowsPerBlock_;
        block.count = std::min(rowsPerBlock_, height_ - block.first);
    }

    // Block `top`, counted from the top, from the depth image.
    void ReadDepthImage(Block& block, std::uint32_t top)
    {
        SetRows(block, top);
        if (!fine_ && converter_.identity()) {
            depth_.ReadRows(block.first, block.count, block.depths.data(), static_cast<std::ptrdiff_t>(width_));
            return;
        }
        // Depths are taken from the pixels when the block is built: reading
        // is one block at a time, building on every thread.
        depth_.ReadRows(block.first, block.count, block.pixels.data(), static_cast<std::ptrdiff_t>(pixelBytes_));
        block.toConvert = true;
    }

    void ConvertDepths(Block& block) const
    {
        if (!block.toConvert)
            return;
        for (std::uint32_t i = 0; i < block.count; ++i) {
            const std::uint8_t* pixels = block.pixels.data() + pixelBytes_ * i;
            if (fine_)
                converter_.ConvertFull(pixels, width_, block.fullDepths.data() + std::size_t{width_} * i);
            else
                converter_.Convert(pixels, width_, block.depths.data() + std::size_t{width_} * i);
        }
        block.toConvert = false;
    }

    // The block's rows, by maker `t`.
    void Build(std::uint32_t, unsigned slot, unsigned t) override
    {
        if (fine_ && !fineMakers_[t])
            fineMakers_[t].emplace(MakeFineRowMaker(pattern_, width_, options_, converter_.maxDepth(), blueFirst_));
        if (!fine_ && !makers_[t])
            makers_[t].emplace(pattern_, width_, options_.depthCoefficient, blueFirst_);
        Block& block = blocks_[slot];
        ConvertDepths(block);
        for (std::uint32_t i = 0; i < block.count; ++i) {
            std::uint8_t* out = block.out.data() + outBytes_ * i;
            if (fine_)
                fineMakers_[t]->Make(block.first + i, block.fullDepths.data() + std::size_t{width_} * i, out);
            else
                makers_[t]->Make(block.first + i, block.depths.data() + std::size_t{width_} * i, out);
        }
    }

    void Write(std::uint32_t, unsigned slot) override
    {
        const Block& block = blocks_[slot];
        writer_.WriteRows(block.first, block.count, block.out.data(), static_cast<std::ptrdiff_t>(outBytes_));
        for (std::uint32_t i = 0; i < block.count; ++i)
            progress_.AdvanceProgress();
    }

    ImageReader& depth_;
    const PatternImage& pattern_;
    StereogramOptions options_;
    ImageWriter& writer_;
    RunProgress& progress_;
    DepthConverter converter_;
    bool fine_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint64_t pixelBytes_;
    std::uint64_t outBytes_;
    std::uint32_t rowsPerBlock_ = 1;
    unsigned threads_ = 1;
    std::vector<std::optional<RowMaker>> makers_;  // one a thread, made by it
    std::vector<std::optional<FineRowMaker>> fineMakers_;
    bool blueFirst_ = false;
    std::vector<Block> blocks_;  // one a slot
    bool bottomUp_ = false;
    std::optional<HeldDepths> held_;  // when the rows go out bottom-up but come in top-down
};

}  // namespace

void RunStereogram(ImageReader& depth, const PatternImage& pattern, const StereogramOptions& options,
                   ImageWriter& writer, RunProgress& progress)
{
    if (const std::string refused = CheckOptions(options); !refused.empty())
        throw std::invalid_argument(refused);
    if (pattern.info.width == 0)
        throw Error(messages::kDivisionByZero);
    if (pattern.heldRows() < std::min(pattern.info.height, depth.info().height))
        throw std::invalid_argument("the pattern holds fewer rows than the picture uses");
    try {
        if (!options.guides) {
            Pipeline(depth, pattern, options, writer, progress).Run();
            return;
        }
        // The strip goes in through a writer of its own, so that the rows
        // below it are exactly the picture without guides.
        StereogramOptions plain = options;
        plain.guides = false;
        const ResultInfo result = DescribeResult(depth.info(), pattern, plain);
        GuideColours colours = ChooseGuideColours(pattern);
        // Indices chosen in the pattern, for a true-colour result: their colours.
        if (pattern.info.format == PixelFormat::Indexed8 && result.format == PixelFormat::Rgb24)
            for (std::array<std::uint8_t, 3>* colour : {&colours.ground, &colours.mark}) {
                const std::uint8_t* entry = pattern.info.palette.data() + 4 * std::size_t{(*colour)[0]};
                *colour = {entry[2], entry[1], entry[0]};
            }
        GuidedWriter guided(writer, MakeGuideStrip(result, pattern.info.width, colours));
        Pipeline(depth, pattern, options, guided, progress).Run();
    } catch (const std::bad_alloc&) {
        throw Error(messages::kOutOfMemoryBuffers,
                    depth.name() + ": out of memory: the picture is too large for the working buffers");
    }
}

}  // namespace quovist
