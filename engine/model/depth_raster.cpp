#include "model/depth_raster.h"

#include <algorithm>
#include <cmath>

namespace quovist {

namespace {

constexpr int kSubpixelBits = 8;
constexpr std::int64_t kSubpixels = std::int64_t{1} << kSubpixelBits;
constexpr std::int64_t kHalfPixel = kSubpixels / 2;
// Keeps snapped coordinates small enough that edge products stay exact in 64 bits.
constexpr double kFarthest = 1e6;

struct Fixed {
    std::int64_t x;
    std::int64_t y;
};

Fixed Snap(const ScreenPoint& p)
{
    return {std::llround(p.x * kSubpixels), std::llround(p.y * kSubpixels)};
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// An edge from `from` to `to` of a triangle whose inside lies where the edge
// function is positive. On the edge itself only top and left edges cover a
// pixel centre: a horizontal edge with the triangle below it, or an edge
// with the triangle to its right (y grows downwards).
struct Edge {
    std::int64_t stepX;  // change of the edge function for one pixel right
    std::int64_t stepY;  // for one pixel down
    std::int64_t bias;   // 0 for a top or left edge, -1 otherwise

    Edge(Fixed from, Fixed to)
    {
        const std::int64_t dx = to.x - from.x;
        const std::int64_t dy = to.y - from.y;
        stepX = -dy * kSubpixels;
        stepY = dx * kSubpixels;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        bias = topLeft ? 0 : -1;
    }
    static std::int64_t At(Fixed from, Fixed to, std::int64_t px, std::int64_t py)
    {
        return (to.x - from.x) * (py - from.y) - (to.y - from.y) * (px - from.x);
    }
};

bool Usable(const ScreenPoint& p, std::uint32_t width, std::uint32_t height)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && p.x > -kFarthest &&
           p.y > -kFarthest && p.x < width + kFarthest && p.y < height + kFarthest;
}

}  // namespace

DepthRaster::DepthRaster(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), depths_(std::size_t{width} * height, kEmpty)
{
}

void DepthRaster::Draw(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c)
{
    if (!Usable(a, width_, height_) || !Usable(b, width_, height_) || !Usable(c, width_, height_))
        return;
    Fixed p0 = Snap(a), p1 = Snap(b), p2 = Snap(c);
    double z0 = a.z, z1 = b.z, z2 = c.z;
    std::int64_t area = Edge::At(p0, p1, p2.x, p2.y);
    if (area == 0)
        return;
    if (area < 0) {
        std::swap(p1, p2);
        std::swap(z1, z2);
        area = -area;
    }

    // Pixel centres that may lie inside the triangle's bounding box.
    const std::int64_t left = std::max<std::int64_t>(0, FloorDiv(std::min({p0.x, p1.x, p2.x}) - kHalfPixel, kSubpixels));
    const std::int64_t right =
        std::min<std::int64_t>(width_ - 1, FloorDiv(std::max({p0.x, p1.x, p2.x}) - kHalfPixel, kSubpixels) + 1);
    const std::int64_t top = std::max<std::int64_t>(0, FloorDiv(std::min({p0.y, p1.y, p2.y}) - kHalfPixel, kSubpixels));
    const std::int64_t bottom =
        std::min<std::int64_t>(height_ - 1, FloorDiv(std::max({p0.y, p1.y, p2.y}) - kHalfPixel, kSubpixels) + 1);
    if (left > right || top > bottom)
        return;

    // Each vertex's weight is the edge function of the edge facing it.
    const Edge e0(p1, p2), e1(p2, p0), e2(p0, p1);
    const std::int64_t startX = left * kSubpixels + kHalfPixel;
    std::int64_t startY = top * kSubpixels + kHalfPixel;
    std::int64_t row0 = Edge::At(p1, p2, startX, startY);
    std::int64_t row1 = Edge::At(p2, p0, startX, startY);
    std::int64_t row2 = Edge::At(p0, p1, startX, startY);
    const double perArea = 1.0 / static_cast<double>(area);
    for (std::int64_t y = top; y <= bottom; ++y) {
        std::int64_t w0 = row0, w1 = row1, w2 = row2;
        float* line = depths_.data() + static_cast<std::size_t>(y) * width_;
        for (std::int64_t x = left; x <= right; ++x) {
            if (w0 + e0.bias >= 0 && w1 + e1.bias >= 0 && w2 + e2.bias >= 0) {
                const auto z = static_cast<float>(
                    (static_cast<double>(w0) * z0 + static_cast<double>(w1) * z1 + static_cast<double>(w2) * z2) *
                    perArea);
                float& here = line[x];
                if (z > here)
                    here = z;
            }
            w0 += e0.stepX;
            w1 += e1.stepX;
            w2 += e2.stepX;
        }
        row0 += e0.stepY;
        row1 += e1.stepY;
        row2 += e2.stepY;
    }
}

std::vector<std::uint16_t> ToDepthLevels(const DepthRaster& raster, std::uint16_t farLevel, std::uint16_t nearLevel)
{
    const std::vector<float>& depths = raster.depths();
    float nearest = DepthRaster::kEmpty;
    float farthest = std::numeric_limits<float>::infinity();
    for (const float z : depths) {
        if (z == DepthRaster::kEmpty)
            continue;
        nearest = std::max(nearest, z);
        farthest = std::min(farthest, z);
    }
    if (nearest == DepthRaster::kEmpty)
        return {};
    std::vector<std::uint16_t> levels(depths.size());
    const double span = static_cast<double>(nearest) - static_cast<double>(farthest);
    const double perZ = span > 0 ? (static_cast<double>(nearLevel) - farLevel) / span : 0;
    const double base = span > 0 ? farLevel : nearLevel;
    for (std::size_t i = 0; i < depths.size(); ++i) {
        const float z = depths[i];
        levels[i] = z == DepthRaster::kEmpty
                        ? 0
                        : static_cast<std::uint16_t>(std::lround(base + (static_cast<double>(z) - farthest) * perZ));
    }
    return levels;
}

}  // namespace quovist
