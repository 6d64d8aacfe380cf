// PNG files through libspng: grey pictures become indices over 256 greys,
// 16-bit grey ones 16-bit greys, palette pictures keep their colours,
// everything else becomes red, green and blue: 8-bit samples as bytes,
// 16-bit ones as 16-bit samples (the grey of a grey picture with alpha in
// all three), so that a depth map keeps its precision. Alpha and tRNS are
// ignored.
//
// libspng reads and checks the header and the chunks before the picture
// data. The rows of a file that is not interlaced are then inflated here, a
// row at a time as they are asked for, by ISA-L's inflater (twice as fast as
// zlib's, whose inflating had become most of a build from a PNG depth map),
// and their filters undone here too: libspng takes rows of one- and
// two-byte pixels a byte at a time, testing the filter type on each, which
// made it a third of a build from a 16-bit depth map. An interlaced file holds its rows in no order, so
// libspng decodes it whole when its first row is asked for, once the memory
// it needs is known to be there. Either way rows come as the file stores
// them (packed samples, 16 bits big-endian) and are converted here, so that
// every colour type is reduced by the same rules.
//
// Compressed metadata (zTXt, iTXt, iCCP) is of no use to a stereogram and a
// small chunk of it can inflate to gigabytes: such chunks are passed over
// in the bytes libspng is given, so it never sees them.
#include <isa-l/igzip_lib.h>
#include <spng.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "formats/bitmap_layout.h"
#include "formats/formats.h"
#include "formats/orientation.h"
#include "formats/png_data.h"
#include "io/memory_budget.h"
#include "rows/row_simd.h"

namespace quovist {

namespace {

// Deflate cannot shrink data by more than about 1032 to 1, so a file far
// smaller than that share of its rows cannot hold them: such a file is
// refused before any buffer of the picture's size is taken.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Memory that metadata chunks (text, ICC profiles, Exif) may take.
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;
constexpr std::uint64_t kSignatureSize = 8;
// Bytes of picture data read at a time, at first and at most.
constexpr std::size_t kFirstDataRead = 8192;
constexpr std::size_t kLargestDataRead = std::size_t{1} << 18;
// Bytes of the stream after the picture inflated in search of its end.
constexpr std::size_t kBeyondThePicture = std::size_t{1} << 16;

std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

// Ancillary chunks whose data is compressed.
bool Skipped(const std::uint8_t* type)
{
    return std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0 ||
           std::memcmp(type, "iCCP", 4) == 0;
}

std::string Describe(int code)
{
    switch (code) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
        return "the file is cut short";
    case SPNG_ECHUNK_CRC:
        return "a chunk's checksum (CRC) is wrong: the file is damaged";
    case SPNG_ECHUNK_POS:
        return "its chunks are in the wrong order";
    case SPNG_ENOIHDR:
    case SPNG_EIHDR_SIZE:
        return "the file does not begin with its header chunk (IHDR)";
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
        return "the compressed picture data is damaged";
    case SPNG_EFILTER:
        return "a row has an unknown filter type";
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
        return "it holds a critical chunk this program does not know";
    case SPNG_ECHUNK_SIZE:
    case SPNG_ECHUNK_STDLEN:
        return "a chunk has an impossible length";
    case SPNG_ECHUNK_LIMITS:
        return "its metadata chunks are too large";
    case SPNG_EWIDTH:
        return "its width is 0 or impossible";
    case SPNG_EHEIGHT:
        return "its height is 0 or impossible";
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
        return "its bit depth and colour type are not a valid pair";
    case SPNG_EINTERLACE_METHOD:
        return "unknown interlace method";
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
        return "unknown compression or filter method";
    case SPNG_ENOPLTE:
        return "a palette picture without a palette (PLTE chunk)";
    case SPNG_EPLTE_IDX:
        return "a pixel's colour index lies outside the palette";
    case SPNG_EMEM:
        return "out of memory";
    default:
        return std::string("the file is damaged (") + spng_strerror(code) + ")";
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen samples at a time by one byte shuffle; returns the samples done.
__attribute__((target("avx2"))) std::size_t ToMachineOrder16Avx2(const std::uint8_t* from, std::uint8_t* to,
                                                                 std::size_t count)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * i),
                            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * i)), swap));
    return i;
}
#endif

