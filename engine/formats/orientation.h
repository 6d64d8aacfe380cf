// The orientation cameras and phones record in Exif (tag 274): the picture
// is stored as the sensor saw it and viewers turn or mirror it to show it.
// Depth maps and photos are used as viewers show them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "formats/image.h"

namespace quovist {

// The orientation (1 to 8) in Exif data given as a TIFF structure (from
// "II*\0" or "MM\0*" on); 1, as stored, when there is none or the data is
// damaged.
std::uint8_t ExifOrientation(std::span<const std::uint8_t> tiff);

// `stored` as it is shown: with orientation 5 to 8 its width and height
// change places. The stored picture is read whole on the first ReadRows.
// `stored` itself is returned when its orientation is 1.
std::unique_ptr<ImageReader> Oriented(std::unique_ptr<ImageReader> stored);

}  // namespace quovist
