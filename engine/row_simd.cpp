/*
 * Finds the largest byte of a run, with SSE2 where the build has it, in steps of 64, then 16, then
 * single bytes, so nothing past `count` is read.
 */
#include "row_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quovist {

std::uint8_t LargestByte(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t result = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four vectors at a time keep four maxima going at once.
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (; i + 64 <= count; i += 64) {
        a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        b = _mm_max_epu8(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16)));
        c = _mm_max_epu8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 32)));
        d = _mm_max_epu8(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 48)));
    }
    // With 100 bytes the loop above takes 64, this one 32, and the last loop the remaining 4.
    for (; i + 16 <= count; i += 16)
        a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    alignas(16) std::uint8_t lanes[16];
    // The four maxima are folded into one before its 16 bytes are compared singly.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d)));
    for (const std::uint8_t lane : lanes)
        result = lane > result ? lane : result;
#endif
    for (; i < count; ++i)
        result = bytes[i] > result ? bytes[i] : result;
    return result;
}

}  // namespace quovist