// 16-bit samples, most significant byte first as PNG stores them, in the
// machine's order; `to` may be `from`. Eight at a time where the machine
// has SSE2 (and so is little-endian), sixteen with AVX2.
void ToMachineOrder16(const std::uint8_t* from, std::uint8_t* to, std::size_t count)
{
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (Avx2Used())
        i = ToMachineOrder16Avx2(from, to, count);
#endif
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(samples, 8), _mm_srli_epi16(samples, 8)));
    }
#endif
    for (; i < count; ++i) {
        const auto grey = static_cast<std::uint16_t>((from[2 * i] << 8) | from[2 * i + 1]);
        std::memcpy(to + 2 * i, &grey, 2);
    }
}

// A 16-bit sample as PNG stores it, most significant byte first.
std::uint16_t Sample16(const std::uint8_t* stored)
{
    return static_cast<std::uint16_t>((stored[0] << 8) | stored[1]);
}

class PngReader final : public ImageReader {
public:
    explicit PngReader(std::unique_ptr<ByteSource> source)
        : ImageReader(source->name()), source_(std::move(source)), context_(spng_ctx_new(0))
    {
        if (!context_)
            Fail("out of memory");
        spng_set_chunk_limits(context_.get(), std::numeric_limits<std::int32_t>::max(), kChunkCacheLimit);
        // Metadata this program never uses may be damaged without harm.
        spng_set_crc_action(context_.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
        Check(spng_set_png_stream(context_.get(), ReadCallback, this));

        Check(spng_get_ihdr(context_.get(), &header_));
        if (header_.width > kMaxDimension)
            Fail("width " + std::to_string(header_.width) + " is larger than " + std::to_string(kMaxDimension));
        if (header_.height > kMaxDimension)
            Fail("height " + std::to_string(header_.height) + " is larger than " + std::to_string(kMaxDimension));
        std::size_t rawSize = 0;
        Check(spng_decoded_image_size(context_.get(), SPNG_FMT_RAW, &rawSize));
        rawRowBytes_ = rawSize / header_.height;
        const std::uint64_t rows = std::uint64_t{header_.height} * (rawRowBytes_ + 1);
        if (rows > kMaxDeflateRatio * ImageDataLength(rows) + 4096)
            Fail("the file is too short for its " + std::to_string(header_.width) + " x " +
                 std::to_string(header_.height) + " picture");

        info_.width = header_.width;
        info_.height = header_.height;
        info_.storage = "a PNG image";
        switch (header_.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            info_.format = header_.bit_depth == 16 ? PixelFormat::Grey16 : PixelFormat::Indexed8;
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
                std::fill_n(info_.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
            info_.colours = kPaletteEntries;
            info_.grey = true;
            break;
        case SPNG_COLOR_TYPE_INDEXED: {
            spng_plte palette{};
            Check(spng_get_plte(context_.get(), &palette));
            info_.format = PixelFormat::Indexed8;
            for (std::uint32_t i = 0; i < palette.n_entries; ++i) {
                info_.palette[4 * i] = palette.entries[i].blue;
                info_.palette[4 * i + 1] = palette.entries[i].green;
                info_.palette[4 * i + 2] = palette.entries[i].red;
            }
            info_.colours = palette.n_entries;
            break;
        }
        default:
            info_.format = header_.bit_depth == 16 ? PixelFormat::Rgb48 : PixelFormat::Rgb24;
            break;
        }

        // Reads the chunks before the data: a failure there is the file's.
        spng_exif exif{};
        const int exifStatus = spng_get_exif(context_.get(), &exif);
        if (exifStatus == 0)
            info_.orientation = ExifOrientation({reinterpret_cast<const std::uint8_t*>(exif.data), exif.length});
        else if (exifStatus != SPNG_ECHUNKAVAIL)
            Check(exifStatus);

        if (header_.interlace_method == SPNG_INTERLACE_NONE) {
            // libspng's last checks of what comes before the data (a palette
            // picture's palette); the rows are then taken from here.
            Check(spng_decode_image(context_.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE));
            raw_.assign(3 * (rawRowBytes_ + 1), 0);
            StartData();
        }
    }

    bool randomAccess() const override { return header_.interlace_method != SPNG_INTERLACE_NONE; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        if (!failure_.empty())
            throw Error(failure_);
        if (std::uint64_t{first} + count > info_.height)
            throw Error(name() + ": rows " + std::to_string(first) + " to " + std::to_string(first + count) +
                        " asked of a picture of " + std::to_string(info_.height));
        if (randomAccess()) {
            if (raw_.empty())
                DecodeWhole();
            for (std::uint32_t i = 0; i < count; ++i)
                Convert(raw_.data() + std::size_t{first + i} * rawRowBytes_, out + static_cast<std::ptrdiff_t>(i) * pitch);
            return;
        }
        if (first != nextRow_)
            throw Error(name() + ": rows must be read in order (asked for row " + std::to_string(first) +
                        ", next is " + std::to_string(nextRow_) + ")");
        // Three stored rows, each led by its filter type: the row above
        // (zeros above the first) and the one or two being restored, two
        // where the call asks for both, so that they can be taken side by
        // side.
        const std::size_t stored = rawRowBytes_ + 1;
        const auto storedRow = [&](std::uint32_t row) { return raw_.data() + row % 3 * stored; };
        for (std::uint32_t i = 0; i < count;) {
            const std::uint32_t rows = std::min(2u, count - i);
            std::uint8_t* here = storedRow(nextRow_);
            std::uint8_t* below = storedRow(nextRow_ + 1);
            const std::uint8_t* above = storedRow(nextRow_ + 2);
            Inflate(here, stored);
            // The first row's filter type is known good before the second is
            // inflated, so that a bad one is the damage reported.
            if (here[0] > static_cast<std::uint8_t>(PngFilter::Paeth))
                Fail(Describe(SPNG_EFILTER));
            if (rows == 2)
                Inflate(below, stored);
            const bool restored =
                rows == 2 ? UnfilterTwoRows(here[0], here + 1, below[0], below + 1, above + 1, rawRowBytes_, pixelBytes_)
                          : UnfilterRow(here[0], here + 1, above + 1, rawRowBytes_, pixelBytes_);
            if (!restored)
                Fail(Describe(SPNG_EFILTER));
            for (std::uint32_t r = 0; r < rows; ++r)
                Convert(storedRow(nextRow_ + r) + 1, out + static_cast<std::ptrdiff_t>(i + r) * pitch);
            i += rows;
            nextRow_ += rows;
            if (nextRow_ == info_.height)
                FinishData();
        }
    }

    void CheckRest() override
    {
        if (!failure_.empty())
            throw Error(failure_);
        CheckChunksFrom(kSignatureSize, false);
    }

private:
    // The chunks from `at` to IEND: the critical ones must be whole and
    // their checksums right; after the picture data (`afterData`) none may
    // be one that belongs before it.
    void CheckChunksFrom(std::uint64_t at, bool afterData)
    {
        const std::uint64_t size = source_->size();
        std::vector<std::uint8_t> block(std::size_t{1} << 16);
        for (;;) {
            std::uint8_t header[8];
            if (source_->ReadAt(at, header) < sizeof header)
                Fail(Describe(SPNG_EOF));
            const std::uint32_t length = BigEndian32(header);
            if (length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                Fail(Describe(SPNG_ECHUNK_SIZE));
            if (at + 12 + length > size)
                Fail(Describe(SPNG_EOF));
            const std::uint8_t* type = header + 4;
            if (afterData && (std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
                              std::memcmp(type, "IDAT", 4) == 0))
                Fail(Describe(SPNG_ECHUNK_POS));
            if (afterData && (type[0] & 0x20) == 0 && std::memcmp(type, "IEND", 4) != 0)
                Fail(Describe(SPNG_ECHUNK_UNKNOWN_CRITICAL));
            // Only critical chunks: damaged metadata passes, as when decoding.
            if ((header[4] & 0x20) == 0) {
                std::uint32_t crc = Crc32(0, header + 4, 4);
                for (std::uint64_t done = 0; done < length;) {
                    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
                    if (source_->ReadAt(at + 8 + done, {block.data(), take}) < take)
                        Fail(Describe(SPNG_EOF));
                    crc = Crc32(crc, block.data(), take);
                    done += take;
                }
                std::uint8_t stored[4];
                if (source_->ReadAt(at + 8 + length, stored) < sizeof stored)
                    Fail(Describe(SPNG_EOF));
                if (BigEndian32(stored) != crc)
                    Fail(Describe(SPNG_ECHUNK_CRC));
            }
            if (std::memcmp(header + 4, "IEND", 4) == 0)
                return;
            at += std::uint64_t{length} + 12;
        }
    }

    struct FreeContext {
        void operator()(spng_ctx* context) const { spng_ctx_free(context); }
    };

    // libspng is C: a failing read must not throw through it, so the error
    // is kept and the read reports an I/O failure.
    static int ReadCallback(spng_ctx*, void* user, void* destination, std::size_t length)
    {
        auto& reader = *static_cast<PngReader*>(user);
        try {
            return reader.ReadPassingOver(static_cast<std::uint8_t*>(destination), length) ? 0 : SPNG_IO_EOF;
        } catch (...) {
            reader.readError_ = std::current_exception();
            return SPNG_IO_ERROR;
        }
    }

    // The file's bytes without the skipped chunks; false when it ends first.
    bool ReadPassingOver(std::uint8_t* out, std::size_t length)
    {
        while (length > 0) {
            if (offset_ >= kSignatureSize && chunkLeft_ == 0)
                NextChunk();
            std::uint64_t span = offset_ < kSignatureSize ? kSignatureSize - offset_ : chunkLeft_;
            if (span == 0)
                span = length;  // a header cut short: the read comes up short
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, span));
            const std::size_t got = source_->ReadAt(offset_, {out, want});
            if (offset_ >= kSignatureSize)
                chunkLeft_ -= std::min<std::uint64_t>(got, chunkLeft_);
            offset_ += got;
            if (got < want)
                return false;
            out += got;
            length -= got;
        }
        return true;
    }

    // At the start of a chunk: moves past the chunks that are skipped.
    void NextChunk()
    {
        for (;;) {
            std::uint8_t header[8];
            if (source_->ReadAt(offset_, header) < sizeof header) {
                chunkLeft_ = 0;
                return;
            }
            const std::uint32_t length = BigEndian32(header);
            chunkLeft_ = std::uint64_t{length} + 12;
            // A length over 2^31 is an error libspng names.
            if (length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) || !Skipped(header + 4))
                return;
            offset_ += chunkLeft_;
        }
    }

