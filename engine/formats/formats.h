// The readers and writers of each file format; OpenImage and MakeWriter pick
// among them.
#pragma once

#include <memory>
#include <string>

#include "formats/image.h"

namespace quovist {

// Bitmap files (first two bytes "BM").
std::unique_ptr<ImageReader> OpenBitmap(std::unique_ptr<ByteSource> source);
// PNG files (the eight-byte PNG signature).
std::unique_ptr<ImageReader> OpenPng(std::unique_ptr<ByteSource> source);
// JPEG files (first bytes FF D8 FF).
std::unique_ptr<ImageReader> OpenJpeg(std::unique_ptr<ByteSource> source);

// An uncompressed bitmap: 8-bit with a 1078-byte header and 256 colours for
// Indexed8, 24-bit bottom-up for Rgb24. Seekable sinks take rows in any
// order; others bottom-up.
// Writes the header at once. Throws Error(kBitmapTooLarge) for a result over
// 4 GB, before writing anything.
std::unique_ptr<ImageWriter> MakeBitmapWriter(ByteSink& sink, const ResultInfo& result);
// The length of the bitmap file of `result`.
std::uint64_t BitmapFileSize(const ResultInfo& result);
inline constexpr const char* kBitmapTooLarge = "the picture is too large for a bitmap file (over 4 GB)";
// Refuses, before any work, a result that a bitmap file saved at `path`
// cannot hold: Error("Cannot create file <path>: <kBitmapTooLarge>").
void RequireBitmapFits(const ResultInfo& result, const std::string& path);
// A PNG, not interlaced: palette (Indexed8), grey (Indexed8 with grey), RGB
// 8-bit or 16-bit grey. Rows top-down. Compressed on up to `threads` threads
// (0: every core this process may use) into the same bytes on any number.
std::unique_ptr<ImageWriter> MakePngWriter(ByteSink& sink, const ResultInfo& result, unsigned threads = 0);

}  // namespace quovist
