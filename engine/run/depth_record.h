// The depth a build used, kept as a 16-bit grey picture while the build
// reads it: --depth-out's file, for models and pictures alike.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image.h"
#include "run/stereogram_run.h"

namespace quovist {

// The result a depth picture of `depth`'s size is written as: 16-bit grey.
ResultInfo DescribeDepthPicture(const ImageInfo& depth);

// Reads `depth` for a build and hands each row, as the build sees its
// depths, to `writer` (made for DescribeDepthPicture(depth.info())): 16-bit
// greys kept as they are, other pictures' 8-bit depths (16-bit colours
// rounded to 8 bits, as a plain build takes them) spread over 0 to 65535
// (d * 257); with `fullDepths` (StereogramOptions::fullDepths), 16-bit
// colours as their 16-bit luminance, as such a build takes them.
// Cross-eyed building does not change them: the file is the depth map;
// an inverted one (--invert) is written inverted, as the build used it.
// It reads from the top, each row once, so that the rows reach the writer
// in order; the caller calls writer.Finish() after the build.
class DepthRecorder final : public ImageReader {
public:
    DepthRecorder(ImageReader& depth, ImageWriter& writer, bool invert = false, bool fullDepths = false);
    bool randomAccess() const override { return false; }
    void ReadRows(std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::ptrdiff_t pitch) override;
    // Every row has been handed on.
    bool complete() const { return next_ == info_.height; }

private:
    ImageReader& depth_;
    ImageWriter& writer_;
    DepthConverter converter_;
    bool invert_;
    bool fullDepths_;
    std::uint32_t next_ = 0;
    std::vector<std::uint8_t> depths_;
    std::vector<std::uint16_t> levels_;
};

}  // namespace quovist
