// A finished picture, 8-bit indices in its colours or true colour, and the
// bitmap file that saving it writes.
//
// The picture keeps its rows as a bitmap file stores them (bottom row first,
// each padded to whole 32-bit words), so a finished stereogram is held once,
// however large it is, and saving writes them as they lie.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_layout.h"
#include "byte_buffer.h"
#include "formats/image.h"

namespace quovist {

class Picture {
public:
    Picture() = default;  // holds nothing

    // An 8-bit picture from rows given top row first, `width` bytes each;
    // for generated images and tests.
    static Picture FromRows(std::uint32_t width, std::uint32_t height, const Palette& palette,
                            std::span<const std::uint8_t> topDownPixels);

    bool empty() const { return info_.height == 0 || info_.width == 0; }
    std::uint32_t width() const { return info_.width; }
    std::uint32_t height() const { return info_.height; }
    // Indexed8: a byte a pixel, an index into palette(); Rgb24: red, green,
    // blue.
    PixelFormat format() const { return info_.format; }
    std::uint64_t rowBytes() const { return std::uint64_t{info_.width} * BytesPerPixel(info_.format); }
    std::uint64_t stride() const { return Stride(rowBytes()); }
    const Palette& palette() const { return info_.palette; }  // Indexed8 only

    // Row `row` counted from the top: rowBytes() bytes.
    const std::uint8_t* Row(std::uint32_t row) const
    {
        return stream_.data() + (info_.height - 1 - std::uint64_t{row}) * stride();
    }
    // All rows as a bitmap file stores them: bottom row first, each padded
    // to stride() bytes.
    std::span<const std::uint8_t> StoredRows() const
    {
        return {stream_.data(), info_.height * stride()};
    }

    // What a bitmap file of this picture holds besides its rows.
    const ResultInfo& Describe() const { return info_; }

private:
    friend class PictureWriter;

    ByteBuffer stream_;  // the rows, bottom row first
    ResultInfo info_;
};

// Collects the rows of a result into a Picture: the window's whole-picture
// run.
class PictureWriter final : public ImageWriter {
public:
    // Throws Error("Out of memory while expanding memory stream").
    explicit PictureWriter(const ResultInfo& result);
    RowOrder order() const override { return RowOrder::Any; }
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override;
    void Finish() override {}
    Picture Take() { return std::move(picture_); }

private:
    Picture picture_;
};

// The whole saved file in memory: an uncompressed 8-bit bitmap with a
// 1078-byte header and 256 colours, or for true colour a 24-bit one, as the
// command-line tool writes them. For tests and tools.
std::vector<std::uint8_t> EncodeSavedFile(const Picture& picture);

// Writes the saved file to `path` through the same bitmap writer as the
// command-line tool, replacing any file there only once the new one is
// complete. Throws Error("Cannot create file <path>...") or
// Error("Stream write error"); a picture that holds nothing is refused.
void SavePicture(const std::string& path, const Picture& picture);

}  // namespace quovist
