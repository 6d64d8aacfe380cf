// Writes the small files of the robustness tests: the bad files of
// tests/data/bad (their expected messages are in tests/data/bad/catalogue.txt)
// and the fuzzer's seed inputs in tests/fuzz/corpus. Output is deterministic; the
// files are committed, and this is run by hand when a case is added:
//
//   build/tests/robustness/make_robustness_files .
//
// The hostile files (tests/support/hostile_files.h: bombs of megabytes that
// claim gigabytes) are not stored; hostile_files_test makes them as it runs,
// and this writes them into a folder for trials by hand:
//
//   build/tests/robustness/make_robustness_files --hostile FOLDER
//
// Files that the fuzzer found are copied into tests/data/bad as they were
// found and are not made here.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image_fixture.h"
#include "bmp_fixture.h"
#include "hostile_files.h"
#include "reference_bitmap.h"

namespace {

using quovist::reference::Bitmap;
using quovist::reference::Put16;
using quovist::reference::Put32;
using Bytes = std::vector<std::uint8_t>;
using quovist::testing::BmpFixture;
using quovist::testing::Encode;
using quovist::testing::EncodeProgramLayout;
using Layout = quovist::testing::BitmapLayout;

// A small picture whose colour indices stay below `colours`, with a palette
// of that many distinct colours.
Bitmap Picture(std::uint32_t width, std::uint32_t height, std::uint32_t colours = 256, unsigned seed = 1)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (std::uint32_t i = 0; i < 256; ++i) {
        bitmap.palette[4 * i + 0] = static_cast<std::uint8_t>(i * 7);
        bitmap.palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        bitmap.palette[4 * i + 2] = static_cast<std::uint8_t>(i * 3 + 40);
    }
    std::minstd_rand random(seed);
    bitmap.pixels.resize(std::size_t{width} * height);
    for (auto& pixel : bitmap.pixels)
        pixel = static_cast<std::uint8_t>(random() % colours);
    return bitmap;
}

// A depth picture: a raised square in the middle, deep enough for every
// coefficient to shift.
Bitmap Depth(std::uint32_t width, std::uint32_t height)
{
    Bitmap bitmap = Picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool inside = x >= width / 4 && x < width * 3 / 4 && y >= height / 4 && y < height * 3 / 4;
            bitmap.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(inside ? 200 + x % 56 : x * 4);
        }
    return bitmap;
}

// A valid 8-bit file with two colours, small enough to read in a hex dump.
Bytes Tiny(std::uint32_t width = 4, std::uint32_t height = 2)
{
    return Encode(Picture(width, height, 2), Layout{.clrUsed = 2});
}

// A two-row file of another bit depth: `width` pixels make 12 bytes a row
// at 24 and 32 bits and 4 bytes at 1 and 4 bits.
Bytes OtherDepth(std::uint16_t bitCount, std::uint32_t width, std::uint32_t colours)
{
    BmpFixture f;
    f.width = static_cast<std::int32_t>(width);
    f.height = 2;
    f.bitCount = bitCount;
    f.clrUsed = colours;
    f.xPelsPerMeter = 0;
    f.yPelsPerMeter = 0;
    f.sizeImage = 0;
    for (std::uint32_t i = 0; i < 4 * colours; ++i)
        f.palette.push_back(static_cast<std::uint8_t>(i * 11));
    f.stream = Bytes(2 * (bitCount >= 24 ? 12 : 4), 0x5a);
    return f.Build();
}

Bytes Pair(const Bytes& source, int depthCoefficient, const Bytes& background)
{
    Bytes pair = source;
    const std::string_view separator = "QUOVIST|";
    pair.insert(pair.end(), separator.begin(), separator.end());
    pair.push_back(static_cast<std::uint8_t>(depthCoefficient - 6));
    pair.insert(pair.end(), background.begin(), background.end());
    return pair;
}

