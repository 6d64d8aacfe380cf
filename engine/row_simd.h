// Vector helpers of the row builder. SSE2 is part of every x86-64
// processor, so these need no choice at run time, and no library whose
// loading would cost every run more than the vectors save.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quovist {

// The largest of `count` bytes (0 when count is 0).
std::uint8_t LargestByte(const std::uint8_t* bytes, std::size_t count);

}  // namespace quovist
