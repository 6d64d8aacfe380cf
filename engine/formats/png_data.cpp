#include "formats/png_data.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "rows/row_simd.h"

namespace quovist {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void ClearUpperHalves() { _mm256_zeroupper(); }

bool ProcessorHasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

const bool kHasAvx = ProcessorHasAvx();
#endif

#if defined(__SSE2__)
std::uint64_t SumOfLanes(__m128i lanes)
{
    alignas(16) std::uint32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), lanes);
    return std::uint64_t{values[0]} + values[1] + values[2] + values[3];
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::uint64_t SumOfLanes(__m256i lanes)
{
    alignas(32) std::uint32_t values[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), lanes);
    std::uint64_t total = 0;
    for (const std::uint32_t value : values)
        total += value;
    return total;
}

// The same sums 32 bytes at a time: byte pairs are weighted and added in one
// instruction. 173 blocks keep b's share within zlib's own bound.
__attribute__((target("avx2"))) std::size_t Adler32Avx2(std::uint64_t& a, std::uint64_t& b, const std::uint8_t* data,
                                                        std::size_t length)
{
    constexpr std::uint32_t kBase = 65521;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    std::size_t done = 0;
    while (length - done >= 32) {
        const std::size_t blocks = std::min<std::size_t>((length - done) / 32, 173);
        __m256i sum = zero, before = zero, weighted = zero;
        for (std::size_t k = 0; k < blocks; ++k, done += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + done));
            before = _mm256_add_epi32(before, sum);
            sum = _mm256_add_epi32(sum, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        b = (b + 32 * blocks * a + 32 * SumOfLanes(before) + SumOfLanes(weighted)) % kBase;
        a = (a + SumOfLanes(sum)) % kBase;
    }
    return done;
}

#endif

}  // namespace

// zlib's own adler32() takes a byte at a time: a seventh of compressing at
// level 1.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length)
{
    constexpr std::uint32_t kBase = 65521;
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t b = adler >> 16;
#if defined(__x86_64__) && defined(__GNUC__)
    if (Avx2Used()) {
        const std::size_t done = Adler32Avx2(a, b, data, length);
        data += done;
        length -= done;
    }
#endif
#if defined(__SSE2__)
    // Over 16-byte blocks: a gains the bytes; b gains 16 a for every block,
    // 16 times the bytes of the blocks before it in the run, and each byte
    // weighted by 16 down to 1. 347 blocks keep every lane within 32 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 16) {
        const std::size_t blocks = std::min<std::size_t>(length / 16, 347);
        __m128i sum = zero, before = zero, weighted = zero;
        for (std::size_t k = 0; k < blocks; ++k, data += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            before = _mm_add_epi32(before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(bytes, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), firstWeights));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), lastWeights));
        }
        b = (b + 16 * blocks * a + 16 * SumOfLanes(before) + SumOfLanes(weighted)) % kBase;
        a = (a + SumOfLanes(sum)) % kBase;
        length -= 16 * blocks;
    }
#endif
    while (length > 0) {
        const std::size_t take = std::min<std::size_t>(length, 5552);
        for (std::size_t i = 0; i < take; ++i) {
            a += data[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
        data += take;
        length -= take;
    }
    return static_cast<std::uint32_t>((b << 16) | a);
}


namespace {

// Paeth's predictor: of the bytes left (a), above (b) and above-left (c),
// the one nearest a + b - c, ties going to a, then b. What does not wait on
// a, the byte restored just before, is worked out apart from it:
// |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |a - c + b - c|.
int Paeth(int a, int b, int c)
{
    const int fromC = b - c, towardA = std::abs(fromC);
    const int leftFromC = a - c;
    const int towardB = std::abs(leftFromC), towardC = std::abs(leftFromC + fromC);
    const int nearer = towardB <= towardC ? b : c;
    return towardA <= towardB && towardA <= towardC ? a : nearer;
}

// What Average and Paeth add to a byte, from the same three neighbours.
template <PngFilter kFilter>
int Predicted(int left, int above, int aboveLeft)
{
    if constexpr (kFilter == PngFilter::Average)
        return (left + above) >> 1;
    else
        return Paeth(left, above, aboveLeft);
}

void UnfilterUp(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(here, above));
    }
#endif
    for (; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sub 32 bytes at a time: each 16-byte half sums in log steps as below, the
// upper half then adds the lower half's last pixel, and the carry grows by
// both halves' last pixels, worked out apart from it. Returns the bytes done.
template <unsigned kPixel>
__attribute__((target("avx2"))) std::size_t UnfilterSubAvx2(std::uint8_t* row, std::size_t bytes)
{
    alignas(32) std::uint8_t picks[32];
    for (unsigned k = 0; k < 32; ++k)
        picks[k] = static_cast<std::uint8_t>(16 - kPixel + k % kPixel);
    const __m256i lastPixel = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks));
    __m256i carry = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        if constexpr (kPixel == 1)
            sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 1));
        if constexpr (kPixel <= 2)
            sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 2));
        if constexpr (kPixel <= 4)
            sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 4));
        sum = _mm256_add_epi8(sum, _mm256_slli_si256(sum, 8));
        const __m256i lasts = _mm256_shuffle_epi8(sum, lastPixel);  // each half's own, throughout it
        sum = _mm256_add_epi8(sum, _mm256_permute2x128_si256(lasts, lasts, 0x08));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_add_epi8(sum, carry));
        carry = _mm256_add_epi8(carry, _mm256_add_epi8(_mm256_permute2x128_si256(lasts, lasts, 0x00),
                                                       _mm256_permute2x128_si256(lasts, lasts, 0x11)));
    }
    return i;
}
#endif