void Write(const std::filesystem::path& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())) {
        std::fprintf(stderr, "make_robustness_files: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// A small file of any kind; `change` sets what differs.
template <typename Change>
Bytes Kind(Change change)
{
    BmpFixture f;
    f.width = 3;
    f.height = 2;
    f.clrUsed = 2;
    change(f);
    return f.Build();
}

// An OS/2 1.x file 4 x 2: `colours` three bytes each, `rows` as stored.
Bytes Os2Core(std::uint16_t bitCount, const Bytes& colours, const Bytes& rows)
{
    BmpFixture f;
    f.infoSize = 12;
    f.width = 4;
    f.height = 2;
    f.bitCount = bitCount;
    for (std::size_t i = 0; i < colours.size(); i += 3)
        f.palette.insert(f.palette.end(), {colours[i], colours[i + 1], colours[i + 2], 0});
    f.stream = rows;
    return f.Build();
}

// RLE streams, bit fields and headers that the bitmap reader refuses.
void WriteBadKinds(const std::filesystem::path& folder)
{
    const auto file = [&](const char* name, const Bytes& bytes) { Write(folder / name, bytes); };
    const auto rle8 = [](Bytes stream) {
        return Kind([&](BmpFixture& f) { f.compression = 1; f.stream = stream; });
    };
    // Rows of 3 pixels hold 4: a run of 5 passes the padding.
    file("rle8-run-past-row.bmp", rle8({5, 1, 0, 0, 0, 1}));
    file("rle8-run-past-last-row.bmp", rle8({3, 1, 0, 0, 3, 1, 0, 0, 1, 1, 0, 1}));
    file("rle8-delta-past-picture.bmp", rle8({0, 2, 1, 2, 0, 1}));
    file("rle8-cut-short.bmp", rle8({3, 1, 0, 0, 3, 1}));
    file("rle8-top-down.bmp", Kind([](BmpFixture& f) { f.compression = 1; f.height = -2; f.stream = Bytes{0, 1}; }));
    file("rle8-with-4-bits.bmp", Kind([](BmpFixture& f) { f.bitCount = 4; f.compression = 1; f.stream = Bytes{0, 1}; }));
    // 4-bit rows of 3 pixels hold 8.
    file("rle4-run-past-row.bmp",
         Kind([](BmpFixture& f) { f.bitCount = 4; f.compression = 2; f.stream = Bytes{9, 0x10, 0, 1}; }));
    file("rle4-index-outside-colour-table.bmp",
         Kind([](BmpFixture& f) { f.bitCount = 4; f.compression = 2; f.stream = Bytes{3, 0x17, 0, 1}; }));
    file("4-bit-index-outside-colour-table.bmp",
         Kind([](BmpFixture& f) { f.bitCount = 4; f.pixels = {0, 1, 0, 1, 5, 1}; }));

    const auto fields = [](std::uint16_t bitCount, std::vector<std::uint32_t> masks) {
        return Kind([&](BmpFixture& f) { f.bitCount = bitCount; f.clrUsed = 0; f.compression = 3; f.masks = masks; });
    };
    file("bitfields-empty-mask.bmp", fields(16, {0xF800, 0x07E0, 0}));
    file("bitfields-masks-overlap.bmp", fields(16, {0xF800, 0x0FE0, 0x001F}));
    file("bitfields-split-mask.bmp", fields(32, {0xFF00FF, 0xFF00, 0xFF000000}));
    file("bitfields-mask-past-pixel.bmp", fields(16, {0x1F0000, 0x07E0, 0x001F}));
    file("bitfields-24-bit.bmp", fields(24, {0xFF0000, 0xFF00, 0xFF}));
    Bytes cutMasks = fields(16, {0xF800, 0x07E0, 0x001F});
    cutMasks.resize(14 + 40 + 6);
    file("bitfields-masks-cut.bmp", cutMasks);

    file("64-bit.bmp", Kind([](BmpFixture& f) { f.bitCount = 64; f.clrUsed = 0; }));
    file("header-66.bmp", Kind([](BmpFixture& f) { f.infoSize = 66; }));
    file("file-size-past-end.bmp", Kind([](BmpFixture& f) { f.fileSizeField = 100000; }));
    Bytes imageSize = Kind([](BmpFixture&) {});
    Put32(imageSize, 34, 5000);
    file("image-size-past-end.bmp", imageSize);
    file("densities-far-apart.bmp", Kind([](BmpFixture& f) { f.xPelsPerMeter = 3; f.yPelsPerMeter = 30000000; }));
    // OS/2 1.x tables fill the room before the pixels: here 256 colours,
    // of which the file holds 20.
    Bytes os2 = Os2Core(8, Bytes(768, 9), Bytes(8, 1));
    os2.resize(26 + 60);
    file("os2-colour-table-cut.bmp", os2);
}

void WriteBadFiles(const std::filesystem::path& folder)
{
    const auto file = [&](const char* name, const Bytes& bytes) { Write(folder / name, bytes); };
    const auto patched = [](Bytes bytes, std::size_t at, std::uint32_t value) {
        Put32(bytes, at, value);
        return bytes;
    };

    file("empty.bmp", {});
    file("one-byte.bmp", {'B'});
    file("short-file-header.bmp", {'B', 'M', 0x3e, 0, 0, 0, 0, 0, 0, 0, 0x3e, 0});
    Bytes shortInfo = Tiny();
    shortInfo.resize(30);
    file("short-info-header.bmp", shortInfo);

    Bytes noSignature = Tiny();
    noSignature[0] = 'M';
    noSignature[1] = 'B';
    file("no-signature.bmp", noSignature);
    Bytes planes = Tiny();
    Put16(planes, 26, 2);
    file("two-planes.bmp", planes);

    // Other bit depths, with the colour tables and row sizes they would have.
    file("1-bit.bmp", OtherDepth(1, 32, 2));
    file("4-bit.bmp", OtherDepth(4, 8, 16));
    file("24-bit.bmp", OtherDepth(24, 4, 0));
    file("32-bit.bmp", OtherDepth(32, 3, 0));

    // 8-bit files with each compression they cannot have.
    const char* compressions[] = {nullptr, nullptr, "rle4.bmp", "bitfields.bmp", "jpeg.bmp", "png.bmp"};
    for (std::uint32_t c = 2; c <= 5; ++c)
        file(compressions[c], Encode(Picture(4, 2, 2), Layout{.clrUsed = 2, .compression = c}));
    file("compression-99.bmp", Encode(Picture(4, 2, 2), Layout{.clrUsed = 2, .compression = 99}));

    // Colour tables that the file cannot hold.
    Bytes cutPalette = Encode(Picture(4, 2), Layout{});
    cutPalette.resize(54 + 100);
    file("colour-table-past-end.bmp", cutPalette);
    file("colour-table-300.bmp", patched(Tiny(), 46, 300));
    Bytes badIndex = Tiny();
    badIndex[badIndex.size() - 8] = 7;  // in the bottom row, beyond the two colours
    file("index-outside-colour-table.bmp", badIndex);

    Bytes rowsMissing = Tiny(4, 4);
    rowsMissing.resize(rowsMissing.size() - 2 * 4);
    file("rows-missing.bmp", rowsMissing);

    // Dimensions out of range; a wide file needs no rows to be refused.
    file("width-65536.bmp", patched(Tiny(), 18, 65536));
    file("height-65536.bmp", patched(Tiny(), 22, 65536));
    file("height-minus-65536.bmp", patched(Tiny(), 22, static_cast<std::uint32_t>(-65536)));
    file("width-negative.bmp", patched(Tiny(), 18, static_cast<std::uint32_t>(-4)));
    file("height-min-int.bmp", patched(Tiny(), 22, 0x80000000u));

    // Width 0 is a valid source (every row is empty) but cannot be tiled as a
    // background.
    Bitmap noColumns = Picture(0, 3, 2);
    file("width-0.bmp", Encode(noColumns, Layout{.clrUsed = 2}));
    file("height-0.bmp", Encode(Picture(4, 0, 2), Layout{.clrUsed = 2}));

    file("pixel-offset-past-end.bmp", patched(Tiny(), 10, 5000));
    file("pixel-offset-in-colour-table.bmp", patched(Tiny(), 10, 58));

    WriteBadKinds(folder);

    std::mt19937 random(20240605);
    Bytes noise(300);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    file("random-bytes.bmp", noise);
    noise[0] = 'B';
    noise[1] = 'M';
    file("random-bytes-after-bm.bmp", noise);
}

void WriteSeeds(const std::filesystem::path& folder)
{
    const auto file = [&](const char* name, const Bytes& bytes) { Write(folder / name, bytes); };
    const Bitmap pattern = Picture(6, 3, 4, 7);
    const Bitmap depth = Depth(24, 6);

    // Single files serve as both source and background.
    file("program-layout.bmp", EncodeProgramLayout(Picture(7, 3)));
    file("standard-full-colours.bmp", Encode(Picture(5, 3)));
    file("standard-16-colours.bmp", Encode(Picture(6, 2, 16), Layout{.clrUsed = 16}));
    file("top-down.bmp", Encode(Picture(5, 3, 8), Layout{.clrUsed = 8, .topDown = true}));
    file("v4-header.bmp", Encode(Picture(3, 2, 3), Layout{.infoSize = 108, .clrUsed = 3}));
    file("v5-header.bmp", Encode(Picture(3, 2, 3), Layout{.infoSize = 124, .clrUsed = 3}));
    file("gap-before-rows.bmp", Encode(Picture(4, 2, 2), Layout{.clrUsed = 2, .gap = 6}));
    file("width-0.bmp", Encode(Picture(0, 3, 2), Layout{.clrUsed = 2}));

    // Every other kind the bitmap reader takes.
    file("os2-core-8-bit.bmp", Os2Core(8, {0, 0, 0, 255, 255, 255}, Bytes(8, 1)));
    file("os2-core-1-bit.bmp", Os2Core(1, {0, 0, 0, 255, 255, 255}, {0xA0, 0, 0, 0, 0x50, 0, 0, 0}));
    file("os2-v2-16-byte-header.bmp", Kind([](BmpFixture& f) { f.infoSize = 16; f.clrUsed = 0; f.pixels = {1, 2, 3, 4, 5, 6}; }));
    file("1-bit.bmp", Kind([](BmpFixture& f) { f.bitCount = 1; f.width = 11; f.pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1}; }));
    file("2-bit.bmp", Kind([](BmpFixture& f) { f.bitCount = 2; f.clrUsed = 4; f.pixels = {3, 2, 1, 0, 1, 2}; }));
    file("4-bit.bmp", Kind([](BmpFixture& f) { f.bitCount = 4; f.clrUsed = 0; f.pixels = {15, 0, 7, 8, 9, 1}; }));
    file("rle8.bmp", Kind([](BmpFixture& f) {
             f.compression = 1;
             f.clrUsed = 0;
             f.width = 5;
             f.height = 3;
             f.stream = Bytes{3, 200, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 1, 1, 2, 40, 0, 0, 0, 1};
         }));
    file("rle4.bmp", Kind([](BmpFixture& f) {
             f.bitCount = 4;
             f.compression = 2;
             f.clrUsed = 0;
             f.width = 5;
             f.stream = Bytes{5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1};
         }));
    file("rgb16-555.bmp", Kind([](BmpFixture& f) { f.bitCount = 16; f.clrUsed = 0; f.pixels = {0xFF, 0x7F, 0x1F, 0, 0xE0, 0x03, 0x00, 0x7C, 0x21, 0x04, 1, 2}; }));
    file("rgb16-565.bmp", Kind([](BmpFixture& f) {
             f.bitCount = 16;
             f.clrUsed = 0;
             f.compression = 3;
             f.masks = {0xF800, 0x07E0, 0x001F};
             f.pixels = {0xFF, 0xFF, 0x1F, 0, 0xE0, 0x07, 0x00, 0xF8, 0x21, 0x08, 1, 2};
         }));
    file("rgb24.bmp", Kind([](BmpFixture& f) { f.bitCount = 24; f.clrUsed = 0; f.height = -2; f.pixels = Bytes(18, 0x3C); }));
    file("rgb32.bmp", Kind([](BmpFixture& f) { f.bitCount = 32; f.clrUsed = 0; f.pixels = Bytes(24, 0x99); }));
    file("rgb32-v5-alpha-fields.bmp", Kind([](BmpFixture& f) {
             f.bitCount = 32;
             f.clrUsed = 0;
             f.infoSize = 124;
             f.compression = 3;
             f.masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000};
             f.pixels = Bytes(24, 0xA5);
         }));

    // Pairs: a depth image over a narrow pattern, over one as wide as itself,
    // over a wider one, and with the deepest coefficient.
    const Bytes depthFile = Encode(depth, Layout{.tail = 2});
    file("pair-narrow-pattern.bmp", Pair(depthFile, 6, Encode(pattern, Layout{.clrUsed = 4})));
    file("pair-equal-widths.bmp", Pair(depthFile, 8, Encode(Picture(24, 2, 4), Layout{.clrUsed = 4})));
    file("pair-wide-pattern.bmp", Pair(Encode(Depth(9, 3)), 10, Encode(Picture(20, 2))));
    file("pair-one-pixel-pattern.bmp", Pair(depthFile, 16, Encode(Picture(1, 1, 2), Layout{.clrUsed = 2})));
    // A source one column wide: a right half of one column and no left half.
    Bitmap column = Picture(1, 4);
    column.pixels = {0, 60, 255, 100};
    file("pair-one-column-source.bmp", Pair(Encode(column), 6, Encode(pattern, Layout{.clrUsed = 4})));
    file("pair-top-down-source.bmp",
         Pair(Encode(depth, Layout{.clrUsed = 0, .topDown = true}), 7,
              EncodeProgramLayout(pattern)));
}


