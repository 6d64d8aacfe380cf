#include "formats/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "formats/formats.h"

namespace quovist {

std::uint8_t WidenChannel(std::uint32_t value, std::uint32_t bits)
{
    // Each copy of the value fills the next `bits` bits down from the top;
    // the last copy is cut off at the bottom.
    if (bits == 0)
        return 0;
    std::uint32_t wide = 0;
    for (int at = 8 - static_cast<int>(bits);; at -= static_cast<int>(bits)) {
        if (at < 0) {
            wide |= value >> -at;
            break;
        }
        wide |= value << at;
        if (at == 0)
            break;
    }
    return static_cast<std::uint8_t>(wide);
}

namespace {

// The one way a bitmap file is refused, while it is opened or while its
// rows are read: Error("<name>: <reason>").
[[noreturn]] void RefuseFile(const std::string& name, const std::string& reason)
{
    throw Error(name + ": " + reason);
}

std::string Bytes(std::uint64_t count) { return std::to_string(count) + " bytes"; }
std::string Colours(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " colour" : " colours"); }
std::string BitsPerPixel(std::uint32_t bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel"; }

std::string Hex(std::uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

// Every read of the file goes through here: a read that would pass the end of
// the file gives false and no bytes.
class FileCursor {
public:
    explicit FileCursor(ByteSource& source) : source_(source), length_(source.size()) {}
    std::uint64_t length() const { return length_; }
    [[noreturn]] void Refuse(const std::string& reason) const { RefuseFile(source_.name(), reason); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out)
    {
        if (offset > length_ || out.size() > length_ - offset)
            return false;
        return out.empty() || source_.ReadAt(offset, out) == out.size();
    }
    // Reads what there is of `out.size()` bytes from `offset`; tells how many.
    std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out)
    {
        return offset >= length_ ? 0 : source_.ReadAt(offset, out);
    }

private:
    ByteSource& source_;
    std::uint64_t length_;
};

std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at) { return ReadU16(bytes, at); }
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) { return ReadU32(bytes, at); }

// --- Stage 1: the file header -------------------------------------------

constexpr std::size_t kFirstBytes = kFileHeaderSize + 4;  // with the info header's size

struct FileHeader {
    std::uint32_t fileSize = 0;  // bfSize
    std::uint32_t offBits = 0;   // bfOffBits
    std::uint32_t infoSize = 0;  // biSize, the first field of the info header
};

FileHeader ReadFileHeader(FileCursor& file)
{
    std::array<std::uint8_t, kFirstBytes> bytes{};
    const std::size_t got = file.ReadSome(0, bytes);
    if (got == 0)
        file.Refuse("the file is empty");
    if (!StartsAsBitmap(std::span(bytes).first(got)))
        file.Refuse("not a bitmap file (it does not start with \"BM\")");
    if (got < kFirstBytes)
        file.Refuse("the file is too short for a bitmap header (" + Bytes(file.length()) + ")");
    return {Get32(bytes, field::kFileSize), Get32(bytes, field::kOffBits), Get32(bytes, field::kInfoSize)};
}

// --- Stage 2: the info header -------------------------------------------

constexpr std::uint32_t kOs2CoreSize = 12;
constexpr std::uint32_t kLargestInfoSize = 124;

// OS/2 1.x (12), OS/2 2.x cut to its first fields (16) or whole (64), and
// Windows' 40-byte header with its extensions of 52 and 56 bytes (bit-field
// masks), 108 and 124 bytes (colour space).
bool KnownInfoSize(std::uint32_t size)
{
    switch (size) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
    }
}

struct InfoHeader {
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t clrUsed = 0;
    BitmapExtras extras;
    bool masksInHeader = false;  // Windows headers of 52 bytes or more carry the masks
    std::array<std::uint32_t, 3> masks{};
};