// Sub is a running sum of every pixelBytes-th byte, which a 16-byte vector
// takes in log steps when pixelBytes divides 16: it then adds the last pixel
// of the vector before, in every lane.
void UnfilterSub(std::uint8_t* row, std::size_t bytes, unsigned pixelBytes)
{
    std::size_t i = pixelBytes;
#if defined(__x86_64__) && defined(__GNUC__)
    if (Avx2Used() && bytes >= 32 && std::has_single_bit(pixelBytes) && pixelBytes <= 8) {
        i = pixelBytes == 1 ? UnfilterSubAvx2<1>(row, bytes)
          : pixelBytes == 2 ? UnfilterSubAvx2<2>(row, bytes)
          : pixelBytes == 4 ? UnfilterSubAvx2<4>(row, bytes)
                            : UnfilterSubAvx2<8>(row, bytes);
        for (; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixelBytes]);
        return;
    }
#endif
#if defined(__SSE2__)
    if (pixelBytes == 1 || pixelBytes == 2 || pixelBytes == 4 || pixelBytes == 8) {
        __m128i carry = _mm_setzero_si128();
        for (i = 0; i + 16 <= bytes; i += 16) {
            __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            if (pixelBytes == 1)
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 1));
            if (pixelBytes <= 2)
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
            if (pixelBytes <= 4)
                sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
            sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(sum, carry));
            // The carry grows by this vector's own last pixel, so that one
            // addition a vector is all that waits on the vector before.
            __m128i last;
            if (pixelBytes == 8) {
                last = _mm_unpackhi_epi64(sum, sum);
            } else if (pixelBytes == 4) {
                last = _mm_shuffle_epi32(sum, 0xFF);
            } else {
                last = _mm_shufflehi_epi16(sum, 0xFF);  // the last two bytes, in the top half
                last = _mm_unpackhi_epi64(last, last);
                if (pixelBytes == 1) {
                    const __m128i top = _mm_srli_epi16(last, 8);
                    last = _mm_or_si128(top, _mm_slli_epi16(top, 8));
                }
            }
            carry = _mm_add_epi8(carry, last);
        }
        i = std::max<std::size_t>(i, pixelBytes);
    }
#endif
    for (; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixelBytes]);
}

#if defined(__SSE2__)
// One pixel of 3 to 8 bytes as 16-bit lanes, and back. Its bytes are put
// together in a register from loads of 1, 2, 4 or 8 bytes: gathered in
// memory, they would be read back before their stores had landed.
template <unsigned kBytes>
std::uint64_t LoadBytes(const std::uint8_t* at)
{
    if constexpr (kBytes == 8) {
        std::uint64_t value;
        std::memcpy(&value, at, 8);
        return value;
    } else if constexpr (kBytes == 4) {
        std::uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    } else {
        static_assert(kBytes == 3 || kBytes == 6);
        constexpr unsigned kLow = kBytes - kBytes / 3;  // 2 or 4
        std::uint64_t low = 0;
        if constexpr (kLow == 2) {
            std::uint16_t two;
            std::memcpy(&two, at, 2);
            low = two;
        } else {
            std::uint32_t four;
            std::memcpy(&four, at, 4);
            low = four;
        }
        std::uint64_t high = 0;
        if constexpr (kBytes == 3) {
            high = at[2];
        } else {
            std::uint16_t two;
            std::memcpy(&two, at + 4, 2);
            high = two;
        }
        return low | high << (8 * kLow);
    }
}

