/*
 * Fills a Picture's bottom-up, padded buffer from rows given top first, and writes it out again
 * through the bitmap writer. PictureWriter fills it during a run; EncodeSavedFile and SavePicture
 * share WritePicture and differ in the sink.
 */
#include "front/picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "error.h"
#include "io/output_file.h"
#include "formats/formats.h"

namespace quovist {

Picture Picture::FromRows(std::uint32_t width, std::uint32_t height, const Palette& palette,
                          std::span<const std::uint8_t> topDownPixels)
{
    Picture picture;
    picture.info_.width = width;
    picture.info_.height = height;
    picture.info_.palette = palette;
    const std::uint64_t stride = Stride(width);
    picture.stream_ = ByteBuffer::Uninitialized(stride * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        // With width 5 and height 3 the stride is 8: the top row goes to byte 16, the bottom one
        // to byte 0, and bytes 5 to 7 of each are zeroed.
        std::uint8_t* stored = picture.stream_.data() + (height - 1 - std::uint64_t{row}) * stride;
        std::copy_n(topDownPixels.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{row} * width), width, stored);
        std::fill(stored + width, stored + stride, 0);
    }
    return picture;
}

PictureWriter::PictureWriter(const ResultInfo& result)
{
    picture_.info_ = result;
    try {
        picture_.stream_ = ByteBuffer::Uninitialized(picture_.height() * picture_.stride());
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
        // The buffer starts uninitialised, so the padding has to be cleared or stray memory would
        // end up in the saved file.
        std::memset(stored + bytes, 0, picture_.stride() - bytes);
    }
}

namespace {

void WritePicture(ByteSink& sink, const Picture& picture)
{
    const auto writer = MakeBitmapWriter(sink, picture.Describe());
    // Row(0) lies last in the buffer, so the negative pitch walks from the top of the picture
    // down. An empty picture has no row to point at.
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
    // Both refusals come before the output is opened; Commit comes last, after the writer has
    // finished.
    RequireBitmapFits(picture.Describe(), path);
    OutputFile output(path);
    WritePicture(output, picture);
    output.Commit();
}

}  // namespace quovist