InfoHeader ReadInfoHeader(FileCursor& file, std::uint32_t size)
{
    if (file.length() < std::uint64_t{kFileHeaderSize} + size)
        file.Refuse("the file is too short for its " + std::to_string(size) + "-byte bitmap header (" +
                    Bytes(file.length()) + ")");
    if (!KnownInfoSize(size))
        file.Refuse("unsupported bitmap header of " + Bytes(size) +
                    "; headers of 12, 16, 40, 52, 56, 64, 108 and 124 bytes can be used");
    std::array<std::uint8_t, kLargestInfoSize> bytes{};  // fields a short header lacks stay 0
    if (!file.Read(kFileHeaderSize, std::span(bytes).first(size)))
        file.Refuse("the file is too short for its " + std::to_string(size) + "-byte bitmap header (" +
                    Bytes(file.length()) + ")");

    // The OS/2 1.x core header has 16-bit sizes, at offsets of its own
    // within the info header.
    InfoHeader header;
    header.size = size;
    if (size == kOs2CoreSize) {
        header.width = Get16(bytes, 4);
        header.height = Get16(bytes, 6);
        header.planes = Get16(bytes, 8);
        header.bitCount = Get16(bytes, 10);
        return header;
    }
    // The Windows header's fields where the file holds them, less the file
    // header before them.
    const auto in = [](std::size_t offset) { return offset - kFileHeaderSize; };
    header.width = static_cast<std::int32_t>(Get32(bytes, in(field::kWidth)));
    header.height = static_cast<std::int32_t>(Get32(bytes, in(field::kHeight)));
    header.planes = Get16(bytes, in(field::kPlanes));
    header.bitCount = Get16(bytes, in(field::kBitCount));
    header.compression = Get32(bytes, in(field::kCompression));
    header.sizeImage = Get32(bytes, in(field::kSizeImage));
    header.extras.xPelsPerMeter = Get32(bytes, in(field::kXPelsPerMeter));
    header.extras.yPelsPerMeter = Get32(bytes, in(field::kYPelsPerMeter));
    header.clrUsed = Get32(bytes, in(field::kClrUsed));
    header.extras.clrImportant = Get32(bytes, in(field::kClrImportant));
    // OS/2 2.x's 64-byte header has fields of its own where Windows' has masks.
    header.masksInHeader = size >= 52 && size != 64;
    for (std::size_t i = 0; i < 3; ++i)
        header.masks[i] = Get32(bytes, in(field::kMasks) + 4 * i);
    return header;
}

enum Compression : std::uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

std::string CompressionName(std::uint32_t compression, std::uint16_t bitCount)
{
    switch (compression) {
    case kRle8: return "RLE8 compression";
    case kRle4: return "RLE4 compression";
    // OS/2 2.x reuses these two numbers for 1-bit and 24-bit pixels.
    case kBitFields: return bitCount == 1 ? "Huffman 1D compression (OS/2)" : "bit-field masks (BI_BITFIELDS)";
    case kJpeg: return bitCount == 24 ? "RLE24 compression (OS/2)" : "JPEG compression";
    case kPng: return "PNG compression";
    case kAlphaBitFields: return "alpha bit-field masks (BI_ALPHABITFIELDS)";
    default: return "compression type " + std::to_string(compression);
    }
}

// The only compression each pixel size may have besides none.
std::optional<std::uint32_t> CompressionFor(std::uint16_t bitCount)
{
    switch (bitCount) {
    case 4: return kRle4;
    case 8: return kRle8;
    case 16: case 32: return kBitFields;
    default: return std::nullopt;
    }
}

bool BitFields(std::uint32_t compression) { return compression == kBitFields || compression == kAlphaBitFields; }

// Pixel densities further apart than this make pixels a thousand times as
// wide as high, or the other way round: no picture is meant so.
constexpr std::uint64_t kMaxDensityRatio = 1000;