template <unsigned kBytes>
__m128i LoadPixel(const std::uint8_t* at)
{
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(LoadBytes<kBytes>(at))), _mm_setzero_si128());
}

template <unsigned kBytes>
void StorePixel(std::uint8_t* at, __m128i lanes)
{
    const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
    if constexpr (kBytes == 3) {
        const auto low = static_cast<std::uint16_t>(bytes);
        std::memcpy(at, &low, 2);
        at[2] = static_cast<std::uint8_t>(bytes >> 16);
    } else if constexpr (kBytes == 6) {
        const auto low = static_cast<std::uint32_t>(bytes);
        const auto high = static_cast<std::uint16_t>(bytes >> 32);
        std::memcpy(at, &low, 4);
        std::memcpy(at + 4, &high, 2);
    } else if constexpr (kBytes == 4) {
        const auto value = static_cast<std::uint32_t>(bytes);
        std::memcpy(at, &value, 4);
    } else {
        std::memcpy(at, &bytes, 8);
    }
}

__m128i Absolute16(__m128i value) { return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value)); }

// What Average and Paeth add to a pixel of 16-bit lanes.
template <PngFilter kFilter>
__m128i PredictedPixel(__m128i left, __m128i above, __m128i aboveLeft)
{
    if constexpr (kFilter == PngFilter::Average) {
        return _mm_srli_epi16(_mm_add_epi16(left, above), 1);
    } else {
        const __m128i towardA = Absolute16(_mm_sub_epi16(above, aboveLeft));
        const __m128i towardB = Absolute16(_mm_sub_epi16(left, aboveLeft));
        const __m128i towardC = Absolute16(_mm_sub_epi16(_mm_add_epi16(left, above), _mm_add_epi16(aboveLeft, aboveLeft)));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(towardA, towardB), towardC);
        const auto pick = [](__m128i mask, __m128i yes, __m128i no) {
            return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
        };
        const __m128i predicted = pick(_mm_cmpeq_epi16(towardB, least), above, aboveLeft);
        return pick(_mm_cmpeq_epi16(towardA, least), left, predicted);
    }
}

// Restores the pixel at `at` from the one restored on its left (which it
// becomes) and those above; `aboveLeft` becomes `above`.
template <PngFilter kFilter, unsigned kBytes>
void RestorePixel(std::uint8_t* at, __m128i above, __m128i& left, __m128i& aboveLeft)
{
    const __m128i predicted = PredictedPixel<kFilter>(left, above, aboveLeft);
    left = _mm_and_si128(_mm_add_epi16(LoadPixel<kBytes>(at), predicted), _mm_set1_epi16(0xFF));
    aboveLeft = above;
    StorePixel<kBytes>(at, left);
}

// Average and Paeth depend on the pixel just restored, so pixels of three
// bytes and more are taken one at a time with all their bytes at once.
template <PngFilter kFilter, unsigned kBytes>
void UnfilterWidePixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes)
{
    __m128i left = _mm_setzero_si128(), aboveLeft = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += kBytes)
        RestorePixel<kFilter, kBytes>(row + i, LoadPixel<kBytes>(previous + i), left, aboveLeft);
}

// Two rows of them side by side, as UnfilterNarrowPair below: the second a
// pixel behind, its pixel above still in a register.
template <PngFilter kFirst, PngFilter kSecond, unsigned kBytes>
void UnfilterWidePair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* previous, std::size_t bytes)
{
    __m128i left1 = _mm_setzero_si128(), aboveLeft1 = left1, left2 = left1, aboveLeft2 = left1;
    RestorePixel<kFirst, kBytes>(first, LoadPixel<kBytes>(previous), left1, aboveLeft1);
    for (std::size_t i = kBytes; i < bytes; i += kBytes) {
        const __m128i above = left1;  // the first row's pixel over the second's at i - kBytes
        RestorePixel<kFirst, kBytes>(first + i, LoadPixel<kBytes>(previous + i), left1, aboveLeft1);
        RestorePixel<kSecond, kBytes>(second + i - kBytes, above, left2, aboveLeft2);
    }
    RestorePixel<kSecond, kBytes>(second + bytes - kBytes, left1, left2, aboveLeft2);
}

