// Videos for tests, made and taken apart with the ffmpeg and ffprobe
// programs, so that what the tool writes is checked by a decoder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace quovist::testing {

// ffmpeg with `arguments` (quiet, overwriting); fails the test on an error.
void RunFfmpeg(const std::vector<std::string>& arguments);

struct VideoFacts {
    std::string codec;
    std::string pixels;  // pixel format
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rate;     // frames a second as ffprobe gives it (average): "24/1"
    std::uint64_t frames = 0;  // counted by decoding
    bool audio = false;        // an audio stream is there
    double audioStart = 0;     // when the audio stream starts, in seconds
};
VideoFacts ProbeVideo(const std::string& path);

// When each frame of the first video stream shows, in seconds, in order, as
// ffprobe decodes them.
std::vector<double> FrameTimes(const std::string& path);
// When the first audio stream's packets start and the last one ends, in
// seconds; {0, 0} without one.
struct Span {
    double start = 0;
    double end = 0;
};
Span AudioSpan(const std::string& path);

// Every frame of a video decoded by ffmpeg as 8-bit red, green and blue,
// top row first.
std::vector<std::vector<std::uint8_t>> DecodeRgbFrames(const std::string& path, std::uint32_t width,
                                                       std::uint32_t height);
// One picture (PNG, bitmap) decoded the same way.
std::vector<std::uint8_t> DecodeRgbPicture(const std::string& path);

// Peak signal-to-noise ratio of two pictures of equal size, in dB;
// infinity when they are equal.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace quovist::testing