void CheckInfoHeader(const FileCursor& file, const InfoHeader& h)
{
    if (h.planes != 1)
        file.Refuse("the plane count is " + std::to_string(h.planes) + " instead of 1");

    // A bit count of 0 leaves the pixel format to an embedded JPEG or PNG,
    // refused below by its compression.
    const auto valid = {1, 2, 4, 8, 16, 24, 32};
    if (std::find(valid.begin(), valid.end(), h.bitCount) == valid.end() && !(h.bitCount == 0 && h.compression != kNone))
        file.Refuse(BitsPerPixel(h.bitCount) + "; only 1, 2, 4, 8, 16, 24 and 32-bit bitmaps can be used");

    const bool huffman = h.compression == kBitFields && h.bitCount == 1;
    const bool rle24 = h.compression == kJpeg && h.bitCount == 24;
    if (h.compression > kAlphaBitFields || h.compression == kJpeg || h.compression == kPng || huffman || rle24)
        file.Refuse("the pixels use " + CompressionName(h.compression, h.bitCount) +
                    "; only uncompressed, RLE and bit-field bitmaps can be used");
    if (h.compression != kNone) {
        const auto allowed = CompressionFor(h.bitCount);
        const bool fits = allowed == h.compression || (allowed == kBitFields && h.compression == kAlphaBitFields);
        if (!fits) {
            std::string other;
            if (allowed == kBitFields)
                other = " or bit fields";
            else if (allowed)
                other = " or " + CompressionName(*allowed, h.bitCount).substr(0, 4);
            file.Refuse("the pixels use " + CompressionName(h.compression, h.bitCount) + "; only uncompressed pixels" +
                        other + " go with " + BitsPerPixel(h.bitCount));
        }
    }

    if (h.width < 0)
        file.Refuse("the image width " + std::to_string(h.width) + " is negative");
    for (const auto& [value, what] : {std::pair{h.width, "width"}, std::pair{h.height, "height"}})
        if (std::llabs(value) > kMaxDimension)
            file.Refuse(std::string("the image ") + what + " " + std::to_string(std::llabs(value)) + " is larger than " +
                        std::to_string(kMaxDimension));
    if (h.height == 0)
        file.Refuse("the image has no rows (its height is 0)");
    if (h.height < 0 && (h.compression == kRle8 || h.compression == kRle4))
        file.Refuse("RLE-compressed pixels are stored bottom-up only, but the height " + std::to_string(h.height) +
                    " says top-down");

    const std::uint64_t x = h.extras.xPelsPerMeter, y = h.extras.yPelsPerMeter;
    if (x != 0 && y != 0 && (x > kMaxDensityRatio * y || y > kMaxDensityRatio * x))
        file.Refuse("the pixel densities of " + std::to_string(x) + " across and " + std::to_string(y) +
                    " down (pixels per metre) are too far apart for a picture");

    if (h.bitCount <= 8) {
        const std::uint32_t most = 1u << h.bitCount;
        if (h.clrUsed > most)
            file.Refuse("the colour table is said to hold " + std::to_string(h.clrUsed) + " colours; " +
                        (h.bitCount == 8 ? "an " : "a ") + std::to_string(h.bitCount) + "-bit bitmap has at most " + std::to_string(most));
    }
}

// --- Stage 3: the bit-field masks ---------------------------------------

void CheckMasks(const FileCursor& file, const std::array<std::uint32_t, 3>& masks, std::uint16_t bitCount)
{
    static const char* const names[] = {"red", "green", "blue"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t mask = masks[i];
        const std::string name = std::string("the ") + names[i] + " bit-field mask";
        if (mask == 0)
            file.Refuse(name + " is empty");
        const std::uint32_t run = mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0)
            file.Refuse(name + " " + Hex(mask) + " is not one run of bits");
        if (bitCount < 32 && mask >> bitCount != 0)
            file.Refuse(name + " " + Hex(mask) + " lies outside the " + std::to_string(bitCount) + " bits of a pixel");
        for (std::size_t j = 0; j < i; ++j)
            if ((masks[j] & mask) != 0)
                file.Refuse(std::string("the ") + names[j] + " and " + names[i] + " bit-field masks overlap");
    }
}

