// Reads a GIF back with giflib, for tests of the files the program writes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quovist::testing {

struct DecodedGif {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 3>> colours;  // the global table: red, green, blue
    std::vector<std::vector<std::uint8_t>> frames;     // indices, top-down, width * height each
    std::vector<int> delays;                           // hundredths of a second, per frame
    int loops = -1;                                    // NETSCAPE2.0 repetitions (0: for ever); -1 without
};

// Throws std::runtime_error with giflib's reason when the bytes are no GIF,
// or a frame is not the size of the screen.
DecodedGif DecodeGif(const std::vector<std::uint8_t>& bytes);

}  // namespace quovist::testing
