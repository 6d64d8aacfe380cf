// The tests' one bitmap oracle, written from the format's documentation and
// not from the engine's reader: a plain decoder of every kind the reader
// takes (one pixel at a time through a bit position, rows found at
// bfOffBits as common readers find them) and the header fields by name.
// Test files are written by BmpFixture (bmp_fixture.h), which takes a
// picture of this Bitmap in any layout. Nothing here is fast; everything
// here is short enough to check by eye.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovist::reference {

// The bytes are little-endian: 36 00 00 00 (hex) reads as 54. Each byte is widened to 32 bits
// unsigned before its shift, so a top byte of 0x80 or more does not run into a sign bit. Nothing
// is checked here: the caller makes sure that at + 3 lies inside the span.
inline std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// Little-endian like Get32. The two bytes add up in an int, at most 65535, so the cast loses
// nothing.
inline std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Overwrites four bytes that must already be there; the vector does not grow.
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Takes 32 bits so that callers need no cast, and keeps the low 16 of them.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Rounds up to a multiple of four, as bitmap rows are padded: 5 gives 8, and 8 stays 8. The result
// is the stride of an 8-bit file; Decode works out its own from the bit count.
inline std::uint64_t StrideOf(std::uint64_t width) { return (width + 3) / 4 * 4; }

// The file header and the 40-byte info header, field by field.
struct Header {
    std::uint16_t type = 0;  // "BM": 'B' | 'M' << 8
    std::uint32_t fileSize = 0;
    std::uint32_t reserved = 0;
    std::uint32_t offBits = 0;
    std::uint32_t infoSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows stored top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t xPelsPerMeter = 0;
    std::uint32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

// The header of a file with a Windows info header of 40 bytes or more;
// nothing for a file shorter than 54 bytes.
inline std::optional<Header> ReadHeader(std::span<const std::uint8_t> f)
{
    // The last field read below starts at 50 and takes four bytes, so this one test covers every
    // read. The signature and infoSize are handed back as found, not judged.
    if (f.size() < 54)
        return std::nullopt;
    Header h;
    h.type = Get16(f, 0);
    h.fileSize = Get32(f, 2);
    h.reserved = Get32(f, 6);
    h.offBits = Get32(f, 10);
    h.infoSize = Get32(f, 14);
    // The cast brings the sign back: 0xFFFFFFFE becomes -2.
    h.width = static_cast<std::int32_t>(Get32(f, 18));
    h.height = static_cast<std::int32_t>(Get32(f, 22));
    h.planes = Get16(f, 26);
    h.bitCount = Get16(f, 28);
    h.compression = Get32(f, 30);
    h.sizeImage = Get32(f, 34);
    h.xPelsPerMeter = Get32(f, 38);
    h.yPelsPerMeter = Get32(f, 42);
    h.clrUsed = Get32(f, 46);
    h.clrImportant = Get32(f, 50);
    return h;
}

// A picture as a bitmap file holds it.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool indexed = true;                       // colour indices; otherwise red, green, blue a pixel
    std::array<std::uint8_t, 1024> palette{};  // blue, green, red, reserved; 0 past `colours`
    std::uint32_t colours = 256;               // entries the file holds (0 when not indexed)
    std::vector<std::uint8_t> pixels;          // top row first

    // Rows lie here without the padding that a file has: 5 true-colour pixels take 15 bytes, not
    // 16.
    std::size_t RowBytes() const { return std::size_t{width} * (indexed ? 1 : 3); }
    // y must be below height. The pointer holds only as long as `pixels` is not resized.
    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + y * RowBytes(); }
    std::vector<std::uint8_t> RowCopy(std::uint32_t y) const { return {Row(y), Row(y) + RowBytes()}; }
};

// The top 8 bits of the value repeated over and over: 5-bit 10110 gives
// 10110101.
inline std::uint8_t Repeat(std::uint32_t value, int bits)
{
    std::uint32_t pattern = 0;
    int have = 0;
    // Needs bits of at least 1, or the loop would not end, and a value that fits in them. For
    // 10110 it runs twice, giving 1011010110 with have = 10; dropping the lowest 2 bits leaves
    // 10110101. The highest value of any width becomes 255, and 0 stays 0.
    while (have < 8) {
        pattern = pattern << bits | value;
        have += bits;
    }
    return static_cast<std::uint8_t>(pattern >> (have - 8));
}

// Cuts one channel out of a pixel and scales it to 8 bits. The mask must not be 0, as the search
// for its lowest set bit would not stop; Decode refuses such masks first. With mask 0x7E0 the
// shift is 5 and bits is 6, so a pixel of 0x7E0 gives 63, which Repeat turns into 255.
inline std::uint8_t FromMask(std::uint32_t pixel, std::uint32_t mask)
{
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    int bits = 0;
    // The test against 32 comes first, since a mask that reaches the top bit, such as 0xFF000000,
    // would otherwise be shifted by its full width.
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1) == 1)
        ++bits;
    const std::uint32_t value = (pixel & mask) >> shift;
    return bits >= 8 ? static_cast<std::uint8_t>(value >> (bits - 8)) : Repeat(value, bits);
}