// The masks of 16 and 32-bit pixels: from the header, after it, or the
// usual ones when the file has none. `tableStart` moves past masks stored
// after the header.
std::array<std::uint32_t, 3> ReadMasks(FileCursor& file, const InfoHeader& info, std::uint64_t& tableStart)
{
    if (!BitFields(info.compression)) {
        if (info.bitCount == 16)
            return {0x7C00, 0x03E0, 0x001F};
        if (info.bitCount == 32)
            return {0xFF0000, 0x00FF00, 0x0000FF};
        return {};
    }
    std::array<std::uint32_t, 3> masks = info.masks;
    if (!info.masksInHeader) {
        // After the header: red, green, blue and, for alpha bit fields, alpha.
        const std::size_t count = info.compression == kAlphaBitFields ? 4 : 3;
        std::array<std::uint8_t, 16> bytes{};
        if (!file.Read(tableStart, std::span(bytes).first(4 * count)))
            file.Refuse("the file is too short for its bit-field masks (" + Bytes(file.length()) + ")");
        for (std::size_t i = 0; i < 3; ++i)
            masks[i] = Get32(bytes, 4 * i);
        tableStart += 4 * count;
    }
    CheckMasks(file, masks, info.bitCount);
    return masks;
}

// --- Stage 4: the colour table ------------------------------------------

// The colour table of palette kinds, from `tableStart`, into the layout's
// palette and colour count; true-colour files may carry one too, which
// nothing uses. Gives where the table ends.
std::uint64_t ReadColourTable(FileCursor& file, BitmapLayout& layout, std::uint64_t tableStart,
                              const FileHeader& fileHeader, const InfoHeader& info)
{
    if (!layout.indexed())
        return tableStart;
    const std::uint32_t most = 1u << layout.bitCount;
    const std::uint32_t entrySize = layout.os2Core ? 3 : 4;
    if (layout.os2Core) {
        // OS/2 1.x has no colour count: the table fills the space before
        // the pixels, up to a full one.
        const std::uint64_t room = fileHeader.offBits >= tableStart ? (fileHeader.offBits - tableStart) / 3 : most;
        layout.colours = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, most));
    } else {
        layout.colours = info.clrUsed == 0 ? most : info.clrUsed;
    }
    std::array<std::uint8_t, kPaletteSize> table{};
    if (!file.Read(tableStart, std::span(table).first(std::size_t{layout.colours} * entrySize)))
        file.Refuse("the file is too short for its colour table of " + Colours(layout.colours) + " (" +
                    Bytes(file.length()) + ")");
    for (std::size_t i = 0; i < layout.colours; ++i)
        for (std::size_t channel = 0; channel < 3; ++channel)
            layout.palette[4 * i + channel] = table[entrySize * i + channel];
    if (!layout.os2Core)
        for (std::size_t i = 0; i < layout.colours; ++i)
            layout.palette[4 * i + 3] = table[4 * i + 3];
    return tableStart + std::uint64_t{layout.colours} * entrySize;
}

// --- Stage 5: where the pixels lie --------------------------------------

void CheckPixelPlace(const FileCursor& file, const BitmapLayout& layout, std::uint64_t tableEnd,
                     const FileHeader& fileHeader, const InfoHeader& info)
{
    const std::uint64_t length = file.length();
    const std::uint64_t offset = layout.pixelOffset;
    if (offset > length)
        file.Refuse("the pixel data offset " + std::to_string(offset) + " lies beyond the end of the file (" +
                    Bytes(length) + ")");
    if (offset < tableEnd)
        file.Refuse("the pixel data offset " + std::to_string(offset) + " lies inside the header or the colour table");
    if (!layout.rle()) {
        const std::uint64_t needed = offset + std::uint64_t{layout.height} * layout.stride;
        if (length < needed)
            file.Refuse("the file is too short for its " + std::to_string(layout.height) + " rows of " +
                        std::to_string(layout.width) + " pixels (it has " + Bytes(length) + ", " +
                        std::to_string(needed) + " are needed)");
    }
    if (info.sizeImage > length - offset)
        file.Refuse("the image size field gives " + Bytes(info.sizeImage) + " of pixels, but only " +
                    Bytes(length - offset) + " follow the pixel data offset");
    if (fileHeader.fileSize > length)
        file.Refuse("the file header gives a length of " + Bytes(fileHeader.fileSize) + ", but the file has only " +
                    Bytes(length));
}

