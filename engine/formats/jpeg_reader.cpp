// JPEG files through libjpeg-turbo: grey pictures become indices over 256
// greys, colour ones red, green and blue; CMYK is refused. Rows are decoded
// top-down as they are asked for.
//
// libjpeg reports a failure by calling error_exit, which must not return; it
// long-jumps back to Guarded below. No C++ object with a destructor lives in
// the frames it jumps over. libjpeg only warns about damaged or missing
// data and fills the rest with grey; those warnings are failures here.
//
// A progressive picture is decoded scan by scan over coefficients held
// whole, so before it starts its scans are counted from the markers of the
// file and the memory it needs is checked: a file of hundreds of tiny scans
// or a huge claimed size is refused at once, not after the work.

// jpeglib.h uses FILE without including <cstdio>; jerror.h needs jpeglib.h.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "error.h"
#include "formats/bitmap_layout.h"
#include "formats/formats.h"
#include "formats/orientation.h"
#include "io/memory_budget.h"

namespace quovist {

namespace {

// More scans than any encoder writes; a damaged progressive file can
// otherwise make libjpeg rework the whole picture for every tiny scan.
constexpr int kMaxScans = 100;
constexpr const char* kTooManyScans = "the file has more than 100 scans, more than any encoder writes";
// What libjpeg may take for a progressive picture's coefficients, which it
// holds whole.
constexpr long kMaxDecoderMemory = 2L << 30;
constexpr std::size_t kInputChunk = 64 * 1024;

std::string TooLargeToDecode()
{
    return "a progressive JPEG this large needs more than " + std::to_string(kMaxDecoderMemory >> 20) +
           " MB to decode";
}

// Everything the C callbacks reach, found through cinfo.client_data.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr input{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX + 64] = {};
    bool created = false;

    ByteSource* source = nullptr;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> chunk;
    std::exception_ptr readError;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

Decoder& Of(j_common_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }
Decoder& Of(j_decompress_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }

[[noreturn]] void Leave(Decoder& decoder) { std::longjmp(decoder.jump, 1); }

[[noreturn]] void LeaveWith(Decoder& decoder, const char* reason)
{
    std::snprintf(decoder.message, sizeof decoder.message, "%s", reason);
    Leave(decoder);
}

// Plain words for the failures a user meets; libjpeg's own text otherwise.
void Explain(j_common_ptr cinfo)
{
    Decoder& decoder = Of(cinfo);
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JERR_INPUT_EOF:
    case JERR_INPUT_EMPTY:
        std::snprintf(decoder.message, sizeof decoder.message, "the file is cut short");
        return;
    case JERR_IMAGE_TOO_BIG:
        std::snprintf(decoder.message, sizeof decoder.message,
                      "JPEG images wider or taller than %d pixels cannot be read", static_cast<int>(JPEG_MAX_DIMENSION));
        return;
    case JERR_NO_BACKING_STORE:
        std::snprintf(decoder.message, sizeof decoder.message, "%s", TooLargeToDecode().c_str());
        return;
    default:
        break;
    }
    char text[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, text);
    switch (cinfo->err->msg_code) {
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOT_COMPILED:
        std::snprintf(decoder.message, sizeof decoder.message, "a kind of JPEG this program cannot read (%s)",
                      text);
        return;
    default:
        std::snprintf(decoder.message, sizeof decoder.message, "the file is damaged (%s)", text);
        return;
    }
}

void ErrorExit(j_common_ptr cinfo)
{
    Explain(cinfo);
    Leave(Of(cinfo));
}

// Warnings that mean the picture would be shown wrong are failures; the
// harmless ones (extra bytes between markers, odd metadata) pass.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        ErrorExit(cinfo);
    default:
        break;
    }
}

void CheckScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        LeaveWith(Of(cinfo), kTooManyScans);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo)
{
    Decoder& decoder = Of(cinfo);
    std::size_t got = 0;
    if (decoder.source != nullptr) {
        bool failed = false;
        try {
            got = decoder.source->ReadAt(decoder.offset, decoder.chunk);
        } catch (...) {
            decoder.readError = std::current_exception();
            failed = true;
        }
        if (failed)
            Leave(decoder);
    }
    if (got == 0) {
        // Data in memory ends here too. The warning is a failure.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        return FALSE;
    }
    decoder.offset += got;
    cinfo->src->next_input_byte = decoder.chunk.data();
    cinfo->src->bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto skip = static_cast<std::size_t>(count);
    jpeg_source_mgr& input = *cinfo->src;
    if (skip <= input.bytes_in_buffer) {
        input.next_input_byte += skip;
        input.bytes_in_buffer -= skip;
        return;
    }
    skip -= input.bytes_in_buffer;
    input.bytes_in_buffer = 0;
    Decoder& decoder = Of(cinfo);
    if (decoder.source == nullptr || decoder.offset + skip > decoder.source->size()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        return;
    }
    decoder.offset += skip;
}

// Reads a source from the start, a block at a time.
class Cursor {
public:
    explicit Cursor(ByteSource& source) : source_(source), block_(kInputChunk) {}

    // The next byte; false at the end.
    bool Next(std::uint8_t& byte)
    {
        if (at_ == got_) {
            offset_ += got_;
            got_ = source_.ReadAt(offset_, block_);
            at_ = 0;
            if (got_ == 0)
                return false;
        }
        byte = block_[at_++];
        return true;
    }
    void Skip(std::uint64_t count)
    {
        const std::uint64_t here = std::min<std::uint64_t>(count, got_ - at_);
        at_ += here;
        if (count > here) {
            offset_ += got_ + (count - here);
            got_ = at_ = 0;
        }
    }

private:
    ByteSource& source_;
    std::vector<std::uint8_t> block_;
    std::uint64_t offset_ = 0;
    std::size_t got_ = 0;
    std::size_t at_ = 0;
};

// The scans (SOS markers) of the file, counted up to `limit` + 1: marker
// segments are stepped over by their lengths, and the coded data of a scan
// ends at the first marker that is neither a stuffed 0xFF nor a restart.
int CountScans(ByteSource& source, int limit)
{
    Cursor cursor(source);
    std::uint8_t byte = 0;
    int scans = 0;
    while (cursor.Next(byte)) {
        if (byte != 0xFF)
            continue;
        std::uint8_t marker = 0xFF;
        while (marker == 0xFF)
            if (!cursor.Next(marker))
                return scans;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD8 || marker == 0x01)
            continue;
        if (marker == 0xD9)
            return scans;
        std::uint8_t high = 0, low = 0;
        if (!cursor.Next(high) || !cursor.Next(low))
            return scans;
        const std::uint32_t length = (std::uint32_t{high} << 8) | low;
        cursor.Skip(length >= 2 ? length - 2 : 0);
        if (marker == 0xDA && ++scans > limit)
            return scans;
    }
    return scans;
}

// The memory libjpeg takes for the coefficients of a picture decoded whole
// (progressive or in several scans): 64 two-byte coefficients a block.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo)
{
    std::uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const auto roundUp = [](std::uint64_t value, int factor) {
            const std::uint64_t step = static_cast<std::uint64_t>(std::max(factor, 1));
            return (value + step - 1) / step * step;
        };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// The orientation of an Exif APP1 segment, 1 without one.
std::uint8_t OrientationOf(const jpeg_decompress_struct& cinfo)
{
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > sizeof kExif &&
            std::memcmp(marker->data, kExif, sizeof kExif) == 0)
            return ExifOrientation({marker->data + sizeof kExif, marker->data_length - sizeof kExif});
    return 1;
}

// Runs one libjpeg step; false when it failed (decoder.message says why).
template <typename Step>
bool Guarded(Decoder& decoder, Step step)
{
    if (setjmp(decoder.jump) != 0)
        return false;
    step();
    return true;
}

