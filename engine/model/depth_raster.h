// A depth picture drawn from triangles: a z-buffer that keeps, at each pixel
// centre, the nearest point of any triangle over it.
//
// Coverage is decided on vertices snapped to 1/256 pixel with exact integer
// edge tests and the top-left rule, so two triangles that share an edge
// cover every pixel centre along it once: no cracks, no double coverage.
// Depth is interpolated from the same snapped triangle, so a drawn value
// always lies between its triangle's vertex depths.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace quovist {

// A vertex on the picture: x to the right and y down, in pixels from the
// picture's top-left corner (pixel (i, j) has its centre at i + 0.5,
// j + 0.5); z grows towards the viewer.
struct ScreenPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

class DepthRaster {
public:
    // What a pixel that no triangle covers holds.
    static constexpr float kEmpty = -std::numeric_limits<float>::infinity();

    // Throws std::bad_alloc when the picture cannot be held.
    DepthRaster(std::uint32_t width, std::uint32_t height);

    // Draws one triangle, either way round. Triangles with no area on the
    // picture (seen edge-on) cover nothing. Points must be finite and within
    // a million pixels of the picture; others are skipped.
    void Draw(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Row by row from the top: the nearest z drawn, or kEmpty.
    const std::vector<float>& depths() const { return depths_; }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<float> depths_;
};

// The drawn depths as 16-bit levels, linear in z: the nearest drawn point
// `nearLevel`, the farthest `farLevel` (both nearLevel when every point is
// as near), pixels no triangle covers 0. Rounded to the nearest level.
// Returns an empty vector when no pixel was covered.
std::vector<std::uint16_t> ToDepthLevels(const DepthRaster& raster, std::uint16_t farLevel,
                                         std::uint16_t nearLevel);

}  // namespace quovist
