// Guide marks: a strip above a stereogram with two marks one pattern width
// apart, centred. A viewer relaxes (or crosses) the eyes until the two marks
// become three; the middle one then sits on the picture's far plane and the
// hidden shape appears below it.
//
// The strip is made apart from the picture and put on top of it by a writer
// that wraps the real one, so the rows below the strip are exactly the
// picture without guides.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/image.h"
#include "run/stereogram_run.h"

namespace quovist {

// One pixel value each, in the result's format: an index (first byte) or
// red, green, blue.
struct GuideColours {
    std::array<std::uint8_t, 3> ground{};
    std::array<std::uint8_t, 3> mark{};
};

// The lightest colour (the ground) and the darkest (the marks) among the
// pixels of `pattern`, by Luminance, the lowest index or first pixel on a
// tie. A result holds only pattern pixels, so a palette picture keeps its
// palette. When every pixel has the same luminance: for indices, the lightest
// and darkest of the pattern's palette entries; for true colour, white and
// black.
GuideColours ChooseGuideColours(const PatternImage& pattern);

// Where the strip puts its marks on a picture `width` wide over a pattern
// `patternWidth` wide: square marks `markSize` on a side, `markTop` rows from
// the top of a strip `height` rows tall, centred on columns `leftCentre` and
// `leftCentre` + patternWidth. The strip is a fortieth of the width tall,
// from 16 to 64 rows; a mark is half the strip's height, and no wider than
// half the pattern so the two never touch.
struct GuideLayout {
    std::uint32_t height = 0;
    std::uint32_t markSize = 0;
    std::uint32_t markTop = 0;
    std::uint32_t leftCentre = 0;
    std::uint32_t rightCentre = 0;
};
GuideLayout LayOutGuides(std::uint32_t width, std::uint32_t patternWidth);

// The strip's rows, top-down, width * BytesPerPixel(format) bytes each.
struct GuideStrip {
    PixelFormat format = PixelFormat::Indexed8;
    std::uint32_t height = 0;
    std::uint64_t rowBytes = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* Row(std::uint32_t row) const { return pixels.data() + row * rowBytes; }
};
GuideStrip MakeGuideStrip(const ResultInfo& result, std::uint32_t patternWidth, const GuideColours& colours);

// Takes a picture's rows and hands them, numbered below the strip, to
// `target`, a writer made for `strip.height` rows more; the strip's rows
// go in before the picture's top row or, for a writer that takes rows from
// the bottom, after it.
class GuidedWriter final : public ImageWriter {
public:
    GuidedWriter(ImageWriter& target, GuideStrip strip) : target_(target), strip_(std::move(strip)) {}

    RowOrder order() const override { return target_.order(); }
    // The strip's colours are turned round with the picture's.
    bool TakeBlueFirst() override;
    void WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                   std::ptrdiff_t pitch) override;
    void Finish() override;

private:
    void WriteStripOnce();

    ImageWriter& target_;
    GuideStrip strip_;
    bool stripWritten_ = false;
};

}  // namespace quovist