// ---- PNG and JPEG files -------------------------------------------------
// Bad files for the PNG and JPEG readers (listed in
// tests/data/bad/catalogue-png-jpeg.txt) and good ones as fuzzer seeds.

using quovist::testing::ImageBytes;
using quovist::testing::JpegFixture;
using quovist::testing::PngChunk;
using quovist::testing::PngColour;
using quovist::testing::PngFixture;

PngFixture SmallPng(PngColour colour, std::uint8_t bitDepth, std::uint32_t width = 7, std::uint32_t height = 5,
                    bool interlaced = false)
{
    PngFixture png;
    png.width = width;
    png.height = height;
    png.colour = colour;
    png.bitDepth = bitDepth;
    png.interlaced = interlaced;
    std::uint32_t limit = (1u << bitDepth) - 1;
    if (colour == PngColour::Palette) {
        limit = std::min(limit, 5u);
        for (std::uint32_t i = 0; i <= limit; ++i)
            png.palette.push_back({static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(200 - i * 30),
                                   static_cast<std::uint8_t>(i * 9)});
    }
    std::minstd_rand random(width * 31 + bitDepth);
    png.samples.resize(std::size_t{width} * height * png.Channels());
    for (auto& sample : png.samples)
        sample = static_cast<std::uint16_t>(random() % (limit + 1));
    return png;
}

