/*
 * Builds PNG and JPEG bytes in memory from plain sample arrays. For PNG, samples are packed into
 * rows, each row is filtered against the plain row above it, the rows are compressed as one zlib
 * stream and cut into chunks, and the chunks are then framed with length and CRC. Making the chunk
 * list is separate from assembling it, so a caller can alter the list in between and still get
 * matching CRCs. JPEG goes through libjpeg's compressor, which can embed the TIFF bytes the Exif
 * helper makes.
 */
#include "image_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace quovist::testing {

namespace {

// Big-endian, as PNG stores its integers: 0x01020304 gives 01 02 03 04.
void PutU32(ImageBytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The packed bytes of one row of `width` pixels starting at `sample`,
// each PNG row led by filter type 0 (none).
void PackRow(const PngFixture& png, std::size_t sample, std::uint32_t width, std::uint32_t step,
             ImageBytes& out)
{
    // The 0 holds the place of the filter byte, which Chunks() overwrites when the fixture names
    // filters.
    out.push_back(0);
    const std::uint32_t channels = png.Channels();
    if (png.bitDepth >= 8) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < channels; ++c) {
                // `step` skips whole pixels, so an interlace pass reads its sub-grid straight from
                // the full picture: step 8 with 3 channels moves 24 samples a pixel. at() throws
                // when there are too few samples.
                const std::uint16_t value = png.samples.at(sample + std::size_t{x} * step * channels + c);
                if (png.bitDepth == 16)
                    out.push_back(static_cast<std::uint8_t>(value >> 8));
                out.push_back(static_cast<std::uint8_t>(value));
            }
        return;
    }
    std::uint32_t bits = 0;
    std::uint8_t byte = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint16_t value = png.samples.at(sample + std::size_t{x} * step);
        // Pixels fill a byte from its high bits: at depth 4, 0xA is shifted by 4 and 0x5 by 0,
        // giving 0xA5. A sample of 2^bitDepth or more could spill into its neighbour's bits.
        byte = static_cast<std::uint8_t>(byte | value << (8 - png.bitDepth - bits));
        bits += png.bitDepth;
        if (bits == 8) {
            out.push_back(byte);
            byte = 0;
            bits = 0;
        }
    }
    // A row ends on a whole byte with its unused low bits zero: 3 pixels of 2 bits leave 2 of
    // them.
    if (bits != 0)
        out.push_back(byte);
}

}  // namespace

std::uint32_t PngFixture::Channels() const
{
    switch (colour) {
    case PngColour::Rgb:
        return 3;
    case PngColour::GreyAlpha:
        return 2;
    case PngColour::Rgba:
        return 4;
    default:
        return 1;
    }
}

std::vector<PngChunk> PngFixture::Chunks() const
{
    std::vector<PngChunk> chunks;
    PngChunk header{"IHDR", {}};
    PutU32(header.data, width);
    PutU32(header.data, height);
    header.data.insert(header.data.end(),
                       {bitDepth, static_cast<std::uint8_t>(colour), 0, 0, static_cast<std::uint8_t>(interlaced)});
    chunks.push_back(header);
    if (!palette.empty()) {
        PngChunk plte{"PLTE", {}};
        for (const auto& entry : palette)
            plte.data.insert(plte.data.end(), entry.begin(), entry.end());
        chunks.push_back(plte);
    }

    ImageBytes rows;
    const std::size_t rowSamples = std::size_t{width} * Channels();
    // The distance to the matching byte of the pixel on the left, at least 1: 16-bit RGB gives 6,
    // while 1-bit grey gives 0 before the max.
    const std::size_t pixelBytes = std::max<std::size_t>(1, std::size_t{bitDepth} * Channels() / 8);
    std::size_t storedRows = 0;
    // Filters the row just packed, from `start`, against the one above it in
    // the same picture or pass, kept as it was before filtering.
    ImageBytes above;
    const auto filterLast = [&](std::size_t start, bool firstOfPass) {
        const std::size_t bytes = rows.size() - start - 1;
        // Each pass starts against zeros, even when the last row of the pass before it has the
        // same length.
        if (firstOfPass || above.size() != bytes)
            above.assign(bytes, 0);
        // Copied before FilterRow changes the row in place, because the next row is predicted from
        // these plain bytes.
        const ImageBytes plain(rows.begin() + static_cast<std::ptrdiff_t>(start) + 1, rows.end());
        if (!filters.empty()) {
            // The count runs on through the interlace passes without restarting: with filters {1,
            // 4}, stored rows 0, 2, 4 take 1 and rows 1, 3, 5 take 4.
            const std::uint8_t filter = filters[storedRows % filters.size()];
            rows[start] = filter;
            FilterRow(filter, rows.data() + start + 1, above.data(), bytes, pixelBytes);
        }
        above = plain;
        ++storedRows;
    };
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t start = rows.size();
            PackRow(*this, y * rowSamples, width, 1, rows);
            filterLast(start, y == 0);
        }
    } else {
        // Adam7: seven passes over sub-grids, each its own little picture.
        struct Pass {
            std::uint32_t x0, y0, dx, dy;
        };
        constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const Pass& pass : kPasses) {
            // A pass without pixels stores nothing, not even filter bytes. The test also keeps the
            // unsigned subtraction below from wrapping.
            if (pass.x0 >= width || pass.y0 >= height)
                continue;
            // Rounded up, so a partly covered last step still counts: width 9 from column 0 in
            // steps of 8 gives 16 / 8 = 2 pixels, columns 0 and 8.
            const std::uint32_t passWidth = (width - pass.x0 + pass.dx - 1) / pass.dx;
            for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
                const std::size_t start = rows.size();
                PackRow(*this, y * rowSamples + std::size_t{pass.x0} * Channels(), passWidth, pass.dx, rows);
                filterLast(start, y == pass.y0);
            }
        }
    }
    const ImageBytes data = Deflate(rows);
    // One stream is cut at arbitrary bytes, so 5 bytes in pieces of 2 become 2, 2 and 1. A zlib
    // stream is never empty, so the piece is never 0 and the loop advances.
    const std::size_t piece = dataChunkBytes == 0 ? data.size() : dataChunkBytes;
    for (std::size_t at = 0; at < data.size(); at += piece)
        chunks.push_back({"IDAT", ImageBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                             data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + piece)))});
    chunks.push_back({"IEND", {}});
    return chunks;
}

void FilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
               std::size_t pixelBytes)
{
    // From the right, so that every byte is predicted from the plain bytes
    // on its left.
    for (std::size_t i = bytes; i-- > 0;) {
        const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
        const int b = above[i];
        const int c = i >= pixelBytes ? above[i - pixelBytes] : 0;
        int predicted = 0;
        switch (filter) {
        case 1:
            predicted = a;
            break;
        case 2:
            predicted = b;
            break;
        case 3:
            predicted = (a + b) / 2;
            break;
        case 4: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Paeth: the neighbour closest to a + b - c, ties going to a, then b. With a = 10, b =
            // 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is taken.
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
        default:
            break;
        }
        // The difference wraps modulo 256, which the decoder's addition undoes: 5 - 10 is stored
        // as 251, and 251 + 10 gives 5 again.
        row[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

ImageBytes Deflate(const ImageBytes& bytes)
{
    // The worst-case size, so the output always fits. compress2 then sets `size` to the bytes
    // really used, and the vector is cut to that.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    ImageBytes out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

ImageBytes StoredChunk(const PngChunk& chunk)
{
    ImageBytes bytes;
    PutU32(bytes, static_cast<std::uint32_t>(chunk.data.size()));
    bytes.insert(bytes.end(), chunk.type.begin(), chunk.type.end());
    bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());
    // The CRC covers type and data but not the length, hence the 4 bytes skipped.
    uLong crc = crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4));
    PutU32(bytes, static_cast<std::uint32_t>(crc));
    return bytes;
}

// Writes the chunks in the order given and checks nothing, so missing, repeated or misplaced
// chunks go into the file as they are.
ImageBytes PngFixture::AssemblePng(const std::vector<PngChunk>& chunks)
{
    ImageBytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& chunk : chunks) {
        const ImageBytes stored = StoredChunk(chunk);
        bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    return bytes;
}

ImageBytes JpegFixture::Build() const
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The standard handler prints a fatal error and exits the process, so the calls below return
    // no failure to check.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Reads the input colour space, so that must be set before. It also resets the coding
    // parameters, so quality, progression and arithmetic coding must come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (!exifTiff.empty()) {
        ImageBytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exifTiff.begin(), exifTiff.end());
        // Extra markers must be written after the compressor starts and before the first scanline.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(components);
    std::vector<std::uint8_t> row(rowBytes);
    while (cinfo.next_scanline < height) {
        const auto* first = samples.data() + cinfo.next_scanline * rowBytes;
        // Copied because libjpeg takes a pointer to non-const samples. `samples` must hold height
        // * rowBytes bytes; nothing here checks it.
        row.assign(first, first + rowBytes);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Only after jpeg_finish_compress do `buffer` and `size` describe the whole file. The library
    // allocated the buffer with malloc, so it is copied out and then freed here.
    ImageBytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

ImageBytes ExifWithOrientation(std::uint16_t orientation, bool bigEndian)
{
    ImageBytes tiff;
    const auto put16 = [&](std::uint16_t value) {
        if (bigEndian)
            tiff.insert(tiff.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
        else
            tiff.insert(tiff.end(), {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
    };
    const auto put32 = [&](std::uint32_t value) {
        if (bigEndian) {
            put16(static_cast<std::uint16_t>(value >> 16));
            put16(static_cast<std::uint16_t>(value));
        } else {
            put16(static_cast<std::uint16_t>(value));
            put16(static_cast<std::uint16_t>(value >> 16));
        }
    };
    tiff.insert(tiff.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'}
                                      : std::initializer_list<std::uint8_t>{'I', 'I'});
    put16(42);
    put32(8);  // the first directory follows the header
    put16(2);  // entries: a resolution unit first, so the orientation is not the only one
    put16(296);
    put16(3);
    put32(1);
    put16(2);
    put16(0);
    put16(274);
    put16(3);
    put32(1);
    // A 16-bit value sits at the start of its 4-byte field in either byte order, so zeros follow
    // it. put32(6) in big-endian would give 00 00 00 06, which reads as 0.
    put16(orientation);
    put16(0);
    put32(0);  // no next directory
    return tiff;
}

PngFixture EverySixteenBitValue(PngColour colour)
{
    PngFixture png;
    png.width = 256;
    png.height = 256;
    png.colour = colour;
    png.bitDepth = 16;
    const std::uint32_t channels = png.Channels();
    // The products may pass 2^32 for the later channels, but that wrap is a multiple of 65536 and
    // leaves the low 16 bits right.
    for (std::uint32_t i = 0; i < 65536; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            // Odd multipliers permute the 16-bit values.
            png.samples.push_back(static_cast<std::uint16_t>(i * (2 * c * 20011 + 1) + c * 7919));
    return png;
}

PngFixture RoundedToEightBits(PngFixture png)
{
    png.bitDepth = 8;
    // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 /
    // 65535 = 1. The largest product, 65535 * 255, fits 32 bits.
    for (std::uint16_t& sample : png.samples)
        sample = static_cast<std::uint16_t>((std::uint32_t{sample} * 255 + 32767) / 65535);
    return png;
}

}  // namespace quovist::testing
