// Vector helpers of the row builder, compiled for several instruction sets
// and chosen at run time, so the program runs on any x86-64 and uses the
// widest vectors the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quovist {

// The largest of `count` bytes (0 when count is 0).
std::uint8_t LargestByte(const std::uint8_t* bytes, std::size_t count);

}  // namespace quovist
