// Plain, independent models of the bitmap format and of the row rules, for
// checking the engine against: a standard 8-bit bitmap reader that finds the
// rows through bfOffBits as common readers do, a writer for test files, and
// the row synthesis done one byte copy at a time in the documented order.
// Nothing here is fast; everything here is short enough to check by eye.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovist::reference {

inline std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

inline std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::uint64_t StrideOf(std::uint64_t width) { return (width + 3) / 4 * 4; }

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::uint8_t, 1024> palette{};  // 256 entries; those a file lacks are 0
    std::uint32_t colours = 256;               // entries the file holds
    std::vector<std::uint8_t> pixels;          // top row first, width bytes a row

    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + std::size_t{y} * width; }
};

// Reads an uncompressed 8-bit bitmap the way common readers do: colour table
// after the info header, rows at bfOffBits, bottom-up unless the height is
// negative. Returns nothing for anything else or anything cut short.
inline std::optional<Bitmap> Decode(std::span<const std::uint8_t> f)
{
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M')
        return std::nullopt;
    const std::uint64_t infoSize = Get32(f, 14);
    if (infoSize < 40 || Get16(f, 26) != 1 || Get16(f, 28) != 8 || Get32(f, 30) != 0)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(Get32(f, 18));
    const auto height = static_cast<std::int32_t>(Get32(f, 22));
    const std::uint32_t clrUsed = Get32(f, 46);
    if (width < 0 || height == 0 || clrUsed > 256)
        return std::nullopt;
    Bitmap bitmap;
    bitmap.width = static_cast<std::uint32_t>(width);
    bitmap.height = static_cast<std::uint32_t>(height < 0 ? -std::int64_t{height} : height);
    bitmap.colours = clrUsed == 0 ? 256 : clrUsed;
    const std::uint64_t paletteAt = 14 + infoSize;
    if (f.size() < paletteAt + 4 * std::uint64_t{bitmap.colours})
        return std::nullopt;
    for (std::size_t i = 0; i < 4 * std::size_t{bitmap.colours}; ++i)
        bitmap.palette[i] = f[paletteAt + i];
    const std::uint64_t offBits = Get32(f, 10);
    const std::uint64_t stride = StrideOf(bitmap.width);
    if (f.size() < offBits + stride * bitmap.height)
        return std::nullopt;
    bitmap.pixels.resize(std::size_t{bitmap.width} * bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        const std::uint64_t stored = height < 0 ? y : bitmap.height - 1 - y;
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
            bitmap.pixels[std::size_t{y} * bitmap.width + x] = f[offBits + stored * stride + x];
    }
    return bitmap;
}

// How Encode lays a bitmap out.
struct Layout {
    std::uint32_t infoSize = 40;
    std::uint32_t clrUsed = 0;    // written as is; 0 stores all 256 colours
    bool topDown = false;
    std::uint32_t gap = 0;        // bytes between the colour table and the rows
    std::uint32_t tail = 0;       // bytes after the rows (2 in the program's own layout)
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
};

inline std::vector<std::uint8_t> Encode(const Bitmap& bitmap, const Layout& layout = {})
{
    const std::uint32_t colours = layout.clrUsed == 0 ? 256 : layout.clrUsed;
    const std::uint64_t offBits = 14 + std::uint64_t{layout.infoSize} + 4 * colours + layout.gap;
    const std::uint64_t stride = StrideOf(bitmap.width);
    std::vector<std::uint8_t> f(offBits + stride * bitmap.height + layout.tail, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, static_cast<std::uint32_t>(f.size()));
    Put32(f, 10, static_cast<std::uint32_t>(offBits));
    Put32(f, 14, layout.infoSize);
    Put32(f, 18, bitmap.width);
    Put32(f, 22, layout.topDown ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(bitmap.height))
                                : bitmap.height);
    Put16(f, 26, 1);
    Put16(f, 28, layout.bitCount);
    Put32(f, 30, layout.compression);
    Put32(f, 46, layout.clrUsed);
    for (std::size_t i = 0; i < 4 * std::size_t{colours} && i < bitmap.palette.size(); ++i)
        f[14 + layout.infoSize + i] = bitmap.palette[i];
    for (std::uint32_t y = 0; y < bitmap.height && !bitmap.pixels.empty(); ++y) {
        const std::uint64_t stored = layout.topDown ? y : bitmap.height - 1 - y;
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
            f[offBits + stored * stride + x] = bitmap.Row(y)[x];
    }
    return f;
}

// The program's own layout: 1078-byte header with all 256 colours, the rows
// bottom-up and two tail bytes.
inline std::vector<std::uint8_t> EncodeProgramLayout(const Bitmap& bitmap)
{
    return Encode(bitmap, Layout{.tail = 2});
}

// One stereogram row, following the row steps literally: tile, right half
// outward, left half outward, extract; the window past the buffer continues
// the tiling.
inline std::vector<std::uint8_t> StereoRow(std::span<const std::uint8_t> background,
                                           std::span<const std::uint8_t> depth, int k)
{
    const std::int64_t wb = static_cast<std::int64_t>(background.size());
    const std::int64_t ws = static_cast<std::int64_t>(depth.size());
    const std::int64_t q = 2 * ws / wb;
    const std::int64_t g = q % 2 == 1 ? q + 1 : (q * wb < 2 * ws ? q + 2 : q);
    const std::int64_t length = g * wb;
    const std::int64_t c = length / 4;
    const std::int64_t m = g / 2;

    std::vector<std::uint8_t> r(static_cast<std::size_t>(length));
    for (std::int64_t j = 0; j < g; ++j)
        for (std::int64_t x = 0; x < wb; ++x)
            r[static_cast<std::size_t>(j * wb + x)] = background[static_cast<std::size_t>(x)];

    for (std::int64_t x = ws / 2; x < ws; ++x) {
        const std::int64_t s = depth[static_cast<std::size_t>(x)] / k;
        const std::int64_t a = s - s / 2;
        for (std::int64_t t = 0; t < m; ++t) {
            const std::int64_t src = c + (t + 1) * wb + x + a;
            if (src < length)
                r[static_cast<std::size_t>(src - s)] = r[static_cast<std::size_t>(src)];
        }
    }
    for (std::int64_t x = ws / 2 - 1; x >= 0; --x) {
        const std::int64_t s = depth[static_cast<std::size_t>(x)] / k;
        const std::int64_t a = s - s / 2;
        for (std::int64_t n = m; n >= 0; --n) {
            const std::int64_t src = c + x - n * wb - a;
            if (src >= 0)
                r[static_cast<std::size_t>(src + s)] = r[static_cast<std::size_t>(src)];
        }
    }

    std::vector<std::uint8_t> out(static_cast<std::size_t>(ws + wb));
    for (std::int64_t j = 0; j < ws + wb; ++j) {
        const std::int64_t p = c + j;
        out[static_cast<std::size_t>(j)] = p < length ? r[static_cast<std::size_t>(p)]
                                                      : background[static_cast<std::size_t>(p % wb)];
    }
    return out;
}

// Byte copies StereoRow makes, to keep reference runs affordable.
inline std::uint64_t StereoRowCost(std::uint64_t sourceWidth, std::uint64_t backgroundWidth)
{
    const std::uint64_t tiles = 2 * sourceWidth / backgroundWidth + 2;
    return tiles * backgroundWidth + sourceWidth * (tiles / 2 + 1) + sourceWidth + backgroundWidth;
}

}  // namespace quovist::reference