// Calls `take` with the pixel size as a constant where it is one of the
// sizes the vectors take; false for the others, left to the plain loops.
template <typename Take>
bool WithWidePixels(unsigned pixelBytes, Take&& take)
{
    switch (pixelBytes) {
    case 3: take(std::integral_constant<unsigned, 3>{}); return true;
    case 4: take(std::integral_constant<unsigned, 4>{}); return true;
    case 6: take(std::integral_constant<unsigned, 6>{}); return true;
    case 8: take(std::integral_constant<unsigned, 8>{}); return true;
    default: return false;
    }
}

template <PngFilter kFilter>
bool UnfilterWidePixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, unsigned pixelBytes)
{
    return WithWidePixels(pixelBytes, [&](auto size) { UnfilterWidePixels<kFilter, size()>(row, previous, bytes); });
}

template <PngFilter kFirst, PngFilter kSecond>
bool UnfilterWidePair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* previous, std::size_t bytes,
                      unsigned pixelBytes)
{
    return bytes % pixelBytes == 0 && WithWidePixels(pixelBytes, [&](auto size) {
               UnfilterWidePair<kFirst, kSecond, size()>(first, second, previous, bytes);
           });
}
#endif

// Pixels of one and two bytes: each byte waits on the one a pixel before,
// which is kept in a register here rather than read back from the row it
// was just stored to, a store and a load more on every byte's wait; the two
// bytes of a pixel are two waits side by side. Nothing on the left reads as
// 0, which makes Paeth pick the byte above. The loops over a pixel's bytes
// are unrolled: not unrolled, the compiler kept two-byte pixels' bytes on
// the left in memory.
template <PngFilter kFilter, unsigned kBytes>
struct NarrowRow {
    int left[kBytes] = {};
    int aboveLeft[kBytes] = {};

    // Restores byte k of the pixel at `at` from the byte above it.
    void Restore(std::uint8_t* at, unsigned k, int above)
    {
        left[k] = (at[k] + Predicted<kFilter>(left[k], above, aboveLeft[k])) & 0xFF;
        aboveLeft[k] = above;
        at[k] = static_cast<std::uint8_t>(left[k]);
    }
};

template <PngFilter kFilter, unsigned kBytes>
void UnfilterNarrowPixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes)
{
    NarrowRow<kFilter, kBytes> restored;
    for (std::size_t i = 0; i + kBytes <= bytes; i += kBytes) {
#pragma GCC unroll 2
        for (unsigned k = 0; k < kBytes; ++k)
            restored.Restore(row + i, k, previous[i + k]);
    }
}

// Calls `take` with the pixel size as a constant for pixels of one and two
// bytes in rows of whole pixels; false for the others.
template <typename Take>
bool WithNarrowPixels(unsigned pixelBytes, std::size_t bytes, Take&& take)
{
    if (pixelBytes == 1)
        take(std::integral_constant<unsigned, 1>{});
    else if (pixelBytes == 2 && bytes % 2 == 0)
        take(std::integral_constant<unsigned, 2>{});
    else
        return false;
    return true;
}

template <PngFilter kFilter>
bool UnfilterNarrowPixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, unsigned pixelBytes)
{
    return WithNarrowPixels(pixelBytes, bytes,
                            [&](auto size) { UnfilterNarrowPixels<kFilter, size()>(row, previous, bytes); });
}

// Two rows of Average or Paeth, the second (predicted from the first) a
// pixel behind, so that the first row's byte above it is restored and still
// in a register: two waits side by side.
template <PngFilter kFirst, PngFilter kSecond, unsigned kBytes>
void UnfilterNarrowPair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* previous, std::size_t bytes)
{
    NarrowRow<kFirst, kBytes> upper;
    NarrowRow<kSecond, kBytes> lower;
    for (unsigned k = 0; k < kBytes; ++k)
        upper.Restore(first, k, previous[k]);
    for (std::size_t i = kBytes; i + kBytes <= bytes; i += kBytes) {
#pragma GCC unroll 2
        for (unsigned k = 0; k < kBytes; ++k) {
            const int above = upper.left[k];  // the first row's byte over the second's at i - kBytes + k
            upper.Restore(first + i, k, previous[i + k]);
            lower.Restore(second + i - kBytes, k, above);
        }
    }
    for (unsigned k = 0; k < kBytes; ++k)
        lower.Restore(second + bytes - kBytes, k, upper.left[k]);
}