// All the stages but the pixels themselves, in order.
BitmapLayout ReadLayout(FileCursor& file)
{
    const FileHeader fileHeader = ReadFileHeader(file);
    const InfoHeader info = ReadInfoHeader(file, fileHeader.infoSize);
    CheckInfoHeader(file, info);

    BitmapLayout layout;
    layout.infoSize = info.size;
    layout.os2Core = info.size == kOs2CoreSize;
    layout.width = static_cast<std::uint32_t>(info.width);
    layout.height = static_cast<std::uint32_t>(std::llabs(info.height));
    layout.topDown = info.height < 0;
    layout.bitCount = info.bitCount;
    layout.compression = info.compression;
    layout.extras = info.extras;
    layout.pixelOffset = fileHeader.offBits;
    layout.stride = (std::uint64_t{layout.width} * layout.bitCount + 31) / 32 * 4;

    std::uint64_t tableStart = std::uint64_t{kFileHeaderSize} + info.size;
    layout.masks = ReadMasks(file, info, tableStart);
    const std::uint64_t tableEnd = ReadColourTable(file, layout, tableStart, fileHeader, info);
    CheckPixelPlace(file, layout, tableEnd, fileHeader, info);
    return layout;
}

// --- Stage 6: the pixels ------------------------------------------------

// One colour channel of a 16- or 32-bit pixel: where its bits are and how
// they widen to 8.
class Channel {
public:
    explicit Channel(std::uint32_t mask = 0xFF)
        : shift_(mask == 0 ? 0 : std::countr_zero(mask)), bits_(std::popcount(mask)), mask_(mask)
    {
        if (bits_ > 0 && bits_ < 8)
            for (std::uint32_t v = 0; v < (1u << bits_); ++v)
                wide_[v] = WidenChannel(v, static_cast<std::uint32_t>(bits_));
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t value = (pixel & mask_) >> shift_;
        return bits_ < 8 ? wide_[value] : static_cast<std::uint8_t>(value >> (bits_ - 8));
    }

private:
    int shift_;
    int bits_;
    std::uint32_t mask_;
    std::array<std::uint8_t, 128> wide_{};
};

ImageInfo Describe(const BitmapLayout& layout)
{
    ImageInfo info;
    info.width = layout.width;
    info.height = layout.height;
    info.format = layout.indexed() ? PixelFormat::Indexed8 : PixelFormat::Rgb24;
    info.palette = layout.palette;
    info.colours = layout.colours;
    info.indexIsDepth = layout.bitCount == 8;
    info.extras = layout.extras;
    info.storage = BitsPerPixel(layout.bitCount);
    return info;
}

// What both ways of reading the pixels share: refusals that name the file,
// and the rows a caller may ask for.
class PixelReader : public BitmapReader {
protected:
    using BitmapReader::BitmapReader;

    [[noreturn]] void Refuse(const std::string& reason) const { RefuseFile(name(), reason); }
    void CheckRowRange(std::uint32_t first, std::uint32_t count) const
    {
        if (first > info_.height || count > info_.height - first)
            Refuse("rows past the picture asked for");
    }
};

// Rows read in place from the file when asked for, a block at a time.
class UncompressedReader final : public PixelReader {
public:
    UncompressedReader(std::unique_ptr<ByteSource> source, const BitmapLayout& layout)
        : PixelReader(source->name(), layout), source_(std::move(source)), red_(layout.masks[0]),
          green_(layout.masks[1]), blue_(layout.masks[2])
    {
        info_ = Describe(layout);
    }

    bool randomAccess() const override { return true; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        CheckRowRange(first, count);
        const std::uint64_t stride = layout_.stride;
        if (stride == 0 || count == 0)
            return;
        const std::uint32_t perBlock = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBlockBytes / stride, 1, count));
        if (block_.size() < perBlock * stride)
            block_ = ByteBuffer::Uninitialized(perBlock * stride);
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t rows = std::min(perBlock, count - done);
            const std::uint32_t top = first + done;
            // The block's rows lie together in the file, in either order.
            const std::uint64_t begin = layout_.RowOffset(layout_.topDown ? top : top + rows - 1);
            const std::size_t bytes = rows * stride;
            if (source_->ReadAt(begin, block_.span().first(bytes)) != bytes)
                Refuse("the file ended before its rows (it grew shorter while being read)");
            for (std::uint32_t i = 0; i < rows; ++i)
                Unpack(block_.data() + (layout_.RowOffset(top + i) - begin), out + static_cast<std::ptrdiff_t>(done + i) * pitch);
            done += rows;
        }
    }

