// Vector helpers of the row builder. SSE2 is part of every x86-64
// processor and needs no choice at run time; the byte permutes of AVX-512
// VBMI and the 256-bit sums of AVX2 are used where the processor has them,
// chosen once at run time by the compiler's own check, with no library whose loading would cost every
// run more than the vectors save.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quovist {

// The largest of `count` bytes (0 when count is 0).
std::uint8_t LargestByte(const std::uint8_t* bytes, std::size_t count);

// The one-pass row method's two passes, 64 places at a time where the
// processor allows; each returns where it stopped, for the caller to finish
// one place at a time. Both need every shift <= 64 and Wb - shift >= 64, so
// that a block of 64 places reads only places finished before it, from a
// window of 128 bytes.
//
// Ascending: out[j] = out[j - wb + shifts[j]] for j = from, from + 1, ...
// while j + 64 <= end.
std::int64_t CopyBackAscending(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t from,
                               std::int64_t end, std::int64_t wb);
// Descending: out[q] = out[q + wb - shifts[q]] for q = from, from - 1, ...
// while q - 63 >= end; q + wb must stay inside `out`.
std::int64_t CopyBackDescending(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t from,
                                std::int64_t end, std::int64_t wb);

// Oversampled rows: out gets `pixels` pixels of three bytes, pixel j the
// rounded average, byte by byte, of colours[jN] .. colours[jN + N - 1], each
// colour three bytes in its low 24 bits (lowest first). 2 <= n <= 8.
void AverageSubPixels(const std::uint32_t* colours, std::size_t pixels, std::uint32_t n, std::uint8_t* out);

// 16-bit samples (machine order, any alignment) to bytes, rounded to the
// nearest as Reduce16 does, and each b made 255 - b when `invert`. `out`
// may be `samples` itself: byte i is written after sample i is read.
void ReduceSamples(const std::uint8_t* samples, std::size_t count, bool invert, std::uint8_t* out);

// Whether the passes above use the vector path; tests and benchmarks turn it
// off to check and time the plain one.
bool WideVectorsUsed();
void UseWideVectors(bool use);

}  // namespace quovist