    // The bytes of the IDAT chunks together, found from the chunk headers
    // alone: what `rows` bytes must be inflated from. The count stops once
    // they are enough, so that a big file is not read through to its end.
    std::uint64_t ImageDataLength(std::uint64_t rows) const
    {
        std::uint64_t total = 0;
        const std::uint64_t size = source_->size();
        for (std::uint64_t at = kSignatureSize; at + 8 <= size && rows > kMaxDeflateRatio * total + 4096;) {
            std::uint8_t header[8];
            if (source_->ReadAt(at, header) < sizeof header)
                break;
            const std::uint32_t length = BigEndian32(header);
            if (std::memcmp(header + 4, "IDAT", 4) == 0)
                total += length;
            else if (std::memcmp(header + 4, "IEND", 4) == 0)
                break;
            at += std::uint64_t{length} + 12;
        }
        return total;
    }

    [[noreturn]] void Fail(const std::string& reason)
    {
        failure_ = name() + ": " + reason;
        throw Error(failure_);
    }

    void Check(int status)
    {
        if (status == 0)
            return;
        if (readError_) {
            try {
                std::rethrow_exception(readError_);
            } catch (const std::exception& error) {
                failure_ = error.what();
                throw;
            }
        }
        Fail(Describe(status));
    }

    // The picture data of a file that is not interlaced: the IDAT chunks in
    // a row, their bytes one zlib stream, inflated here and checked as it
    // goes, the chunks' CRCs and the stream's Adler-32 alike.
    void StartData()
    {
        pixelBytes_ = std::max(1u, header_.bit_depth * Channels() / 8);
        // The zlib header is read and checked here; the inflater checks the
        // Adler-32 after the deflate data against what it gave.
        inflater_ = std::make_unique<inflate_state>();
        isal_inflate_init(inflater_.get());
        inflater_->crc_flag = ISAL_ZLIB_NO_HDR_VER;
        input_.resize(kFirstDataRead);
        // libspng has read the chunks up to the first IDAT: they are whole.
        for (std::uint64_t at = kSignatureSize;;) {
            std::uint8_t header[8];
            if (source_->ReadAt(at, header) < sizeof header)
                break;
            if (std::memcmp(header + 4, "IDAT", 4) == 0) {
                OpenDataChunk(at, header);
                return;
            }
            at += std::uint64_t{BigEndian32(header)} + 12;
        }
        dataEnded_ = true;
    }