template <PngFilter kFirst, PngFilter kSecond>
bool UnfilterNarrowPair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* previous, std::size_t bytes,
                        unsigned pixelBytes)
{
    return WithNarrowPixels(pixelBytes, bytes, [&](auto size) {
        UnfilterNarrowPair<kFirst, kSecond, size()>(first, second, previous, bytes);
    });
}

// Two rows of Average or Paeth side by side; false where the pixels are of
// a size neither way takes.
template <PngFilter kFirst, PngFilter kSecond>
bool UnfilterPair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* previous, std::size_t bytes,
                  unsigned pixelBytes)
{
    if (UnfilterNarrowPair<kFirst, kSecond>(first, second, previous, bytes, pixelBytes))
        return true;
#if defined(__SSE2__)
    return UnfilterWidePair<kFirst, kSecond>(first, second, previous, bytes, pixelBytes);
#else
    return false;
#endif
}

// Average and Paeth: pixels of one and two bytes in registers, wider ones
// in vectors, and a byte at a time where neither applies, nothing on the
// left reading as 0 there too.
template <PngFilter kFilter>
void UnfilterPredicted(std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, unsigned pixelBytes)
{
    if (UnfilterNarrowPixels<kFilter>(row, previous, bytes, pixelBytes))
        return;
#if defined(__SSE2__)
    if (UnfilterWidePixels<kFilter>(row, previous, bytes, pixelBytes))
        return;
#endif
    for (std::size_t i = 0; i < bytes; ++i) {
        const bool hasLeft = i >= pixelBytes;
        row[i] = static_cast<std::uint8_t>(row[i] + Predicted<kFilter>(hasLeft ? row[i - pixelBytes] : 0, previous[i],
                                                                      hasLeft ? previous[i - pixelBytes] : 0));
    }
}

}  // namespace

void LeaveWideRegisters()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx)
        ClearUpperHalves();
#endif
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    const std::uint32_t result = crc32_gzip_refl(crc, data, length);
    LeaveWideRegisters();
    return result;
}

bool UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                 unsigned pixelBytes)
{
    switch (static_cast<PngFilter>(filter)) {
    case PngFilter::None:
        return true;
    case PngFilter::Sub:
        UnfilterSub(row, bytes, pixelBytes);
        return true;
    case PngFilter::Up:
        UnfilterUp(row, previous, bytes);
        return true;
    case PngFilter::Average:
        UnfilterPredicted<PngFilter::Average>(row, previous, bytes, pixelBytes);
        return true;
    case PngFilter::Paeth:
        UnfilterPredicted<PngFilter::Paeth>(row, previous, bytes, pixelBytes);
        return true;
    }
    return false;
}

bool UnfilterTwoRows(std::uint8_t firstFilter, std::uint8_t* first, std::uint8_t secondFilter, std::uint8_t* second,
                     const std::uint8_t* previous, std::size_t bytes, unsigned pixelBytes)
{
    constexpr auto kAverage = static_cast<std::uint8_t>(PngFilter::Average);
    constexpr auto kPaeth = static_cast<std::uint8_t>(PngFilter::Paeth);
    const auto waits = [](std::uint8_t filter) { return filter == kAverage || filter == kPaeth; };
    if (waits(firstFilter) && waits(secondFilter)) {
        const bool paired =
            firstFilter == kAverage
                ? (secondFilter == kAverage
                       ? UnfilterPair<PngFilter::Average, PngFilter::Average>(first, second, previous, bytes, pixelBytes)
                       : UnfilterPair<PngFilter::Average, PngFilter::Paeth>(first, second, previous, bytes, pixelBytes))
                : (secondFilter == kAverage
                       ? UnfilterPair<PngFilter::Paeth, PngFilter::Average>(first, second, previous, bytes, pixelBytes)
                       : UnfilterPair<PngFilter::Paeth, PngFilter::Paeth>(first, second, previous, bytes, pixelBytes));
        if (paired)
            return true;
    }
    return UnfilterRow(firstFilter, first, previous, bytes, pixelBytes) &&
           UnfilterRow(secondFilter, second, first, bytes, pixelBytes);
}

}  // namespace quovist