// Reads a bitmap file of any kind the engine's reader takes: 1, 2, 4, 8, 16,
// 24 and 32 bits, RLE4 and RLE8, bit fields, OS/2 headers. Returns nothing
// for a file it does not take or finds broken.
inline std::optional<Bitmap> Decode(std::span<const std::uint8_t> f)
{
    // 26 bytes are the file header's 14 and the 12 of the smallest info header, so the reads of
    // the core branch are covered.
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M')
        return std::nullopt;
    const std::uint32_t infoSize = Get32(f, 14);
    const bool core = infoSize == 12;
    // 16 bytes is the least that still holds the bit count at 28. The sum is made in 64 bits so
    // that a huge infoSize cannot wrap round and pass.
    if ((!core && infoSize < 16) || f.size() < 14 + std::uint64_t{infoSize})
        return std::nullopt;
    std::int64_t width, height;
    std::uint32_t bits, compression = 0, clrUsed = 0;
    std::uint32_t planes;
    if (core) {
        width = Get16(f, 18);
        height = Get16(f, 20);
        planes = Get16(f, 22);
        bits = Get16(f, 24);
    } else {
        width = static_cast<std::int32_t>(Get32(f, 18));
        height = static_cast<std::int32_t>(Get32(f, 22));
        planes = Get16(f, 26);
        bits = Get16(f, 28);
        // A short header ends before its later fields, which then keep the value 0: compression
        // ends at byte 34 = 14 + 20, clrUsed at byte 50 = 14 + 36.
        if (infoSize >= 20)
            compression = Get32(f, 30);
        if (infoSize >= 36)
            clrUsed = Get32(f, 46);
    }
    // 1 is RLE8, 2 is RLE4; 3 and 6 are bit fields, 6 with a fourth mask for alpha.
    const bool rle = compression == 1 || compression == 2;
    const bool fields = compression == 3 || compression == 6;
    if (planes != 1 || width < 0 || height == 0 || compression > 6 ||
        compression == 4 || compression == 5 || (rle && height < 0))
        return std::nullopt;
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (fields && bits != 16 && bits != 32))
        return std::nullopt;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return std::nullopt;

    Bitmap d;
    d.width = static_cast<std::uint32_t>(width);
    // height is held in 64 bits, so even the lowest 32-bit value can be negated.
    d.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    d.indexed = bits <= 8;
    d.colours = 0;
    const std::uint64_t offBits = Get32(f, 10);

    // Red, green, blue, the order of the output. These serve 32-bit pixels without bit fields,
    // whose top byte is ignored.
    std::array<std::uint32_t, 3> masks = {0xFF0000, 0xFF00, 0xFF};
    if (bits == 16)
        masks = {0x7C00, 0x3E0, 0x1F};
    std::uint64_t at = 14 + std::uint64_t{infoSize};
    if (fields) {
        // From 52 bytes on the masks are part of the header, at 14 + 40 = 54. Shorter headers, and
        // the 64-byte one, have them right behind.
        const bool inHeader = infoSize >= 52 && infoSize != 64;
        const std::uint64_t from = inHeader ? 54 : at;
        if (f.size() < from + 12)
            return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i)
            masks[i] = Get32(f, from + 4 * i);
        if (!inHeader)
            at += compression == 6 ? 16 : 12;
        // FromMask relies on this.
        for (const auto mask : masks)
            if (mask == 0)
                return std::nullopt;
    }
    if (d.indexed) {
        const std::uint32_t full = 1u << bits;
        const std::uint32_t entry = core ? 3 : 4;
        // A core header has no colour count, so it is taken from the room before the pixels: with
        // offBits 50 the palette has 50 - 26 = 24 bytes, 8 entries of 3. An offset that points
        // before the palette's start counts as a full palette.
        if (core) {
            d.colours = offBits >= at ? static_cast<std::uint32_t>(std::min<std::uint64_t>(full, (offBits - at) / 3)) : full;
        } else {
            if (clrUsed > full)
                return std::nullopt;
            d.colours = clrUsed == 0 ? full : clrUsed;
        }
        if (d.colours == 0 || f.size() < at + std::uint64_t{d.colours} * entry)
            return std::nullopt;
        // Entries are always 4 apart in the result. Those of a core file fill only 3 bytes, and
        // the fourth stays 0.
        for (std::uint32_t i = 0; i < d.colours; ++i)
            for (std::uint32_t c = 0; c < entry; ++c)
                d.palette[4 * i + c] = f[at + entry * i + c];
    }
    if (offBits > f.size())
        return std::nullopt;

    // Whole 32-bit units: 10 pixels of 4 bits are 40 bits, which take 8 bytes.
    const std::uint64_t stride = (std::uint64_t{d.width} * bits + 31) / 32 * 4;
    // This lets the pixel loop at the end read without checks. Run-length data has no size known
    // beforehand, so there every read goes through `byte`.
    if (!rle && f.size() < offBits + stride * d.height)
        return std::nullopt;
    const std::uint32_t channels = d.indexed ? 1 : 3;
    d.pixels.assign(std::size_t{d.width} * d.height * channels, 0);

    if (rle) {
        // Stored rows from the bottom; pixels past the width are dropped.
        const std::uint64_t rowPixels = bits == 4 ? stride * 2 : stride;
        // p is the place in the file; y counts rows from the bottom, and `set` turns it round.
        std::uint64_t p = offBits, x = 0, y = 0;
        const auto byte = [&](std::uint8_t& out) {
            if (p >= f.size())
                return false;
            out = f[p++];
            return true;
        };
        // x moves on for dropped pixels too, so a run may fill the padding but not pass it: a
        // 4-bit row 5 wide has room for 8.
        const auto set = [&](std::uint8_t index) {
            if (y >= d.height || x >= rowPixels)
                return false;
            if (x < d.width)
                d.pixels[(d.height - 1 - y) * d.width + x] = index;
            ++x;
            return true;
        };
        // Only the end mark (0, 1) leads out with a picture. Data that stops without it runs out
        // of bytes and is refused. Pixels that nothing sets keep index 0.
        for (;;) {
            std::uint8_t a, b;
            if (!byte(a) || !byte(b))
                return std::nullopt;
            if (a != 0) {
                // An RLE4 run alternates the two halves of its byte, high first: 05 12 gives 1 2 1
                // 2 1.
                for (int i = 0; i < a; ++i)
                    if (!set(bits == 8 ? b : static_cast<std::uint8_t>(i % 2 ? b & 15 : b >> 4)))
                        return std::nullopt;
            } else if (b == 0) {
                // The end of the topmost row may be marked, which leaves y at height; a further
                // row end is refused.
                if (y >= d.height)
                    return std::nullopt;
                x = 0;
                ++y;
            } else if (b == 1) {
                break;
            } else if (b == 2) {
                std::uint8_t dx, dy;
                if (!byte(dx) || !byte(dy))
                    return std::nullopt;
                x += dx;
                y += dy;
                // A jump may stop right at a row's end, or at the start of the row just above the
                // picture, where only the end mark can follow.
                if (!((y < d.height && x <= rowPixels) || (y == d.height && x == 0)))
                    return std::nullopt;
            } else {
                std::vector<std::uint8_t> literal;
                // For RLE4, b counts pixels and not bytes: 5 pixels take 3 bytes, and a padding
                // byte follows to make the count even.
                const int count = bits == 8 ? b : (b + 1) / 2;
                for (int i = 0; i < count; ++i) {
                    std::uint8_t v;
                    if (!byte(v))
                        return std::nullopt;
                    literal.push_back(v);
                }
                if (count % 2 == 1) {
                    std::uint8_t pad;
                    if (!byte(pad))
                        return std::nullopt;
                }
                for (int i = 0; i < b; ++i) {
                    const std::uint8_t v = bits == 8 ? literal[static_cast<std::size_t>(i)]
                                                     : static_cast<std::uint8_t>(i % 2 ? literal[static_cast<std::size_t>(i / 2)] & 15
                                                                                       : literal[static_cast<std::size_t>(i / 2)] >> 4);
                    if (!set(v))
                        return std::nullopt;
                }
            }
        }
        return d;
    }

    for (std::uint32_t y = 0; y < d.height; ++y) {
        // y is the row from the top. In a bottom-up file 3 rows high, y = 0 reads stored row 2.
        const std::uint64_t row = offBits + (height < 0 ? y : d.height - 1 - y) * stride;
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const std::uint64_t bit = std::uint64_t{x} * bits;
            std::uint32_t value = 0;
            if (bits < 8) {
                // The leftmost pixel is in the highest bits: at 4 bits, x = 1 starts at bit 4 and
                // is shifted by 8 - 4 - 4 = 0, the low half.
                value = (f[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            } else {
                for (std::uint32_t i = 0; i < bits / 8; ++i)
                    value |= std::uint32_t{f[row + bit / 8 + i]} << (8 * i);
            }
            std::uint8_t* out = &d.pixels[(std::size_t{y} * d.width + x) * channels];
            if (d.indexed) {
                out[0] = static_cast<std::uint8_t>(value);
            } else if (bits == 24) {
                // The file stores blue first, so the little-endian value has red on top.
                out[0] = static_cast<std::uint8_t>(value >> 16);
                out[1] = static_cast<std::uint8_t>(value >> 8);
                out[2] = static_cast<std::uint8_t>(value);
            } else {
                for (int c = 0; c < 3; ++c)
                    out[c] = FromMask(value, masks[static_cast<std::size_t>(c)]);
            }
        }
    }
    return d;
}

}  // namespace quovist::reference
