// Interim bitmap reader over the 8-bit layout checks; the staged reader
// replaces it.
#include <cstring>

#include "bitmap_layout.h"
#include "error.h"
#include "readers.h"

namespace quovist {

namespace {

class EightBitReader final : public ImageReader {
public:
    explicit EightBitReader(std::unique_ptr<ByteSource> source)
        : ImageReader(source->name()), bytes_(ByteBuffer::Uninitialized(source->size()))
    {
        if (source->ReadAt(0, bytes_.span()) != bytes_.size())
            throw Error(name() + ": the file ended early");
        layout_ = InspectBitmap(bytes_.span(), name());
        const Header header = BuildHeader(bytes_.span(), layout_, 0, 0);
        info_.width = layout_.width;
        info_.height = layout_.height;
        info_.format = PixelFormat::Indexed8;
        std::memcpy(info_.palette.data(), header.data() + field::kPalette, kPaletteSize);
        info_.colours = layout_.paletteEntries;
        info_.indexIsDepth = true;
        info_.xPelsPerMeter = ReadU32(header, field::kXPelsPerMeter);
        info_.yPelsPerMeter = ReadU32(header, field::kYPelsPerMeter);
        info_.clrImportant = ReadU32(header, field::kClrImportant);
        info_.storage = "8 bits per pixel";
    }

    bool randomAccess() const override { return true; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<std::ptrdiff_t>(i) * pitch, bytes_.data() + layout_.RowOffset(first + i), info_.width);
    }

private:
    ByteBuffer bytes_;
    BitmapInfo layout_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenBitmap(std::unique_ptr<ByteSource> source)
{
    return std::make_unique<EightBitReader>(std::move(source));
}

}  // namespace quovist
