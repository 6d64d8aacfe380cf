// The row rules done plainly, for checking the engine's rows against: one
// stereogram row made one byte copy at a time in the documented order.
// Nothing here is fast; everything here is short enough to check by eye.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quovist::reference {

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
