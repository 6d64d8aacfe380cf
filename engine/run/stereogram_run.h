// The stereogram run on pictures of any format: a depth image read row by
// row, a pattern held whole, and a writer that takes the finished rows out.
//
// Rows are built in blocks, on as many threads as asked, and handed to the
// writer in an order it accepts; memory grows with the width, not the area.
#pragma once

#include <cstdint>
#include <string>

#include "byte_buffer.h"
#include "depth_coefficient.h"
#include "formats/image.h"
#include "run/progress.h"

namespace quovist {

// A pattern in memory: rows top-down, width * BytesPerPixel(format) bytes
// each, without padding. Only the rows a picture uses may be held: all of
// them, or the first heldRows() when the depth image is shorter.
struct PatternImage {
    std::string name;
    ImageInfo info;
    ByteBuffer pixels;
    std::uint32_t held = 0;  // the rows held when fewer than info.height; 0: all

    std::uint64_t rowBytes() const { return std::uint64_t{info.width} * BytesPerPixel(info.format); }
    std::uint32_t heldRows() const { return held != 0 ? held : info.height; }
    const std::uint8_t* Row(std::uint32_t row) const { return pixels.data() + row * rowBytes(); }
};

// Reads the rows of `reader` a picture `rowsUsed` tall takes: all of them
// when it is at least as tall, so a huge pattern under a small picture costs
// only what the picture shows. Refuses a pattern of width 0 ("Division by
// zero"; the message names the file where `named`) and, for indices, a pixel
// whose index has no colour; refuses by name and amount a pattern that
// cannot fit in memory. 16-bit greys become indices over the 256 greys,
// 16-bit colours 8-bit ones, each sample rounded to the nearest.
PatternImage LoadPattern(ImageReader& reader, std::uint32_t rowsUsed = UINT32_MAX, bool named = false);

struct StereogramOptions {
    int depthCoefficient = kDefaultDepthCoefficient;
    // Crossed eyes instead of parallel ones: every depth d read as 255 - d
    // (as max - d, max the largest depth of the image's precision).
    bool crossEyed = false;
    // Black near, white far: every depth d read as max - d before anything
    // else. With crossEyed the two cancel.
    bool invert = false;
    // The largest shift as a share of the pattern width, in per cent (1 to
    // 90): floor(depthRange * pattern width / 100) pixels, depths mapped
    // linearly onto 0 to it. 0: floor(255 / depthCoefficient), the shift of
    // a depth d being d / depthCoefficient.
    int depthRange = 0;
    // Rows built at this many times the resolution (1 to 8) and averaged back
    // into true colour: shifts in fractions of a pixel. 1: whole pixels.
    int oversample = 1;
    // Threads that build rows, the calling one among them, which also hands
    // the rows to the writer; 0 chooses: for pictures large enough to pay for
    // them, one for each free core this process may use (ChooseThreads in
    // run/block_pipeline.h), one thread otherwise.
    unsigned threads = 1;
    // A strip with two guide marks above the picture (run/guides.h).
    bool guides = false;

    // Whether depths are taken at the depth image's full precision (16-bit
    // colours as their 16-bit luminance) rather than as 8-bit depths: for
    // oversampled rows and depths spread over a range.
    bool fullDepths() const { return oversample > 1 || depthRange > 0; }
};

// The result of a depth image and a pattern: as wide as both, as tall as the
// depth image and the guide strip, if any; indices in the pattern's colours,
// or true colour (always when oversampled).
ResultInfo DescribeResult(const ImageInfo& depth, const PatternImage& pattern,
                          const StereogramOptions& options = {});

// Options a run refuses: values out of their ranges. Empty when none.
std::string CheckOptions(const StereogramOptions& options);

// Maps the pixels of one depth row to depths.
class DepthConverter {
public:
    // `crossEyed`: every depth d becomes max - d.
    DepthConverter(const ImageInfo& depth, bool crossEyed);
    // 8-bit depths (16-bit samples rounded to the nearest 8-bit ones first).
    void Convert(const std::uint8_t* pixels, std::uint32_t width, std::uint8_t* depths) const;
    // Depths at the image's own precision, 0 to maxDepth(): of 16-bit
    // colours, their luminance in 16 bits.
    void ConvertFull(const std::uint8_t* pixels, std::uint32_t width, std::uint16_t* depths) const;
    std::uint32_t maxDepth() const
    {
        return format_ == PixelFormat::Grey16 || format_ == PixelFormat::Rgb48 ? 65535 : 255;
    }
    // The pixels are the depths themselves (an 8-bit bitmap, parallel eyes).
    bool identity() const { return identity_; }

private:
    PixelFormat format_;
    bool crossEyed_;
    bool identity_ = false;
    std::uint8_t depthOfIndex_[256];
};

// Builds the stereogram of `depth` over `pattern` into `writer`, made for
// DescribeResult(depth, pattern, options), and calls its Finish. Reports the row count and then each row, in order, to
// `progress` from the calling thread. Throws Error.
void RunStereogram(ImageReader& depth, const PatternImage& pattern, const StereogramOptions& options,
                   ImageWriter& writer, RunProgress& progress);

}  // namespace quovist
