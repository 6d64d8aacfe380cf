/*
 * Passes depth rows from a wrapped reader on to the build and, in the same call, sends each one to
 * a writer as 16-bit grey. The build gets its rows exactly as the source gave them, since any
 * conversion goes into buffers of the recorder's own. Rows must be asked for from the top without
 * gaps, and next_ holds the one expected.
 */
#include "run/depth_record.h"

#include <cstring>
#include <stdexcept>

namespace quovist {

ResultInfo DescribeDepthPicture(const ImageInfo& depth)
{
    ResultInfo result;
    result.width = depth.width;
    result.height = depth.height;
    result.format = PixelFormat::Grey16;
    result.grey = true;
    return result;
}

DepthRecorder::DepthRecorder(ImageReader& depth, ImageWriter& writer, bool invert, bool fullDepths)
    : ImageReader(depth.name()), depth_(depth), writer_(writer), converter_(depth.info(), invert), invert_(invert),
      fullDepths_(fullDepths)
{
    info_ = depth.info();
    depths_.resize(info_.width);
    levels_.resize(info_.width);
}

void DepthRecorder::ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch)
{
    if (first != next_)
        throw std::logic_error("depth rows recorded out of order");
    depth_.ReadRows(first, count, out, pitch);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* row = out + pitch * i;
        // Only this branch inverts by hand, and on the copy in levels_, so the row in `out` stays
        // as read.
        if (info_.format == PixelFormat::Grey16) {
            std::memcpy(levels_.data(), row, levels_.size() * sizeof(std::uint16_t));
            if (invert_)
                for (std::uint16_t& level : levels_)
                    level = static_cast<std::uint16_t>(65535 - level);
        } else if (fullDepths_ && info_.format == PixelFormat::Rgb48) {
            converter_.ConvertFull(row, info_.width, levels_.data());
        } else {
            converter_.Convert(row, info_.width, depths_.data());
            // 257 is 65535 / 255, so 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
            for (std::size_t x = 0; x < levels_.size(); ++x)
                levels_[x] = static_cast<std::uint16_t>(depths_[x] * 257);
        }
        writer_.WriteRows(first + i, 1, reinterpret_cast<const std::uint8_t*>(levels_.data()),
                          static_cast<std::ptrdiff_t>(levels_.size() * sizeof(std::uint16_t)));
    }
    // Moved on only after all the rows are written: if a read or write throws, complete() stays
    // false.
    next_ = first + count;
}

}  // namespace quovist