JpegFixture SmallJpeg(int components, std::uint32_t width, std::uint32_t height, bool progressive = false)
{
    JpegFixture jpeg;
    jpeg.width = width;
    jpeg.height = height;
    jpeg.components = components;
    jpeg.progressive = progressive;
    jpeg.samples.resize(std::size_t{width} * height * static_cast<std::size_t>(components));
    for (std::size_t i = 0; i < jpeg.samples.size(); ++i)
        jpeg.samples[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return jpeg;
}

void WritePngJpegBadFiles(const std::filesystem::path& folder)
{
    const auto file = [&](const char* name, const Bytes& bytes) { Write(folder / name, bytes); };

    Bytes cut = SmallPng(PngColour::Rgb, 8, 40, 30).Build();
    cut.resize(cut.size() / 2);
    file("png-cut-short.png", cut);

    Bytes crc = SmallPng(PngColour::Grey, 8).Build();
    crc[crc.size() - 12 - 1] ^= 0x40;  // the CRC of IDAT, the chunk before IEND
    file("png-crc-wrong.png", crc);

    auto twoHeaders = SmallPng(PngColour::Grey, 8).Chunks();
    twoHeaders.insert(twoHeaders.begin() + 1, twoHeaders[0]);
    file("png-header-twice.png", PngFixture::AssemblePng(twoHeaders));

    auto paletteLate = SmallPng(PngColour::Palette, 4).Chunks();
    std::swap(paletteLate[1], paletteLate[2]);  // IHDR, IDAT, PLTE, IEND
    file("png-palette-after-data.png", PngFixture::AssemblePng(paletteLate));

    // 65535 x 65535 at 48 bits a pixel, in under a hundred bytes.
    auto huge = SmallPng(PngColour::Rgb, 16, 1, 1).Chunks();
    for (std::size_t i : {0u, 1u, 4u, 5u})
        huge[0].data[i + 2] = 0xFF;
    file("png-huge-in-tiny-file.png", PngFixture::AssemblePng(huge));
    auto wide = SmallPng(PngColour::Grey, 8, 1, 1).Chunks();
    wide[0].data[1] = 1;  // 65536 + 1
    file("png-width-65537.png", PngFixture::AssemblePng(wide));

    Bytes noise = SmallPng(PngColour::Grey, 8).Build();
    std::mt19937 random(20240606);
    for (std::size_t i = 8; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(random());
    file("png-random-after-signature.png", noise);

    Bytes jpegCut = SmallJpeg(3, 48, 40).Build();
    jpegCut.resize(jpegCut.size() * 2 / 3);
    file("jpeg-cut-short.jpg", jpegCut);
    Bytes progressiveCut = SmallJpeg(3, 48, 40, true).Build();
    progressiveCut.resize(progressiveCut.size() * 2 / 3);
    file("jpeg-progressive-cut-short.jpg", progressiveCut);
    file("jpeg-cmyk.jpg", SmallJpeg(4, 8, 8).Build());

    Bytes jpegHuge = SmallJpeg(1, 8, 8).Build();
    for (std::size_t i = 0; i + 8 < jpegHuge.size(); ++i)
        if (jpegHuge[i] == 0xFF && jpegHuge[i + 1] == 0xC0) {
            jpegHuge[i + 5] = jpegHuge[i + 7] = 0xFF;  // 65500 x 65500
            jpegHuge[i + 6] = jpegHuge[i + 8] = 0xDC;
            break;
        }
    file("jpeg-huge-in-tiny-file.jpg", jpegHuge);

    Bytes jpegNoise(300);
    for (auto& byte : jpegNoise)
        byte = static_cast<std::uint8_t>(random());
    jpegNoise[0] = 0xFF;
    jpegNoise[1] = 0xD8;
    jpegNoise[2] = 0xFF;
    file("jpeg-random-after-start.jpg", jpegNoise);
}

void WritePngJpegSeeds(const std::filesystem::path& folder)
{
    const auto file = [&](const char* name, const Bytes& bytes) { Write(folder / name, bytes); };
    file("grey-1-bit.png", SmallPng(PngColour::Grey, 1, 11, 3).Build());
    file("grey-16-bit.png", SmallPng(PngColour::Grey, 16).Build());
    file("palette-4-bit-interlaced.png", SmallPng(PngColour::Palette, 4, 9, 9, true).Build());
    file("rgb-8-bit.png", SmallPng(PngColour::Rgb, 8).Build());
    file("rgba-16-bit.png", SmallPng(PngColour::Rgba, 16, 5, 3).Build());
    file("grey-alpha-8-bit.png", SmallPng(PngColour::GreyAlpha, 8, 4, 4).Build());
    // Rows of every filter type, some with their data in several chunks.
    const auto everyFilter = [](PngFixture png, std::size_t chunkBytes) {
        png.filters = {0, 1, 2, 3, 4};
        png.dataChunkBytes = chunkBytes;
        return png.Build();
    };
    file("grey-8-bit-every-filter.png", everyFilter(SmallPng(PngColour::Grey, 8, 37, 10), 0));
    file("grey-16-bit-every-filter.png", everyFilter(SmallPng(PngColour::Grey, 16, 21, 10), 100));
    file("rgb-8-bit-every-filter.png", everyFilter(SmallPng(PngColour::Rgb, 8, 19, 10), 200));
    file("rgba-16-bit-every-filter.png", everyFilter(SmallPng(PngColour::Rgba, 16, 7, 5), 0));
    file("grey.jpg", SmallJpeg(1, 16, 9).Build());
    file("colour.jpg", SmallJpeg(3, 17, 9).Build());
    file("colour-progressive.jpg", SmallJpeg(3, 12, 10, true).Build());
    // A 16-bit depth map over a JPEG texture.
    PngFixture depth = SmallPng(PngColour::Grey, 16, 24, 6);
    for (std::uint32_t i = 0; i < 24 * 6; ++i)
        depth.samples[i] = static_cast<std::uint16_t>(i % 24 >= 8 && i % 24 < 16 ? 60000 : 1000);
    file("pair-png-depth-jpeg-pattern.png", Pair(depth.Build(), 8, SmallJpeg(3, 6, 4).Build()));
}
// ---- end of PNG and JPEG files --------------------------------------------

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--hostile") {
        std::filesystem::create_directories(argv[2]);
        quovist::testing::WriteHostileFiles(argv[2]);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_robustness_files PROJECT_FOLDER\n"
                             "       make_robustness_files --hostile FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "tests/data/bad");
    std::filesystem::create_directories(root / "tests/fuzz/corpus");
    WriteBadFiles(root / "tests/data/bad");
    WriteSeeds(root / "tests/fuzz/corpus");
    WritePngJpegBadFiles(root / "tests/data/bad");
    WritePngJpegSeeds(root / "tests/fuzz/corpus");
    return 0;
}