private:
    static constexpr std::uint64_t kBlockBytes = 256 * 1024;

    void Unpack(const std::uint8_t* row, std::uint8_t* out) const
    {
        const std::uint32_t width = layout_.width;
        switch (layout_.bitCount) {
        case 1: case 2: case 4: {
            const std::uint32_t bits = layout_.bitCount;
            const std::uint32_t perByte = 8 / bits;
            const std::uint32_t mask = (1u << bits) - 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t shift = 8 - bits * (x % perByte + 1);
                const std::uint32_t index = row[x / perByte] >> shift & mask;
                // A pixel without a colour has no depth and no colour either.
                if (index >= layout_.colours)
                    Refuse(OutsideColourTable(index, layout_.colours));
                out[x] = static_cast<std::uint8_t>(index);
            }
            break;
        }
        case 8:
            std::memcpy(out, row, width);
            break;
        case 16:
            for (std::uint32_t x = 0; x < width; ++x)
                Put(out + 3 * x, std::uint32_t{row[2 * x]} | std::uint32_t{row[2 * x + 1]} << 8);
            break;
        case 24:
            for (std::uint32_t x = 0; x < width; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
            break;
        default:
            for (std::uint32_t x = 0; x < width; ++x)
                Put(out + 3 * x, ReadU32({row + 4 * x, 4}, 0));
            break;
        }
    }

    void Put(std::uint8_t* out, std::uint32_t pixel) const
    {
        out[0] = red_(pixel);
        out[1] = green_(pixel);
        out[2] = blue_(pixel);
    }

    std::unique_ptr<ByteSource> source_;
    Channel red_, green_, blue_;
    ByteBuffer block_;
};

// The compressed bytes, read a chunk at a time (or in place when the file is
// in memory), from wherever the decoding starts.
class ByteStream {
public:
    ByteStream(ByteSource& source, std::uint64_t begin) : source_(source), begin_(begin), end_(source.size())
    {
        const auto memory = source.InMemory();
        if (!memory.empty()) {
            window_ = memory;
            inMemory_ = true;
        }
    }
    // Where the next byte lies in the file.
    std::uint64_t Position() const { return windowStart_ + at_; }
    // Goes on from `offset`. Outside what is held, a chunk around it is read:
    // rows asked for from the top walk the file backwards.
    void Seek(std::uint64_t offset)
    {
        if (inMemory_) {
            at_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, window_.size()));
            return;
        }
        if (offset >= windowStart_ && offset - windowStart_ < window_.size()) {
            at_ = static_cast<std::size_t>(offset - windowStart_);
            return;
        }
        const std::uint64_t from = std::max(begin_, offset >= kChunk / 2 ? offset - kChunk / 2 : 0);
        Load(std::min(from, offset));
        at_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset - windowStart_, window_.size()));
    }
    // The next byte; Refuses when the data ends.
    std::uint8_t Next()
    {
        Refill();
        return window_[at_++];
    }
    // The next bytes, up to `count` (>= 1) of them, as many as are held
    // together; Refuses when the data ends.
    std::span<const std::uint8_t> NextBytes(std::size_t count)
    {
        Refill();
        const std::span<const std::uint8_t> bytes = window_.subspan(at_, std::min(count, window_.size() - at_));
        at_ += bytes.size();
        return bytes;
    }

private:
    // At least one byte held from where the stream is.
    void Refill()
    {
        if (at_ == window_.size()) {
            if (!inMemory_)
                Load(windowStart_ + window_.size());
            if (at_ == window_.size())
                RefuseFile(source_.name(), "the compressed pixels end before their end-of-bitmap mark");
        }
    }

    // Holds the bytes from `offset` on (none past the end).
    void Load(std::uint64_t offset)
    {
        const std::size_t want =
            offset >= end_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end_ - offset));
        chunk_.resize(kChunk);
        const std::size_t got = want == 0 ? 0 : source_.ReadAt(offset, std::span(chunk_).first(want));
        windowStart_ = offset;
        window_ = std::span(chunk_).first(got);
        at_ = 0;
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    ByteSource& source_;
    std::uint64_t begin_;
    std::uint64_t end_;
    bool inMemory_ = false;
    std::vector<std::uint8_t> chunk_;
    std::uint64_t windowStart_ = 0;
    std::span<const std::uint8_t> window_;
    std::size_t at_ = 0;
};

