/*
 * Picks two contrasting colours from a pattern, draws a strip with two marks in them, and feeds
 * that strip to a writer together with the picture's rows. The layout comes from the picture and
 * pattern widths alone, and the strip is drawn whole in memory before any row is written.
 * GuidedWriter then shifts the picture's rows down by the strip's height and uses one flag to put
 * the strip in a single time, at the end of the picture that the target's row order calls for.
 */
#include "run/guides.h"

#include <algorithm>
#include <utility>

namespace quovist {

namespace {

std::uint32_t PaletteLuminance(const Palette& palette, std::uint32_t index)
{
    // A palette entry takes four bytes with blue first, so red is read from offset 2.
    return Luminance(palette[4 * index + 2], palette[4 * index + 1], palette[4 * index]);
}

// Darkest and lightest of the palette entries marked in `present`.
GuideColours ChooseAmongEntries(const Palette& palette, const std::array<bool, 256>& present)
{
    int darkest = -1, lightest = -1;
    std::uint32_t darkestLuminance = 256, lightestLuminance = 0;
    for (std::uint32_t index = 0; index < 256; ++index) {
        if (!present[index])
            continue;
        const std::uint32_t luminance = PaletteLuminance(palette, index);
        if (darkest < 0 || luminance < darkestLuminance) {
            darkest = static_cast<int>(index);
            darkestLuminance = luminance;
        }
        if (lightest < 0 || luminance > lightestLuminance) {
            lightest = static_cast<int>(index);
            lightestLuminance = luminance;
        }
    }
    GuideColours colours;
    // With no entry marked both stay at -1, and index 0 is used for each.
    colours.ground[0] = static_cast<std::uint8_t>(std::max(lightest, 0));
    colours.mark[0] = static_cast<std::uint8_t>(std::max(darkest, 0));
    return colours;
}

GuideColours ChooseIndexed(const PatternImage& pattern)
{
    std::array<bool, 256> used{};
    const std::uint64_t size = pattern.rowBytes() * pattern.heldRows();
    for (std::uint64_t i = 0; i < size; ++i)
        used[pattern.pixels.data()[i]] = true;
    const Palette& palette = pattern.info.palette;
    GuideColours colours = ChooseAmongEntries(palette, used);
    // Luminances are compared, not indices, as two different entries can be equally light. A
    // pattern without pixels also ends up here, with both indices 0.
    if (PaletteLuminance(palette, colours.ground[0]) != PaletteLuminance(palette, colours.mark[0]))
        return colours;
    std::array<bool, 256> entries{};
    std::fill_n(entries.begin(), std::min<std::uint32_t>(pattern.info.colours, 256), true);
    return ChooseAmongEntries(palette, entries);
}

GuideColours ChooseTrueColour(const PatternImage& pattern)
{
    const std::uint64_t pixels = std::uint64_t{pattern.info.width} * pattern.heldRows();
    const std::uint8_t* data = pattern.pixels.data();
    const std::uint8_t* darkest = data;
    const std::uint8_t* lightest = data;
    for (std::uint64_t i = 1; i < pixels; ++i) {
        const std::uint8_t* pixel = data + 3 * i;
        const std::uint8_t luminance = Luminance(pixel[0], pixel[1], pixel[2]);
        if (luminance < Luminance(darkest[0], darkest[1], darkest[2]))
            darkest = pixel;
        if (luminance > Luminance(lightest[0], lightest[1], lightest[2]))
            lightest = pixel;
    }
    GuideColours colours;
    // The count is tested first so that an empty pattern's pixels are never read.
    if (pixels == 0 || Luminance(darkest[0], darkest[1], darkest[2]) == Luminance(lightest[0], lightest[1], lightest[2])) {
        colours.ground = {255, 255, 255};
        colours.mark = {0, 0, 0};
        return colours;
    }
    std::copy_n(lightest, 3, colours.ground.begin());
    std::copy_n(darkest, 3, colours.mark.begin());
    return colours;
}

}  // namespace

GuideColours ChooseGuideColours(const PatternImage& pattern)
{
    if (pattern.info.format == PixelFormat::Rgb24)
        return ChooseTrueColour(pattern);
    return ChooseIndexed(pattern);
}

GuideLayout LayOutGuides(std::uint32_t width, std::uint32_t patternWidth)
{
    GuideLayout layout;
    layout.height = std::clamp<std::uint32_t>(width / 40, 16, 64);
    // For a picture 1920 wide and a pattern 200 wide, the height is 48, the mark 24, its top row
    // 12, and the centres 860 and 1060. The lower bound of 1 keeps a mark visible over a pattern
    // one pixel wide.
    layout.markSize = std::max<std::uint32_t>(1, std::min(layout.height / 2, patternWidth / 2));
    layout.markTop = (layout.height - layout.markSize) / 2;
    // A pattern at least as wide as the picture would make the unsigned difference wrap or be
    // zero, so the left mark is then centred on column 0.
    layout.leftCentre = width > patternWidth ? (width - patternWidth) / 2 : 0;
    layout.rightCentre = layout.leftCentre + patternWidth;
    return layout;
}

GuideStrip MakeGuideStrip(const ResultInfo& result, std::uint32_t patternWidth, const GuideColours& colours)
{
    const GuideLayout layout = LayOutGuides(result.width, patternWidth);
    const std::uint32_t bytesPerPixel = BytesPerPixel(result.format);
    GuideStrip strip;
    strip.format = result.format;
    strip.height = layout.height;
    strip.rowBytes = std::uint64_t{result.width} * bytesPerPixel;
    strip.pixels.resize(static_cast<std::size_t>(strip.rowBytes * strip.height));
    for (std::size_t i = 0; i < strip.pixels.size(); i += bytesPerPixel)
        std::copy_n(colours.ground.begin(), bytesPerPixel, strip.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    for (const std::uint32_t centre : {layout.leftCentre, layout.rightCentre}) {
        const std::uint64_t left = centre >= layout.markSize / 2 ? centre - layout.markSize / 2 : 0;
        // The subtraction may wrap, but adding the mark size brings it back: centre 0 with size 24
        // gives columns 0 to 11. A mark wholly past the right edge leaves `right` no greater than
        // `left`, and nothing is drawn.
        const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{centre} - layout.markSize / 2 + layout.markSize, result.width);
        for (std::uint32_t row = layout.markTop; row < layout.markTop + layout.markSize; ++row)
            for (std::uint64_t x = left; x < right; ++x)
                std::copy_n(colours.mark.begin(), bytesPerPixel,
                            strip.pixels.begin() + static_cast<std::ptrdiff_t>(row * strip.rowBytes + x * bytesPerPixel));
    }
    return strip;
}

bool GuidedWriter::TakeBlueFirst()
{
    // The target decides first, and if it refuses, the strip keeps its order. The swap changes the
    // strip in place, so it has to come before the strip is written. Indexed strips hold no colour
    // bytes to swap.
    if (!target_.TakeBlueFirst())
        return false;
    if (strip_.format == PixelFormat::Rgb24)
        for (std::size_t i = 0; i + 2 < strip_.pixels.size(); i += 3)
            std::swap(strip_.pixels[i], strip_.pixels[i + 2]);
    return true;
}

void GuidedWriter::WriteRows(std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::ptrdiff_t pitch)
{
    const bool bottomUp = order() == RowOrder::BottomUp;
    if (!bottomUp)
        WriteStripOnce();
    target_.WriteRows(first + strip_.height, count, rows, pitch);
    // Going bottom-up, the call that starts at row 0 brings the picture's top rows, so the strip
    // above them comes next.
    if (bottomUp && first == 0)
        WriteStripOnce();
}

void GuidedWriter::Finish()
{
    // Does nothing if the strip is already in; otherwise, as when no rows were written, it goes in
    // before the target is finished.
    WriteStripOnce();
    target_.Finish();
}

void GuidedWriter::WriteStripOnce()
{
    if (stripWritten_)
        return;
    // Set before the write, so a write that throws is not tried again by a later call.
    stripWritten_ = true;
    target_.WriteRows(0, strip_.height, strip_.pixels.data(), static_cast<std::ptrdiff_t>(strip_.rowBytes));
}

}  // namespace quovist
