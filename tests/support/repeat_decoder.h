// Reads a stereogram back: for a stretch of a row, the separation at which
// the picture repeats, to an eighth of a pixel, found by correlation. A
// stereogram repeats its pattern at the pattern width where the surface is
// far and closer together where it is near, so the separations of its rows
// show the depths that made it.
#pragma once

#include <cstdint>
#include <vector>

namespace quovist::testing {

// One value a pixel (a grey level, or the sum of red, green and blue).
using SignalRow = std::vector<double>;

// The separation s in [least, most], to the nearest 1/8 pixel, for which the
// row best matches itself s pixels further left: the least mean square
// difference between row[x] and row[x - s] (interpolated between pixels)
// over x in [from, to). Needs from >= most + 2 and to < the row's width.
// Twice a separation repeats too: the range must hold only one.
double RepeatSeparation(const SignalRow& row, double least, double most, std::uint32_t from, std::uint32_t to);

// Every value of a true-colour row (red, green, blue) as their sum.
SignalRow SumOfChannels(const std::uint8_t* rgb, std::uint32_t width);

}  // namespace quovist::testing