class JpegReader final : public ImageReader {
public:
    explicit JpegReader(std::unique_ptr<ByteSource> source)
        : ImageReader(source->name()), source_(std::move(source)), decoder_(std::make_unique<Decoder>())
    {
        Decoder& d = *decoder_;
        d.cinfo.err = jpeg_std_error(&d.errors);
        d.errors.error_exit = ErrorExit;
        d.errors.emit_message = EmitMessage;
        d.cinfo.client_data = &d;
        const auto whole = source_->InMemory();
        if (whole.empty()) {
            d.source = source_.get();
            d.chunk.resize(kInputChunk);
        } else {
            d.input.next_input_byte = whole.data();
            d.input.bytes_in_buffer = whole.size();
        }
        d.input.init_source = InitSource;
        d.input.fill_input_buffer = FillInput;
        d.input.skip_input_data = SkipInput;
        d.input.resync_to_restart = jpeg_resync_to_restart;
        d.input.term_source = TermSource;
        d.progress.progress_monitor = CheckScans;

        Run([&d] {
            jpeg_create_decompress(&d.cinfo);
            d.created = true;
            d.cinfo.src = &d.input;
            d.cinfo.progress = &d.progress;
            d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
            jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
            jpeg_read_header(&d.cinfo, TRUE);
        });
        const jpeg_decompress_struct& cinfo = d.cinfo;
        if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
            Fail("CMYK JPEG images cannot be used");
        if (cinfo.num_components != 1 && cinfo.num_components != 3)
            Fail("JPEG images of " + std::to_string(cinfo.num_components) + " colour components cannot be used");
        if (cinfo.image_width > kMaxDimension)
            Fail("width " + std::to_string(cinfo.image_width) + " is larger than " + std::to_string(kMaxDimension));
        if (cinfo.image_height > kMaxDimension)
            Fail("height " + std::to_string(cinfo.image_height) + " is larger than " +
                 std::to_string(kMaxDimension));

        if (jpeg_has_multiple_scans(&d.cinfo)) {
            const int scans = CountScans(*source_, kMaxScans);
            if (scans > kMaxScans)
                Fail(kTooManyScans);
            const std::uint64_t coefficients = CoefficientBytes(cinfo);
            if (coefficients > static_cast<std::uint64_t>(kMaxDecoderMemory))
                Fail(TooLargeToDecode());
            RequireMemory(name(), coefficients, "decoding this progressive JPEG");
        }

        info_.width = cinfo.image_width;
        info_.height = cinfo.image_height;
        info_.orientation = OrientationOf(cinfo);
        info_.storage = "a JPEG image";
        if (cinfo.num_components == 1) {
            d.cinfo.out_color_space = JCS_GRAYSCALE;
            info_.format = PixelFormat::Indexed8;
            for (std::uint32_t i = 0; i < kPaletteEntries; ++i)
                std::fill_n(info_.palette.begin() + 4 * i, 3, static_cast<std::uint8_t>(i));
            info_.colours = kPaletteEntries;
            info_.grey = true;
        } else {
            d.cinfo.out_color_space = JCS_RGB;
            info_.format = PixelFormat::Rgb24;
        }
    }

    bool randomAccess() const override { return false; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        if (!failure_.empty())
            throw Error(failure_);
        if (first != nextRow_ || std::uint64_t{first} + count > info_.height)
            throw Error(name() + ": rows must be read in order (asked for rows from " + std::to_string(first) +
                        ", next is " + std::to_string(nextRow_) + ")");
        Decoder& d = *decoder_;
        if (!started_) {
            // Started here rather than on opening: a progressive picture
            // takes all its memory and reads the whole file at this point.
            Run([&d] { jpeg_start_decompress(&d.cinfo); });
            started_ = true;
        }
        rows_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            rows_[i] = out + static_cast<std::ptrdiff_t>(i) * pitch;
        JSAMPARRAY rows = rows_.data();
        for (std::uint32_t done = 0; done < count;) {
            JDIMENSION got = 0;
            Run([&] { got = jpeg_read_scanlines(&d.cinfo, rows + done, count - done); });
            if (got == 0)
                Fail("the file is cut short");
            done += got;
        }
        nextRow_ += count;
    }

private:
    template <typename Step>
    void Run(Step step)
    {
        if (Guarded(*decoder_, step))
            return;
        if (decoder_->readError) {
            try {
                std::rethrow_exception(decoder_->readError);
            } catch (const std::exception& error) {
                failure_ = error.what();
                throw;
            }
        }
        Fail(decoder_->message);
    }

    [[noreturn]] void Fail(const std::string& reason)
    {
        failure_ = name() + ": " + reason;
        throw Error(failure_);
    }

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<Decoder> decoder_;
    std::vector<JSAMPROW> rows_;
    std::string failure_;
    bool started_ = false;
    std::uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> OpenJpeg(std::unique_ptr<ByteSource> source)
{
    return std::make_unique<JpegReader>(std::move(source));
}

}  // namespace quovist
