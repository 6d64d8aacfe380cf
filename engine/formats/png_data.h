// A PNG picture's data below the formats' own code: the Adler-32 that ends
// its zlib stream, which the writer joins from its pieces, and the row
// filters, which the reader undoes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quovist {

// The Adler-32 of `length` bytes after `adler`, as zlib's adler32() gives it
// (1 before any bytes), 16 bytes at a time where the machine has SSE2.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);

// The CRC-32 of `length` bytes after `crc`, as zlib's crc32() gives it (0
// before any bytes), by ISA-L's carry-less multiplication: six times as
// fast here as zlib's tables, for the chunks that PNG reading and writing
// check and seal.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// ISA-L's vector code returns with the upper halves of the vector registers
// in use, and every SSE instruction after it then pays for that: the filters
// and byte swaps that follow took four times as long. Called after each call
// into ISA-L, this clears them.
void LeaveWideRegisters();

// PNG's filter types, the byte that leads each stored row.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Restores one stored row in place: `row` holds its `bytes` bytes after the
// filter type, `previous` the row above as restored (all zeros above the
// first), `pixelBytes` (1 to 8) is the distance to the byte each byte is
// predicted from on the left. False for an unknown filter type.
bool UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                 unsigned pixelBytes);

// Restores two stored rows, one under the other, as UnfilterRow on each in
// turn would: `second` is predicted from `first` as restored. Where both
// wait on the pixel restored just before (Average, Paeth), the rows are
// taken side by side, the second a pixel behind the first, so that their
// two waits overlap (pixels of 1, 2, 3, 4, 6 and 8 bytes, the last four in
// vectors where the machine has SSE2). False for an unknown filter type.
bool UnfilterTwoRows(std::uint8_t firstFilter, std::uint8_t* first, std::uint8_t secondFilter, std::uint8_t* second,
                     const std::uint8_t* previous, std::size_t bytes, unsigned pixelBytes);

}  // namespace quovist
