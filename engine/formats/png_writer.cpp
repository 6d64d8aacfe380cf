// PNG results through libspng, streamed row by row into the sink: a palette
// PNG for indices, 8-bit grey when the indices are the 256 greys, 8-bit RGB
// for true colour, 16-bit grey for 16-bit greys (libspng takes them in the
// machine's byte order and stores them most significant byte first). Not interlaced; zlib at its fastest level, since results
// are written once and often large.
#include <spng.h>

#include <exception>
#include <string>

#include "formats/bitmap_layout.h"
#include "error.h"
#include "formats/formats.h"

namespace quovist {

namespace {

constexpr int kCompressionLevel = 1;

class PngWriter final : public ImageWriter {
public:
    PngWriter(ByteSink& sink, const ResultInfo& result)
        : sink_(sink), result_(result), context_(spng_ctx_new(SPNG_CTX_ENCODER))
    {
        if (result.width == 0 || result.height == 0)
            throw Error("a PNG file cannot hold a picture without pixels (" + std::to_string(result.width) + " x " +
                        std::to_string(result.height) + ")");
        if (!context_)
            throw Error("out of memory while starting the PNG file");
        Check(spng_set_png_stream(context_.get(), WriteCallback, this));
        Check(spng_set_option(context_.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel));

        spng_ihdr header{};
        header.width = result.width;
        header.height = result.height;
        header.bit_depth = result.format == PixelFormat::Grey16 ? 16 : 8;
        const bool indexed = result.format == PixelFormat::Indexed8;
        if (result.format == PixelFormat::Grey16 || (indexed && result.grey))
            header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
        else if (indexed)
            header.color_type = SPNG_COLOR_TYPE_INDEXED;
        else
            header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        Check(spng_set_ihdr(context_.get(), &header));
        // Filters rarely help indices, and PNG tools leave them unfiltered.
        // For colours and greys one fixed filter (each byte less its left
        // neighbour) costs a quarter of trying every filter on every row and
        // compresses as well at this level.
        Check(spng_set_option(context_.get(), SPNG_FILTER_CHOICE,
                              header.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_FILTER_CHOICE_NONE
                                                                           : SPNG_FILTER_CHOICE_SUB));
        if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
            spng_plte palette{};
            palette.n_entries = kPaletteEntries;
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
                palette.entries[i].blue = result.palette[4 * i];
                palette.entries[i].green = result.palette[4 * i + 1];
                palette.entries[i].red = result.palette[4 * i + 2];
                palette.entries[i].alpha = 255;
            }
            Check(spng_set_plte(context_.get(), &palette));
        }
        if (result.extras.xPelsPerMeter != 0 && result.extras.yPelsPerMeter != 0) {
            spng_phys density{result.extras.xPelsPerMeter, result.extras.yPelsPerMeter, 1};  // unit: the metre
            Check(spng_set_phys(context_.get(), &density));
        }
        Check(spng_encode_image(context_.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE));
    }

    RowOrder order() const override { return RowOrder::TopDown; }

    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override
    {
        if (first != nextRow_ || std::uint64_t{first} + count > result_.height)
            throw Error("rows given to the PNG writer out of order (rows from " + std::to_string(first) +
                        ", next is " + std::to_string(nextRow_) + ")");
        const std::size_t rowBytes = std::size_t{result_.width} * BytesPerPixel(result_.format);
        for (std::uint32_t i = 0; i < count; ++i) {
            const int status =
                spng_encode_row(context_.get(), rows + static_cast<std::ptrdiff_t>(i) * pitch, rowBytes);
            if (status != SPNG_EOI)
                Check(status);
            ++nextRow_;
        }
    }

    void Finish() override
    {
        if (nextRow_ != result_.height)
            throw Error("the PNG writer was finished after " + std::to_string(nextRow_) + " of " +
                        std::to_string(result_.height) + " rows");
        Check(spng_encode_chunks(context_.get()));
    }

private:
    struct FreeContext {
        void operator()(spng_ctx* context) const { spng_ctx_free(context); }
    };

    // libspng is C: the sink's Error is kept and rethrown on this side.
    static int WriteCallback(spng_ctx*, void* user, void* bytes, std::size_t length)
    {
        auto& writer = *static_cast<PngWriter*>(user);
        try {
            writer.sink_.Write({static_cast<const std::uint8_t*>(bytes), length});
            return 0;
        } catch (...) {
            writer.writeError_ = std::current_exception();
            return SPNG_IO_ERROR;
        }
    }

    void Check(int status)
    {
        if (status == 0)
            return;
        if (writeError_)
            std::rethrow_exception(writeError_);
        throw Error(std::string("cannot encode the PNG file: ") + spng_strerror(status));
    }

    ByteSink& sink_;
    ResultInfo result_;
    std::unique_ptr<spng_ctx, FreeContext> context_;
    std::exception_ptr writeError_;
    std::uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(ByteSink& sink, const ResultInfo& result)
{
    return std::make_unique<PngWriter>(sink, result);
}

}  // namespace quovist
