// Uncompressed bitmap files: 8-bit with the full 256-colour table for
// indices, 24-bit for true colour, rows bottom-up.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "formats/bitmap_layout.h"
#include "error.h"
#include "formats/formats.h"

namespace quovist {

namespace {

constexpr std::uint32_t kTrueColourHeaderSize = kFileHeaderSize + kInfoHeaderSize;  // 54

// The constructor sends the header, then WriteRows turns each top-down block into stored rows,
// lowest first, either as spans over the caller's memory or through block_. On a sink that cannot
// seek, blocks are simply appended, so they must arrive bottom-up and without gaps.
class BitmapWriter final : public ImageWriter {
public:
    BitmapWriter(ByteSink& sink, const ResultInfo& result)
        : sink_(sink), result_(result), rowBytes_(std::uint64_t{result.width} * BytesPerPixel(result.format)),
          stride_(rowBytes_ + RowPadding(rowBytes_))
    {
        // Header() reads result_ and stride_, which the initialiser list has already set. It
        // throws before the first Write, so a result that is too large leaves the sink untouched.
        const std::vector<std::uint8_t> header = Header();
        headerSize_ = header.size();
        sink_.Write(header);
    }

    RowOrder order() const override { return sink_.seekable() ? RowOrder::Any : RowOrder::BottomUp; }

    bool TakeBlueFirst() override
    {
        // Blocks written before this call are still swapped, so it belongs ahead of the first
        // WriteRows.
        blueFirst_ = true;
        return true;
    }

    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override
    {
        if (count == 0)
            return;
        // The place, counted from the bottom, of the block's last row. With height 10, first 0 and
        // count 4, picture rows 0 to 3 are stored rows 9 to 6, so this is 6. The subtraction is
        // unsigned: first + count must not exceed the height.
        const std::uint64_t lowest = result_.height - std::uint64_t{first} - count;
        // The block's rows lie next to each other in the file, the lowest first.
        if (result_.format == PixelFormat::Indexed8 || blueFirst_) {
            // Indices, and colours blue first, go out as they are: the rows
            // are handed over where they lie, with no copy in between.
            static constexpr std::uint8_t kZeros[4] = {};
            const std::size_t padding = static_cast<std::size_t>(stride_ - rowBytes_);
            // The spans point into this call's rows, so they are rebuilt for every block; only the
            // vector's capacity is reused.
            parts_.clear();
            for (std::uint32_t i = count; i-- > 0;) {
                parts_.emplace_back(rows + static_cast<std::ptrdiff_t>(i) * pitch, static_cast<std::size_t>(rowBytes_));
                if (padding != 0)
                    parts_.emplace_back(kZeros, padding);
            }
            if (sink_.seekable())
                sink_.WritePartsAt(headerSize_ + lowest * stride_, parts_);
            else
                sink_.WriteParts(parts_);
            return;
        }
        // The buffer only grows, so after a larger block it can be longer than this one needs. The
        // writes below therefore pass stride_ * count, not its size.
        if (block_.size() < stride_ * count)
            block_.resize(static_cast<std::size_t>(stride_ * count));
        const std::uint32_t width = result_.width;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(i) * pitch;
            // Mirrors the block: with count 4, the caller's row 0 lands at 3 * stride_ and row 3
            // at 0.
            std::uint8_t* stored = block_.data() + (count - 1 - i) * stride_;
            std::memset(stored + rowBytes_, 0, static_cast<std::size_t>(stride_ - rowBytes_));
            // The file keeps blue first.
            for (std::uint32_t x = 0; x < width; ++x) {
                stored[3 * x] = row[3 * x + 2];
                stored[3 * x + 1] = row[3 * x + 1];
                stored[3 * x + 2] = row[3 * x];
            }
        }
        if (sink_.seekable())
            sink_.WriteAt(headerSize_ + lowest * stride_, {block_.data(), static_cast<std::size_t>(stride_ * count)});
        else
            sink_.Write({block_.data(), static_cast<std::size_t>(stride_ * count)});
    }

    // The header carries its final sizes from the start and WriteRows holds no rows back, so
    // nothing is left to write.
    void Finish() override {}

private:
    std::vector<std::uint8_t> Header() const
    {
        const bool indexed = result_.format == PixelFormat::Indexed8;
        const std::uint32_t headerSize = indexed ? kHeaderSize : kTrueColourHeaderSize;
        const std::uint64_t rowsSize = result_.height * stride_;
        // The sum is made in 64 bits and checked before the casts below, which would otherwise cut
        // it to the 32 bits of the size fields.
        if (headerSize + rowsSize > std::numeric_limits<std::uint32_t>::max())
            throw Error(kBitmapTooLarge);
        std::vector<std::uint8_t> header(headerSize, 0);
        header[0] = 'B';
        header[1] = 'M';
        WriteU32(header, field::kFileSize, static_cast<std::uint32_t>(headerSize + rowsSize));
        WriteU32(header, field::kOffBits, headerSize);
        WriteU32(header, field::kInfoSize, kInfoHeaderSize);
        WriteU32(header, field::kWidth, result_.width);
        // A positive height tells readers that the rows are stored bottom-up, as WriteRows lays
        // them out.
        WriteU32(header, field::kHeight, result_.height);
        WriteU16(header, field::kPlanes, 1);
        WriteU16(header, field::kBitCount, indexed ? 8 : 24);
        WriteU32(header, field::kSizeImage, static_cast<std::uint32_t>(rowsSize));
        WriteU32(header, field::kXPelsPerMeter, result_.extras.xPelsPerMeter);
        WriteU32(header, field::kYPelsPerMeter, result_.extras.yPelsPerMeter);
        if (indexed) {
            WriteU32(header, field::kClrUsed, kPaletteEntries);
            WriteU32(header, field::kClrImportant, result_.extras.clrImportant);
            // Palette entries already have the file's order of blue, green, red, reserved, so the
            // 1024 bytes are copied unchanged.
            std::copy(result_.palette.begin(), result_.palette.end(), header.begin() + field::kPalette);
        }
        return header;
    }

    ByteSink& sink_;
    ResultInfo result_;
    std::uint64_t rowBytes_;
    // Initialised from rowBytes_, so it must stay declared after it.
    std::uint64_t stride_;
    std::uint64_t headerSize_ = 0;
    bool blueFirst_ = false;  // true-colour rows come as the file keeps them
    std::vector<std::uint8_t> block_;  // true-colour rows as the file keeps them
    std::vector<std::span<const std::uint8_t>> parts_;
};

}  // namespace

std::uint64_t BitmapFileSize(const ResultInfo& result)
{
    // Must agree with the constructor and Header(). A 24-bit row of 5 pixels has 15 bytes and 1 of
    // padding, so it counts as 16.
    const std::uint64_t rowBytes = std::uint64_t{result.width} * BytesPerPixel(result.format);
    const std::uint64_t header = result.format == PixelFormat::Indexed8 ? kHeaderSize : kTrueColourHeaderSize;
    return header + result.height * (rowBytes + RowPadding(rowBytes));
}

// Applies the same limit as Header() but needs no sink, and puts the path in the message.
void RequireBitmapFits(const ResultInfo& result, const std::string& path)
{
    if (BitmapFileSize(result) > std::numeric_limits<std::uint32_t>::max())
        throw Error(messages::CannotCreateFile(path) + ": " + kBitmapTooLarge,
                    path + ": cannot create file: " + kBitmapTooLarge);
}

std::unique_ptr<ImageWriter> MakeBitmapWriter(ByteSink& sink, const ResultInfo& result)
{
    return std::make_unique<BitmapWriter>(sink, result);
}

}  // namespace quovist