// RLE8 and RLE4, decoded as rows are asked for. Opening reads the compressed
// pixels once without keeping them: every check is made then, so a bad file
// is refused at once, and where each stored row's codes begin is noted (a
// few bytes a row). A row is then decoded from there when asked for; a row
// that no code enters (passed over by a move, or after the end of the
// bitmap) is index 0. Memory follows the width, not the area, and a small
// file that claims a huge picture costs only what its rows are asked for.
class RleReader final : public PixelReader {
public:
    RleReader(std::unique_ptr<ByteSource> source, const BitmapLayout& layout)
        : PixelReader(source->name(), layout), source_(std::move(source)), stream_(*source_, layout.pixelOffset)
    {
        info_ = Describe(layout);
        starts_.assign(layout.height, RowStart{});
        starts_[0] = {layout.pixelOffset, 0};
        Decode(starts_[0], 0, Rows{});
    }

    bool randomAccess() const override { return true; }

    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override
    {
        CheckRowRange(first, count);
        if (count == 0)
            return;
        for (std::uint32_t i = 0; i < count; ++i)
            std::memset(out + static_cast<std::ptrdiff_t>(i) * pitch, 0, layout_.width);
        // The rows asked for, as stored: bottom-up, so the codes of the
        // lowest come first.
        Rows rows;
        rows.low = layout_.height - first - count;
        rows.high = layout_.height - 1 - first;
        rows.top = out;
        rows.pitch = pitch;
        for (std::uint32_t y = rows.low; y <= rows.high; ++y)
            if (starts_[y].entered()) {
                Decode(starts_[y], y, rows);
                return;
            }
    }

private:
    // Where the codes of a stored row begin, and at which pixel.
    struct RowStart {
        std::uint64_t offset = UINT64_MAX;  // none: no code enters the row
        std::uint32_t x = 0;
        bool entered() const { return offset != UINT64_MAX; }
    };
    // Stored rows low .. high to decode, `top` being where row high (the
    // highest in the picture) goes; none while the file is checked at open.
    struct Rows {
        std::uint32_t low = 1;
        std::uint32_t high = 0;
        std::uint8_t* top = nullptr;
        std::ptrdiff_t pitch = 0;
        bool checking() const { return top == nullptr; }
        std::uint8_t* Row(std::uint32_t y) const
        {
            return y >= low && y <= high ? top + static_cast<std::ptrdiff_t>(high - y) * pitch : nullptr;
        }
    };

