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

// The same passes over 32-bit elements and shifts (a Scaled builder's rows),
// 16 places at a time where the processor has AVX-512 (by a permute where a
// block's shifts lie within 16 of each other, else by a gather), 8 at a time
// with AVX2 (by permutes where they lie within 8, else a place at a time). Both need
// Wb - shift >= 16 for every shift and handle every place in range
// themselves; `limit` is the length of `out`, which no read passes.
// Ascending: j = from .. end - 1; descending: q = from .. end, downwards.
void CopyBackAscending(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t from, std::int64_t end,
                       std::int64_t wb, std::int64_t limit);
void CopyBackDescending(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t from, std::int64_t end,
                        std::int64_t wb, std::int64_t limit);

// The linear method's deciding columns of a row of depth bytes, the shift of
// depth d being shiftOf[d] (never less than that of a smaller depth): for
// the right half, marks[x - s / 2 + wb] = s for x = ws / 2 .. ws - 1 in that
// order, for the left half marks[x + s / 2] = s for x = ws / 2 - 1 down to 0,
// s the shift of column x. Blocks of 16 columns of one shift are stored at
// once; with AVX-512 VBMI, blocks of 64 whose halved shifts take few values
// are stored a few masked vectors at a time.
void MarkDepthColumns(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t ws, std::int64_t wb,
                      std::uint8_t* marks);

// The linear method's deciding columns over 32-bit shifts: for the right
// half, marks[x - shifts[x] / 2 + wb] = shifts[x] for x = from .. to - 1 in
// that order; for the left half, marks[x + shifts[x] / 2] = shifts[x] for
// x = to - 1 down to 0. Runs of 16 whose halved shifts take few values are
// stored a few vectors at a time (AVX-512), runs of 8 of one halved shift
// as one vector (AVX2).
void MarkRightHalf(const std::uint32_t* shifts, std::int64_t from, std::int64_t to, std::int64_t wb,
                   std::uint32_t* marks);
void MarkLeftHalf(const std::uint32_t* shifts, std::int64_t to, std::uint32_t* marks);

// Oversampled rows' shifts (rows/fine_row.h), 16 sub-columns at a time where
// the processor has AVX-512 and n is 1, 2, 4 or 8 (8 at a time with AVX2, for
// n * divisor * largestShift < 2^31): for the columns x = from,
// from + 1, ... that have both neighbours, while whole blocks remain,
// shifts[xn + k] = floor(v * largestShift / divisor), v the depth at
// sub-column k's centre times 2n. `largest` takes the largest shift found.
// Returns the first column left to the caller. Needs from >= 1 and
// n * divisor * largestShift < 2^32 and n * largestShift < 2^21 (else leaves
// every column).
std::uint32_t FineShifts(const std::uint16_t* depths, std::uint32_t width, std::uint32_t n, std::uint32_t from,
                         std::uint64_t largestShift, std::uint64_t divisor, std::uint32_t* shifts,
                         std::uint32_t* largest);

// Oversampled rows: out gets `pixels` pixels of three bytes, pixel j the
// rounded average, byte by byte, of colours[jN] .. colours[jN + N - 1], each
// colour three bytes in its low 24 bits (lowest first). 2 <= n <= 8.
void AverageSubPixels(const std::uint32_t* colours, std::size_t pixels, std::uint32_t n, std::uint8_t* out);

// Bytes divided: out[i] = bytes[i] / divisor, rounded down (divisor >= 1).
void DivideBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t divisor, std::uint32_t* out);

// Colours to bytes: out gets `count` pixels of three bytes, pixel j the
// three low bytes of colours[j], lowest first.
void NarrowColours(const std::uint32_t* colours, std::size_t count, std::uint8_t* out);

// 16-bit samples (machine order, any alignment) to bytes, rounded to the
// nearest as Reduce16 does, and each b made 255 - b when `invert`. `out`
// may be `samples` itself: byte i is written after sample i is read.
void ReduceSamples(const std::uint8_t* samples, std::size_t count, bool invert, std::uint8_t* out);

// Bytes to 16 bits.
void WidenBytes(const std::uint8_t* bytes, std::size_t count, std::uint16_t* out);

// Whether the passes above use the vector path; tests and benchmarks turn it
// off to check and time the plain one.
bool WideVectorsUsed();
void UseWideVectors(bool use);
// Whether the byte permutes of AVX-512 VBMI are among them, for vector code
// elsewhere that needs the same instructions.
bool BytePermutesUsed();
// Whether AVX2 is among them, likewise.
bool Avx2Used();
// Leaves the AVX-512 paths out, AVX2 and SSE2 still used, as a processor
// without AVX-512 runs; tests and benchmarks check and time those paths
// here. UseWideVectors(true) takes them all again. Returns whether the
// processor has AVX2, without which nothing is left to check.
bool LeaveOutAvx512();

}  // namespace quovist
