#include "front/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "error.h"
#include "io/output_file.h"
#include "formats/formats.h"

namespace quovist {

Picture Picture::FromRows(std::uint32_t width, std::uint32_t height, const Palette& palette,
                          std::span<const std::uint8_t> topDownPixels)
{
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.palette_ = palette;
    const std::uint64_t stride = Stride(width);
    picture.stream_ = ByteBuffer::Uninitialized(stride * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint8_t* stored = picture.stream_.data() + (height - 1 - std::uint64_t{row}) * stride;
        std::copy_n(topDownPixels.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{row} * width), width, stored);
        std::fill(stored + width, stored + stride, 0);
    }
    return picture;
}

Picture DecodePicture(ByteBuffer stream)
{
    const auto bytes = std::as_const(stream).span();
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
        throw Error(messages::kBitmapNotValid);
    if (bytes.size() < kFileHeaderSize + kInfoHeaderSize)
        throw Error(messages::kStreamReadError);
    if (ReadU16(bytes, field::kPlanes) != 1 || ReadU16(bytes, field::kBitCount) != 8 ||
        ReadU32(bytes, field::kCompression) != 0)
        throw Error(messages::kBitmapNotValid);
    const auto width = static_cast<std::int32_t>(ReadU32(bytes, field::kWidth));
    const auto height = static_cast<std::int32_t>(ReadU32(bytes, field::kHeight));
    const std::uint32_t clrUsed = ReadU32(bytes, field::kClrUsed);
    if (width < 0 || height < 0 || clrUsed > kPaletteEntries)
        throw Error(messages::kBitmapNotValid);

    const std::uint32_t colours = clrUsed == 0 ? kPaletteEntries : clrUsed;
    const std::uint64_t paletteOffset = kFileHeaderSize + std::uint64_t{ReadU32(bytes, field::kInfoSize)};
    const std::uint64_t pixelOffset = paletteOffset + std::uint64_t{colours} * 4;
    const std::uint64_t rowsSize = static_cast<std::uint64_t>(height) * Stride(static_cast<std::uint32_t>(width));
    if (bytes.size() < pixelOffset || bytes.size() - pixelOffset < rowsSize)
        throw Error(messages::kStreamReadError);

    Picture picture;
    picture.width_ = static_cast<std::uint32_t>(width);
    picture.height_ = static_cast<std::uint32_t>(height);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(paletteOffset), std::size_t{colours} * 4,
                picture.palette_.begin());
    picture.xPelsPerMeter_ = ReadU32(bytes, field::kXPelsPerMeter);
    picture.yPelsPerMeter_ = ReadU32(bytes, field::kYPelsPerMeter);
    picture.clrImportant_ = ReadU32(bytes, field::kClrImportant);
    picture.pixelOffset_ = pixelOffset;
    picture.stream_ = std::move(stream);
    return picture;
}

ResultInfo Picture::Describe() const
{
    ResultInfo result;
    result.width = width_;
    result.height = height_;
    result.format = format_;
    result.palette = palette_;
    result.xPelsPerMeter = xPelsPerMeter_;
    result.yPelsPerMeter = yPelsPerMeter_;
    result.clrImportant = clrImportant_;
    return result;
}

PictureWriter::PictureWriter(const ResultInfo& result)
{
    picture_.width_ = result.width;
    picture_.height_ = result.height;
    picture_.format_ = result.format;
    picture_.palette_ = result.palette;
    picture_.xPelsPerMeter_ = result.xPelsPerMeter;
    picture_.yPelsPerMeter_ = result.yPelsPerMeter;
    picture_.clrImportant_ = result.clrImportant;
    try {
        picture_.stream_ = ByteBuffer::Uninitialized(picture_.height_ * picture_.stride());
    } catch (const std::bad_alloc&) {
        throw Error(messages::kOutOfMemoryExpandingStream);
    }
}

void PictureWriter::WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                              std::ptrdiff_t pitch)
{
    const std::uint64_t bytes = picture_.rowBytes();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* stored = const_cast<std::uint8_t*>(picture_.Row(first + i));
        std::memcpy(stored, rows + static_cast<std::ptrdiff_t>(i) * pitch, bytes);
        std::memset(stored + bytes, 0, picture_.stride() - bytes);
    }
}

namespace {

void WritePicture(ByteSink& sink, const Picture& picture)
{
    const auto writer = MakeBitmapWriter(sink, picture.Describe());
    if (!picture.empty())
        writer->WriteRows(0, picture.height(), picture.Row(0), -static_cast<std::ptrdiff_t>(picture.stride()));
    writer->Finish();
}

}  // namespace

std::vector<std::uint8_t> EncodeSavedFile(const Picture& picture)
{
    MemorySink sink;
    WritePicture(sink, picture);
    return sink.Take();
}

void SavePicture(const std::string& path, const Picture& picture)
{
    if (picture.empty())
        throw Error(messages::CannotCreateFile(path) + ": there is no picture to save");
    RequireBitmapFits(picture.Describe(), path);
    OutputFile output(path);
    WritePicture(output, picture);
    output.Commit();
}

}  // namespace quovist