    // RLE reading: pairs of bytes. A count above 0 repeats the next byte's
    // pixel (RLE4: its two pixels by turns). A count of 0 is an escape: 0
    // ends the line, 1 ends the bitmap, 2 moves right and up by the next two
    // bytes, 3 or more gives that many pixels as they are, in bytes padded
    // to an even number. Rows go bottom-up; a run may spill into the row's
    // padding, whose pixels are dropped.
    //
    // From `from`, in stored row `y` (0 is the bottom one): checking, to the
    // end of the bitmap, noting where rows begin; otherwise until past the
    // rows asked for. The same checks either way, so that a file changed
    // since it was opened is refused, not read out of bounds.
    void Decode(RowStart from, std::uint32_t y, const Rows& rows)
    {
        const bool four = layout_.compression == kRle4;
        const std::uint64_t padded = four ? layout_.stride * 2 : layout_.stride;  // pixels a stored row holds
        const std::uint32_t width = layout_.width;
        const std::uint32_t height = layout_.height;
        const std::uint32_t colours = layout_.colours;
        stream_.Seek(from.offset);
        std::uint64_t x = from.x;
        std::uint8_t* row = rows.Row(y);

        // Into stored row `to` at pixel x; false once past the rows asked for.
        const auto enter = [&](std::uint32_t to) {
            y = to;
            if (rows.checking()) {
                if (y < height)
                    starts_[y] = {stream_.Position(), static_cast<std::uint32_t>(x)};
                return true;
            }
            row = rows.Row(y);
            return y <= rows.high;
        };
        const auto place = [&](std::uint64_t count) {
            if (y >= height)
                Refuse("a run of compressed pixels lies past the last row");
            if (x + count > padded)
                Refuse("a run of compressed pixels goes past the end of row " + std::to_string(height - 1 - y));
        };
        const auto put = [&](std::uint8_t index) {
            if (x < width) {
                if (four && index >= colours)
                    Refuse(OutsideColourTable(index, colours));
                if (row != nullptr)
                    row[x] = index;
            }
            ++x;
        };

        for (;;) {
            const std::uint8_t count = stream_.Next();
            const std::uint8_t value = stream_.Next();
            if (count > 0) {
                place(count);
                if (!four) {
                    if (row != nullptr && x < width)
                        std::memset(row + x, value, static_cast<std::size_t>(std::min<std::uint64_t>(count, width - x)));
                    x += count;
                    continue;
                }
                // Only the pixels that fall inside the picture need a colour.
                const std::uint8_t high = value >> 4, low = value & 15;
                if (x < width && high >= colours)
                    Refuse(OutsideColourTable(high, colours));
                if (count > 1 && x + 1 < width && low >= colours)
                    Refuse(OutsideColourTable(low, colours));
                if (row != nullptr)
                    for (std::uint64_t at = x; at < std::min<std::uint64_t>(x + count, width); ++at)
                        row[at] = (at - x) % 2 == 0 ? high : low;
                x += count;
                continue;
            }
            switch (value) {
            case 0:  // end of line
                if (y >= height)
                    Refuse("an end of line of the compressed pixels lies past the last row");
                x = 0;
                if (!enter(y + 1))
                    return;
                break;
            case 1:  // end of bitmap
                return;
            case 2: {  // delta
                const std::uint8_t right = stream_.Next();
                const std::uint8_t up = stream_.Next();
                const std::uint64_t toX = x + right;
                const std::uint64_t toY = std::uint64_t{y} + up;
                if (!((toY < height && toX <= padded) || (toY == height && toX == 0)))
                    Refuse("a move (delta) of the compressed pixels goes past the picture");
                x = toX;
                if (up > 0 && !enter(static_cast<std::uint32_t>(toY)))
                    return;
                break;
            }
            default: {  // pixels as they are
                place(value);
                const std::uint32_t bytes = four ? (value + 1u) / 2 : value;
                if (!four) {
                    // Indices as they lie, as many at once as the stream holds.
                    for (std::uint32_t left = bytes; left > 0;) {
                        const std::span<const std::uint8_t> run = stream_.NextBytes(left);
                        if (row != nullptr && x < width)
                            std::memcpy(row + x, run.data(),
                                        static_cast<std::size_t>(std::min<std::uint64_t>(run.size(), width - x)));
                        x += run.size();
                        left -= static_cast<std::uint32_t>(run.size());
                    }
                    if (bytes % 2 == 1)
                        stream_.Next();
                    break;
                }
                for (std::uint32_t i = 0; i < bytes; ++i) {
                    const std::uint8_t byte = stream_.Next();
                    if (four) {
                        put(static_cast<std::uint8_t>(byte >> 4));
                        if (2 * i + 1 < value)
                            put(static_cast<std::uint8_t>(byte & 15));
                    } else {
                        put(byte);
                    }
                }
                if (bytes % 2 == 1)
                    stream_.Next();
                break;
            }
            }
        }
    }

    std::unique_ptr<ByteSource> source_;
    ByteStream stream_;
    std::vector<RowStart> starts_;  // by stored row
};

}  // namespace

std::unique_ptr<BitmapReader> OpenBitmapReader(std::unique_ptr<ByteSource> source)
{
    FileCursor file(*source);
    const BitmapLayout layout = ReadLayout(file);
    if (layout.rle())
        return std::make_unique<RleReader>(std::move(source), layout);
    return std::make_unique<UncompressedReader>(std::move(source), layout);
}

std::unique_ptr<ImageReader> OpenBitmap(std::unique_ptr<ByteSource> source)
{
    return OpenBitmapReader(std::move(source));
}

}  // namespace quovist