    std::uint32_t Channels() const
    {
        switch (header_.color_type) {
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return 3;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return 4;
        default:
            return 1;
        }
    }

    void OpenDataChunk(std::uint64_t at, const std::uint8_t* header)
    {
        const std::uint32_t length = BigEndian32(header);
        if (length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            Fail(Describe(SPNG_ECHUNK_SIZE));
        chunkAt_ = at + 8;
        dataLeft_ = length;
        dataCrc_ = Crc32(0, header + 4, 4);
    }

    // Gives the inflater more of the data when it has taken all it had;
    // false once the IDAT chunks have ended and it has taken all of them.
    bool MoreData()
    {
        while (inflater_->avail_in == 0 && !dataEnded_) {
            if (dataLeft_ == 0) {
                // The chunk is whole: its checksum, then the next chunk.
                std::uint8_t check[12];
                const std::size_t got = source_->ReadAt(chunkAt_, check);
                if (got < 4)
                    Fail(Describe(SPNG_EOF));
                if (BigEndian32(check) != dataCrc_)
                    Fail(Describe(SPNG_ECHUNK_CRC));
                afterData_ = chunkAt_ + 4;
                if (got < sizeof check || std::memcmp(check + 8, "IDAT", 4) != 0) {
                    dataEnded_ = true;
                    return false;
                }
                OpenDataChunk(afterData_, check + 4);
                continue;
            }
            // Reads grow from a few rows' worth, so that a few rows are read
            // from the start of a big file, to a few system calls a megabyte.
            if (input_.size() < kLargestDataRead && chunkAt_ > kFirstDataRead)
                input_.resize(2 * input_.size());
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, input_.size()));
            if (source_->ReadAt(chunkAt_, {input_.data(), take}) < take)
                Fail(Describe(SPNG_EOF));
            dataCrc_ = Crc32(dataCrc_, input_.data(), take);
            chunkAt_ += take;
            dataLeft_ -= static_cast<std::uint32_t>(take);
            inflater_->next_in = input_.data();
            inflater_->avail_in = static_cast<std::uint32_t>(take);
        }
        return inflater_->avail_in > 0;
    }

    // One byte of the data before the deflate stream (the zlib header);
    // false once the IDAT chunks have ended.
    bool NextDataByte(std::uint8_t& byte)
    {
        if (!MoreData())
            return false;
        byte = *inflater_->next_in++;
        --inflater_->avail_in;
        return true;
    }

    // The next `length` bytes of the stored rows into `out`.
    void Inflate(std::uint8_t* out, std::size_t length)
    {
        if (!headerRead_) {
            std::uint8_t method = 0, flags = 0;
            if (!NextDataByte(method) || !NextDataByte(flags))
                Fail(Describe(SPNG_EIDAT_TOO_SHORT));
            // Deflate with a window of at most 32 KiB, no preset dictionary.
            if ((method & 0x0F) != 8 || (method >> 4) > 7 || (method * 256u + flags) % 31 != 0 || (flags & 0x20) != 0)
                Fail(Describe(SPNG_EZLIB));
            headerRead_ = true;
        }
        while (length > 0) {
            if (streamEnded_)
                Fail(Describe(SPNG_EIDAT_TOO_SHORT));
            // The inflater decodes ahead of what it gives and holds a few
            // bytes of input unread: with the data all taken it may still
            // have rows to give.
            const bool input = MoreData();
            const std::size_t produced = InflateInto(out, length);
            if (produced == 0 && !input && !streamEnded_)
                Fail(Describe(SPNG_EIDAT_TOO_SHORT));
            out += produced;
            length -= produced;
        }
    }

    // One call of the inflater into `length` bytes at `out`: what it gave.
    // A wrong Adler-32 is damage, and so is a stream that has input and can
    // go no further.
    std::size_t InflateInto(std::uint8_t* out, std::size_t length)
    {
        const std::uint32_t given = inflater_->avail_in;
        inflater_->next_out = out;
        inflater_->avail_out = static_cast<std::uint32_t>(length);
        const int status = isal_inflate(inflater_.get());
        LeaveWideRegisters();
        const std::size_t produced = length - inflater_->avail_out;
        if (status != ISAL_DECOMP_OK || (produced == 0 && given > 0 && inflater_->avail_in == given))
            Fail(Describe(SPNG_EIDAT_STREAM));
        // The stream and its Adler-32 read and checked.
        if (inflater_->block_state == ISAL_BLOCK_FINISH)
            streamEnded_ = true;
        return produced;
    }

    // After the last row: the rest of the stream and its Adler-32, the rest
    // of the IDAT chunks, and the chunks after them up to IEND. Bytes after
    // the picture in the stream are passed over; a stream that stops short
    // of its Adler-32 where the chunks end has given the whole picture, and
    // so has one that goes on past kBeyondThePicture bytes, unchecked: a
    // stream ends right after its last row, and a hostile one could inflate
    // to gigabytes more. The inflater decodes ahead of what it gives, so the
    // rest of the stream may be inside it already.
    void FinishData()
    {
        std::uint8_t spare[4096];
        for (std::size_t beyond = 0; !streamEnded_ && beyond < kBeyondThePicture;) {
            const bool input = MoreData();
            const std::size_t produced = InflateInto(spare, sizeof spare);
            if (produced == 0 && !input)
                break;
            beyond += produced;
        }
        while (!dataEnded_) {
            inflater_->avail_in = 0;
            MoreData();
        }
        CheckChunksFrom(afterData_, true);
    }

    void DecodeWhole()
    {
        std::size_t size = 0;
        Check(spng_decoded_image_size(context_.get(), SPNG_FMT_RAW, &size));
        RequireMemory(name(), size, "this interlaced picture");
        raw_.resize(size);
        Check(spng_decode_image(context_.get(), raw_.data(), raw_.size(), SPNG_FMT_RAW, 0));
        ReadToTheEnd();
    }

    // The chunks after the rows, up to IEND: the checksum of the last data
    // chunk is only checked there, and a file without its end is cut short.
    void ReadToTheEnd() { Check(spng_decode_chunks(context_.get())); }

    // One row as the file stores it to the reader's pixels.
    void Convert(const std::uint8_t* raw, std::uint8_t* out) const
    {
        const std::uint32_t width = info_.width;
        const std::uint32_t bits = header_.bit_depth;
        switch (header_.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
        case SPNG_COLOR_TYPE_INDEXED:
            if (bits == 16) {
                ToMachineOrder16(raw, out, width);
            } else if (bits == 8) {
                std::memcpy(out, raw, width);
            } else {
                // Packed samples, the leftmost pixel in the highest bits;
                // grey levels are spread over 0 to 255.
                const std::uint32_t mask = (1u << bits) - 1;
                const std::uint32_t scale = header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 255 / mask : 1;
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint32_t bit = x * bits;
                    const std::uint32_t shift = 8 - bits - bit % 8;
                    out[x] = static_cast<std::uint8_t>(((raw[bit / 8] >> shift) & mask) * scale);
                }
            }
            return;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            if (bits == 16) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint16_t grey = Sample16(raw + 4 * x);
                    const std::uint16_t colour[3] = {grey, grey, grey};
                    std::memcpy(out + 6 * x, colour, sizeof colour);
                }
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x)
                std::fill_n(out + 3 * x, 3, raw[2 * x]);
            return;
        default: {
            const std::uint32_t channels = header_.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
            if (bits == 16) {
                if (channels == 3) {
                    ToMachineOrder16(raw, out, std::size_t{width} * 3);
                    return;
                }
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint16_t colour[3] = {Sample16(raw + 8 * x), Sample16(raw + 8 * x + 2),
                                                     Sample16(raw + 8 * x + 4)};
                    std::memcpy(out + 6 * x, colour, sizeof colour);
                }
            } else if (channels == 3) {
                std::memcpy(out, raw, std::size_t{width} * 3);
            } else {
                for (std::uint32_t x = 0; x < width; ++x)
                    std::memcpy(out + 3 * x, raw + 4 * x, 3);
            }
            return;
        }
        }
    }

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<spng_ctx, FreeContext> context_;
    std::uint64_t offset_ = 0;     // in the file
    std::uint64_t chunkLeft_ = 0;  // of the chunk being passed on to libspng
    std::exception_ptr readError_;
    std::string failure_;
    spng_ihdr header_{};
    std::size_t rawRowBytes_ = 0;
    // Every row of an interlaced picture; two stored rows of one that is not.
    std::vector<std::uint8_t> raw_;
    std::uint32_t nextRow_ = 0;
    unsigned pixelBytes_ = 1;  // what the filters look back over

    // The picture data of a file that is not interlaced.
    std::unique_ptr<inflate_state> inflater_;  // 87 KB, most of it the window it decodes into
    std::vector<std::uint8_t> input_;
    std::uint64_t chunkAt_ = 0;    // the next unread byte of the IDAT chunk
    std::uint32_t dataLeft_ = 0;   // unread bytes of its data
    std::uint32_t dataCrc_ = 0;    // of its type and the data read so far
    std::uint64_t afterData_ = 0;  // the chunk after the last IDAT
    bool dataEnded_ = false;
    bool headerRead_ = false;
    bool streamEnded_ = false;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPng(std::unique_ptr<ByteSource> source)
{
    return std::make_unique<PngReader>(std::move(source));
}

}  // namespace quovist
