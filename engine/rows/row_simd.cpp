#include "rows/row_simd.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quovist {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The target attribute lets a function use these instructions while the rest of the program is
// built without them, so such a function must be called only once the processor check has passed.
#define QUOVIST_HAVE_VBMI 1

// Each block of 64 places takes its bytes, all finished before the block,
// from a window of 128 bytes; one two-register byte permute picks them. The
// window may reach into the block itself, whose old bytes are never picked.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::int64_t AscendingVbmi(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t j, std::int64_t end,
                           std::int64_t wb)
{
    alignas(64) std::uint8_t lanes[64];
    for (int i = 0; i < 64; ++i)
        lanes[i] = static_cast<std::uint8_t>(i);
    const __m512i lane = _mm512_load_si512(lanes);
    for (; j + 64 <= end; j += 64) {
        const std::uint8_t* window = out + j - wb;
        const __m512i low = _mm512_loadu_si512(window);
        const __m512i high = _mm512_loadu_si512(window + 64);
        // Byte k of the block needs window byte k + shift, which is out[j + k - wb + shift]. With
        // shifts up to 64 the index is at most 63 + 64 = 127, the last byte of the window.
        const __m512i pick = _mm512_add_epi8(lane, _mm512_loadu_si512(shifts + j));
        _mm512_storeu_si512(out + j, _mm512_permutex2var_epi8(low, pick, high));
    }
    return j;
}

// The mirror of AscendingVbmi: a block covers places q - 63 to q, and its sources lie above it.
// The value returned is the highest place not yet written, or -1 when the blocks come out even at
// place 0.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::int64_t DescendingVbmi(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t q, std::int64_t end,
                            std::int64_t wb)
{
    alignas(64) std::uint8_t lanes[64];
    // The window starts 64 bytes below lowest + wb, so place lowest + k has its unshifted source
    // at window byte 64 + k. Taking off a shift of 0 to 64 leaves an index from 0 to 127.
    for (int i = 0; i < 64; ++i)
        lanes[i] = static_cast<std::uint8_t>(i + 64);
    const __m512i lane = _mm512_load_si512(lanes);
    for (; q - 63 >= end; q -= 64) {
        const std::int64_t lowest = q - 63;
        const std::uint8_t* window = out + lowest + wb - 64;
        const __m512i low = _mm512_loadu_si512(window);
        const __m512i high = _mm512_loadu_si512(window + 64);
        const __m512i pick = _mm512_sub_epi8(lane, _mm512_loadu_si512(shifts + lowest));
        _mm512_storeu_si512(out + lowest, _mm512_permutex2var_epi8(low, pick, high));
    }
    return q;
}

// Sixteen colours a vector: their three low bytes picked and stored as 48.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::size_t NarrowVbmi(const std::uint32_t* colours, std::size_t count, std::uint8_t* out)
{
    alignas(64) std::uint8_t picks[64];
    for (int i = 0; i < 64; ++i)
        picks[i] = static_cast<std::uint8_t>(i / 3 * 4 + i % 3);
    const __m512i pick = _mm512_load_si512(picks);
    constexpr __mmask64 kStored = (__mmask64{1} << 48) - 1;
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16)
        _mm512_mask_storeu_epi8(out + 3 * j, kStored,
                                _mm512_maskz_permutexvar_epi8(~__mmask64{0}, pick, _mm512_loadu_si512(colours + j)));
    return j;
}

bool ProcessorHasVbmi()
{
    // Runs while the globals are being initialized, so the processor data is set up explicitly
    // before it is asked.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

std::atomic<bool> useVbmi{ProcessorHasVbmi()};
#else
std::atomic<bool> useVbmi{false};
#endif

// The averages one pixel at a time: red and blue side by side in one
// word, 16 bits apart, green in another; the sums of 8 bytes stay below 2^16.
template <std::uint32_t N>
void AverageWords(const std::uint32_t* colours, std::size_t from, std::size_t pixels, std::uint8_t* out)
{
    for (std::size_t j = from; j < pixels; ++j) {
        const std::uint32_t* sub = colours + j * N;
        std::uint32_t redBlue = 0, green = 0;
        for (std::uint32_t k = 0; k < N; ++k) {
            // The mask also drops the top byte, so what a colour holds above its 24 bits does not
            // matter.
            redBlue += sub[k] & 0x00FF00FFu;
            green += (sub[k] >> 8) & 0xFFu;
        }
        std::uint8_t* pixel = out + 3 * j;
        // Adding N / 2 before dividing rounds to the nearest, halves upward: for N = 2 the bytes 1
        // and 2 give (3 + 1) / 2 = 2.
        pixel[0] = static_cast<std::uint8_t>(((redBlue & 0xFFFFu) + N / 2) / N);
        pixel[1] = static_cast<std::uint8_t>((green + N / 2) / N);
        pixel[2] = static_cast<std::uint8_t>(((redBlue >> 16) + N / 2) / N);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUOVIST_HAVE_AVX2 1

// 2, 4 or 8 sub-pixels a pixel, by 128-bit halves of four sub-pixels (two
// for N 2): bytes regrouped by channel, then added pairwise to 16 and 32
// bits; every pixel's three averages are written as four bytes, the fourth
// overwritten by the next pixel. Returns the pixels done; the last is left
// to the caller.
template <std::uint32_t N>
__attribute__((target("avx2")))
std::size_t AverageAvx2(const std::uint32_t* colours, std::size_t pixels, std::uint8_t* out)
{
    // The shuffle works inside each 128-bit half, so the pattern is given twice. For N = 2 it puts
    // bytes 0 and 4, the lowest bytes of two neighbouring sub-pixels, side by side for the
    // pairwise sum.
    const __m256i byChannel = N == 2 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                                        0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                                     : _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    const auto store = [out](std::size_t j, int word) { std::memcpy(out + 3 * j, &word, 4); };
    std::size_t j = 0;
    if constexpr (N == 2) {
        // Four pixels a vector: 16-bit sums, rounded, halved, packed to bytes.
        const __m256i round = _mm256_set1_epi16(1);
        // Asking for one pixel more than the four done keeps the fourth byte of the last store
        // inside `out`: with 5 pixels it lands on byte 12, the first of pixel 4.
        for (; j + 5 <= pixels; j += 4) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + j * 2));
            const __m256i sums = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, byChannel), ones8);
            const __m256i averages = _mm256_srli_epi16(_mm256_add_epi16(sums, round), 1);
            // Packing also stays inside each half, so pixels j and j + 1 come from the low half, j
            // + 2 and j + 3 from the high one.
            const __m256i bytes = _mm256_packus_epi16(averages, averages);
            const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
            store(j, _mm_cvtsi128_si32(low));
            store(j + 1, _mm_extract_epi32(low, 1));
            store(j + 2, _mm_cvtsi128_si32(high));
            store(j + 3, _mm_extract_epi32(high, 1));
        }
    } else if constexpr (N == 4) {
        // Two pixels a vector.
        const __m256i round = _mm256_set1_epi32(2);
        for (; j + 3 <= pixels; j += 2) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + j * 4));
            // The first step adds neighbouring bytes, the second neighbouring pairs, leaving four
            // 32-bit channel sums in each half, one half to a pixel.
            const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, byChannel), ones8), ones16);
            const __m256i averages = _mm256_srli_epi32(_mm256_add_epi32(sums, round), 2);
            // Only the first four bytes of each half are stored; the repeated operands just fill
            // the rest.
            const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(averages, averages), averages);
            store(j, _mm256_cvtsi256_si32(bytes));
            store(j + 1, _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        }
    } else {
        // One pixel a vector, its two halves added.
        const __m128i round = _mm_set1_epi32(4);
        for (; j + 2 <= pixels; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + j * 8));
            const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, byChannel), ones8), ones16);
            // Each half holds the sums of four of the pixel's eight sub-pixels.
            const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
            const __m128i averages = _mm_srli_epi32(_mm_add_epi32(total, round), 3);
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(averages, averages), averages);
            store(j, _mm_cvtsi128_si32(bytes));
        }
    }
    return j;
}

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Eight colours a vector: each half's four packed to 12 bytes by one byte
// shuffle, the halves stored 12 bytes apart, the last four bytes of each
// store overwritten by the next. Stops 10 colours from the end, so that no
// store passes the row. Returns the colours done.
__attribute__((target("avx2")))
std::size_t NarrowAvx2(const std::uint32_t* colours, std::size_t count, std::uint8_t* out)
{
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t j = 0;
    for (; j + 10 <= count; j += 8) {
        const __m256i packed = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + j)), pick);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 12), _mm256_extracti128_si256(packed, 1));
    }
    return j;
}

std::atomic<bool> useAvx2{ProcessorHasAvx2()};

// The one-pass method's passes, 32 places at a time, for processors
// without byte permutes across a register. Every place of a block reads
// from at least 64 places before it (after it, descending), so from a
// window of 96 bytes; each 16 of them are put in both halves of a vector
// and picked from by index within 16 (a byte shuffle), the picks of places
// whose index falls in another 16 coming out 0, and the six picks are
// joined. Adding 0x70 with saturation keeps an index within 16 below 0x80
// and sends every other one to 0x80 or above, which the shuffle makes 0.
__attribute__((target("avx2"), always_inline)) inline
__m256i PickFromWindow(const std::uint8_t* window, __m256i picks)
{
    const __m256i outside = _mm256_set1_epi8(0x70);
    __m256i result = _mm256_setzero_si256();
    for (int k = 0; k < 6; ++k) {
        const __m256i part = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * k)));
        const __m256i within = _mm256_adds_epu8(_mm256_sub_epi8(picks, _mm256_set1_epi8(static_cast<char>(16 * k))), outside);
        result = _mm256_or_si256(result, _mm256_shuffle_epi8(part, within));
    }
    return result;
}

__attribute__((target("avx2")))
std::int64_t AscendingAvx2(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t j, std::int64_t end,
                           std::int64_t wb)
{
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (; j + 32 <= end; j += 32) {
        const __m256i picks = _mm256_add_epi8(lane, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + j)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), PickFromWindow(out + j - wb, picks));
    }
    return j;
}

__attribute__((target("avx2")))
std::int64_t DescendingAvx2(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t q, std::int64_t end,
                            std::int64_t wb)
{
    const __m256i lane = _mm256_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81,
                                          82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95);
    for (; q - 31 >= end; q -= 32) {
        const std::int64_t lowest = q - 31;
        const __m256i picks =
            _mm256_sub_epi8(lane, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + lowest)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + lowest), PickFromWindow(out + lowest + wb - 64, picks));
    }
    return q;
}
#endif

// Scaled rows' passes one place or column at a time.
void AscendingPlain(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t j, std::int64_t end, std::int64_t wb)
{
    for (; j < end; ++j)
        out[j] = out[j - wb + shifts[j]];
}

void DescendingPlain(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t q, std::int64_t end, std::int64_t wb)
{
    for (; q >= end; --q)
        out[q] = out[q + wb - shifts[q]];
}

void MarkRightPlain(const std::uint32_t* shifts, std::int64_t x, std::int64_t to, std::int64_t wb, std::uint32_t* marks)
{
    for (; x < to; ++x)
        marks[x - shifts[x] / 2 + wb] = shifts[x];
}

void MarkLeftPlain(const std::uint32_t* shifts, std::int64_t x, std::int64_t end, std::uint32_t* marks)
{
    for (; x >= end; --x)
        marks[x + shifts[x] / 2] = shifts[x];
}

#if defined(QUOVIST_HAVE_AVX2)
// Scaled rows' passes 8 places at a time for processors without AVX-512, as
// Ascending32 and Descending32 below take 16: the window of 16 places is two
// registers, each permuted by the low three bits of the picks, joined by
// whether a pick reaches into the second. A block whose sources spread
// wider, or whose window would leave the row, is taken a place at a time.
struct Picks32 {
    __m256i still;   // lanes of shift 0, which take the place one tile back
    unsigned moved;  // the others, one bit each
};

__attribute__((target("avx2"), always_inline)) inline
Picks32 MovedLanes(__m256i shift)
{
    const __m256i still = _mm256_cmpeq_epi32(shift, _mm256_setzero_si256());
    return {still, ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(still))) & 0xFF};
}

// The eight places of `pick` (0 to 15 for the moved lanes) from the window
// at `window`, the other lanes from `back`; false, with nothing stored, when
// a moved lane's pick leaves the window.
__attribute__((target("avx2"), always_inline)) inline
bool StorePicked(std::uint32_t* at, const std::uint32_t* window, __m256i pick, const Picks32& lanes, __m256i back)
{
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(pick, _mm256_set1_epi32(15)), pick);
    if ((static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & lanes.moved) != lanes.moved)
        return false;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 8));
    const __m256i second = _mm256_cmpgt_epi32(pick, _mm256_set1_epi32(7));
    const __m256i picked = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, pick),
                                              _mm256_permutevar8x32_epi32(high, pick), second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(picked, back, lanes.still));
    return true;
}

__attribute__((target("avx2")))
void Ascending32Avx2(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t j, std::int64_t end,
                     std::int64_t wb, std::int64_t limit)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; j + 8 <= end && j - wb >= 0; j += 8) {
        const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + j));
        const Picks32 lanes = MovedLanes(shift);
        const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + j - wb));
        if (lanes.moved == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), back);
            continue;
        }
        // The first moved place's source is 4 places into the window.
        const std::int64_t base = std::int64_t{shifts[j + __builtin_ctz(lanes.moved)]} - 4;
        const std::int64_t from = j - wb + base;
        if (from >= 0 && from + 16 <= limit &&
            StorePicked(out + j, out + from,
                        _mm256_sub_epi32(_mm256_add_epi32(lane, shift), _mm256_set1_epi32(static_cast<int>(base))),
                        lanes, back))
            continue;
        AscendingPlain(out, shifts, j, j + 8, wb);
    }
    AscendingPlain(out, shifts, j, end, wb);
}

__attribute__((target("avx2")))
void Descending32Avx2(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t q, std::int64_t end,
                      std::int64_t wb, std::int64_t limit)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; q - 7 >= end && q + 1 + wb <= limit; q -= 8) {
        const std::int64_t lowest = q - 7;
        const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + lowest));
        const Picks32 lanes = MovedLanes(shift);
        const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + lowest + wb));
        if (lanes.moved == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + lowest), back);
            continue;
        }
        // The highest moved place's source is 4 places before the window's end.
        const std::int64_t base = std::int64_t{shifts[lowest + 31 - __builtin_clz(lanes.moved)]} + 4;
        const std::int64_t from = lowest + wb - base;
        if (from >= 0 && from + 16 <= limit &&
            StorePicked(out + lowest, out + from,
                        _mm256_sub_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(base))), shift),
                        lanes, back))
            continue;
        DescendingPlain(out, shifts, q, lowest, wb);
    }
    DescendingPlain(out, shifts, q, end, wb);
}

// Where each lane of a block of oversampled shifts takes its two depths, and
// their weights (2N in all): lane i is sub-column i % N of column i / N of
// the block, whose depths start a column before it (once a pixel at it,
// where the neighbours do not count).
template <std::uint32_t N, std::uint32_t kLanes>
struct FineLanes {
    static constexpr std::int32_t kBefore = N == 1 ? 0 : 1;
    alignas(64) std::int32_t here[kLanes], neighbour[kLanes], hereWeight[kLanes], neighbourWeight[kLanes];

    FineLanes()
    {
        for (std::uint32_t i = 0; i < kLanes; ++i) {
            const std::int32_t column = static_cast<std::int32_t>(i / N);
            const std::int32_t t = 2 * static_cast<std::int32_t>(i % N) + 1 - static_cast<std::int32_t>(N);
            here[i] = kBefore + column;
            neighbour[i] = t > 0 ? kBefore + 1 + column : t < 0 ? kBefore - 1 + column : kBefore + column;
            hereWeight[i] = 2 * static_cast<std::int32_t>(N) - (t < 0 ? -t : t);
            neighbourWeight[i] = t < 0 ? -t : t;
        }
    }
};

// One bit a 32-bit lane of a comparison's result.
__attribute__((target("avx2"), always_inline)) inline
int LaneBits(__m256i mask)
{
    return _mm256_movemask_ps(_mm256_castsi256_ps(mask));
}

// Oversampled rows' shifts 8 sub-columns at a time, as FineShifts512 takes
// 16: lane i is sub-column i % n of column i / n of the block, the depths
// picked per lane by a permute. AVX2 converts only signed integers to and
// from single precision, so v S must stay below 2^31.
template <std::uint32_t N>
__attribute__((target("avx2")))
std::uint32_t FineShiftsAvx2(const std::uint16_t* depths, std::uint32_t width, std::uint32_t x, std::uint32_t largestShift,
                             std::uint32_t divisor, std::uint32_t* shifts, std::uint32_t* largest)
{
    constexpr std::uint32_t kColumns = 8 / N;
    constexpr std::int32_t kBefore = FineLanes<N, 8>::kBefore;
    const FineLanes<N, 8> table;
    const __m256i hereAt = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.here));
    const __m256i neighbourAt = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.neighbour));
    const __m256i hereTimes = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.hereWeight));
    const __m256i neighbourTimes = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.neighbourWeight));
    const __m256i shift = _mm256_set1_epi32(static_cast<int>(largestShift));
    const __m256i d = _mm256_set1_epi32(static_cast<int>(divisor));
    const __m256i belowD = _mm256_set1_epi32(static_cast<int>(divisor) - 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256 inverse = _mm256_set1_ps(1.0F / static_cast<float>(divisor));
    __m256i most = _mm256_set1_epi32(static_cast<int>(*largest));
    // The lanes of the block's depths that count; a block all of whose
    // depths are those of the last flat block takes its shifts again.
    constexpr int kUsed = N == 1 ? 0xFF : (1 << (kColumns + 2)) - 1;
    __m256i flatDepth = _mm256_set1_epi32(-1);
    __m256i flatShifts = zero;
    for (; x + kColumns < width && x - kBefore + 8 <= width; x += kColumns) {
        const __m256i block =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depths + x - kBefore)));
        if ((LaneBits(_mm256_cmpeq_epi32(block, flatDepth)) & kUsed) == kUsed) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(shifts + std::size_t{x} * N), flatShifts);
            continue;
        }
        const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_permutevar8x32_epi32(block, hereAt), hereTimes),
                                           _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(block, neighbourAt), neighbourTimes));
        const __m256i n = _mm256_mullo_epi32(v, shift);
        __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), inverse));
        const __m256i rest = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d));
        // One less where the estimate was over, one more where it was under
        // (a true comparison is -1).
        q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(zero, rest));
        q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rest, belowD));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(shifts + std::size_t{x} * N), q);
        most = _mm256_max_epu32(most, q);
        const __m256i first = _mm256_permutevar8x32_epi32(block, zero);
        if ((LaneBits(_mm256_cmpeq_epi32(block, first)) & kUsed) == kUsed) {
            flatDepth = first;
            flatShifts = q;
        }
    }
    alignas(32) std::uint32_t each[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(each), most);
    *largest = *std::max_element(each, each + 8);
    return x;
}

// Without AVX-512's masked stores: a block of 8 columns whose halved shifts
// are all one value marks 8 consecutive places, stored as one vector; any
// other block is marked a column at a time. Runs of one depth, and so of one
// shift, make most blocks of a row.
__attribute__((target("avx2"), always_inline)) inline
bool MarkBlockAvx2(const std::uint32_t* shifts, std::int64_t lowest, std::uint32_t* marksAtHalfZero, bool right)
{
    const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifts + lowest));
    const std::uint32_t half = shifts[lowest] / 2;
    const __m256i same = _mm256_cmpeq_epi32(_mm256_srli_epi32(shift, 1), _mm256_set1_epi32(static_cast<int>(half)));
    if (_mm256_movemask_epi8(same) != -1)
        return false;
    std::uint32_t* at = right ? marksAtHalfZero - half : marksAtHalfZero + half;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), shift);
    return true;
}

__attribute__((target("avx2")))
void MarkRightAvx2(const std::uint32_t* shifts, std::int64_t x, std::int64_t to, std::int64_t wb, std::uint32_t* marks)
{
    for (; x + 8 <= to; x += 8)
        if (!MarkBlockAvx2(shifts, x, marks + x + wb, true))
            MarkRightPlain(shifts, x, x + 8, wb, marks);
    MarkRightPlain(shifts, x, to, wb, marks);
}

__attribute__((target("avx2")))
void MarkLeftAvx2(const std::uint32_t* shifts, std::int64_t x, std::uint32_t* marks)
{
    for (; x - 7 >= 0; x -= 8)
        if (!MarkBlockAvx2(shifts, x - 7, marks + x - 7, false))
            MarkLeftPlain(shifts, x, x - 7, marks);
    MarkLeftPlain(shifts, x, 0, marks);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QUOVIST_HAVE_AVX512 1
// GCC 12's AVX-512 header starts its "undefined" vectors from themselves,
// on purpose, and then warns about it where they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// A block of 16 places takes its elements, all finished before the block:
// those without a deciding column (shift 0) from one tile back, as one
// load; the others from a window of 32 that starts 8 places before the first
// one's source, picked by one two-register permute. A block whose sources
// spread wider, or whose window would leave the row, gathers them.
__attribute__((target("avx512f")))
void Ascending32(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t j, std::int64_t end, std::int64_t wb,
                 std::int64_t limit)
{
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i window = _mm512_set1_epi32(32);
    const __m512i zero = _mm512_setzero_si512();
    for (; j + 16 <= end && j - wb >= 0; j += 16) {
        const __m512i shift = _mm512_loadu_si512(shifts + j);
        const __mmask16 moved = _mm512_cmpneq_epi32_mask(shift, zero);
        const __m512i back = _mm512_loadu_si512(out + j - wb);
        if (moved == 0) {
            _mm512_storeu_si512(out + j, back);
            continue;
        }
        const std::int64_t base = std::int64_t{shifts[j + __builtin_ctz(moved)]} - 8;
        const std::int64_t from = j - wb + base;
        if (from >= 0 && from + 32 <= limit) {
            const __m512i pick = _mm512_sub_epi32(_mm512_add_epi32(lane, shift), _mm512_set1_epi32(static_cast<int>(base)));
            if ((_mm512_cmplt_epu32_mask(pick, window) & moved) == moved) {
                const __m512i low = _mm512_loadu_si512(out + from);
                const __m512i high = _mm512_loadu_si512(out + from + 16);
                _mm512_storeu_si512(out + j, _mm512_mask_blend_epi32(moved, back, _mm512_permutex2var_epi32(low, pick, high)));
                continue;
            }
        }
        const __m512i at = _mm512_add_epi32(lane, shift);
        _mm512_storeu_si512(out + j, _mm512_i32gather_epi32(at, out + j - wb, 4));
    }
    AscendingPlain(out, shifts, j, end, wb);
}

__attribute__((target("avx512f")))
void Descending32(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t q, std::int64_t end, std::int64_t wb,
                  std::int64_t limit)
{
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i window = _mm512_set1_epi32(32);
    const __m512i zero = _mm512_setzero_si512();
    for (; q - 15 >= end && q + 1 + wb <= limit; q -= 16) {
        const std::int64_t lowest = q - 15;
        const __m512i shift = _mm512_loadu_si512(shifts + lowest);
        const __mmask16 moved = _mm512_cmpneq_epi32_mask(shift, zero);
        const __m512i back = _mm512_loadu_si512(out + lowest + wb);
        if (moved == 0) {
            _mm512_storeu_si512(out + lowest, back);
            continue;
        }
        // The highest moved place's source is 8 places before the window's end.
        const std::int64_t base = std::int64_t{shifts[lowest + 31 - __builtin_clz(moved)]} + 8;
        const std::int64_t from = lowest + wb - base;
        if (from >= 0 && from + 32 <= limit) {
            const __m512i pick = _mm512_sub_epi32(_mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(base))), shift);
            if ((_mm512_cmplt_epu32_mask(pick, window) & moved) == moved) {
                const __m512i low = _mm512_loadu_si512(out + from);
                const __m512i high = _mm512_loadu_si512(out + from + 16);
                _mm512_storeu_si512(out + lowest, _mm512_mask_blend_epi32(moved, back, _mm512_permutex2var_epi32(low, pick, high)));
                continue;
            }
        }
        const __m512i at = _mm512_sub_epi32(lane, shift);
        _mm512_storeu_si512(out + lowest, _mm512_i32gather_epi32(at, out + lowest + wb, 4));
    }
    DescendingPlain(out, shifts, q, end, wb);
}

// A block of 16 columns whose halved shifts h take few values is stored as
// one masked store of the shifts per value of h, each at its place: those
// of one h are consecutive. Two columns of the block that mark the same
// place have different h, and the one that must win (the later one) has the
// larger, in either half: so the stores go by h upwards. Any other block,
// one column at a time.
__attribute__((target("avx512f"), always_inline)) inline
bool MarkBlock512(const std::uint32_t* shifts, std::int64_t lowest, std::uint32_t* marksAtHalfZero, bool right)
{
    const __m512i shift = _mm512_loadu_si512(shifts + lowest);
    const __m512i half = _mm512_srli_epi32(shift, 1);
    const std::uint32_t first = shifts[lowest] / 2, last = shifts[lowest + 15] / 2;
    const std::uint32_t low = std::min(first, last), high = std::max(first, last);
    if (high - low > 3)
        return false;
    __mmask16 covered = 0;
    for (std::uint32_t h = low; h <= high; ++h) {
        const __mmask16 lanes = _mm512_cmpeq_epi32_mask(half, _mm512_set1_epi32(static_cast<int>(h)));
        if (lanes == 0)
            continue;
        std::uint32_t* at = right ? marksAtHalfZero - h : marksAtHalfZero + h;
        _mm512_mask_storeu_epi32(at, lanes, shift);
        covered = static_cast<__mmask16>(covered | lanes);
    }
    return covered == 0xFFFF;
}

__attribute__((target("avx512f")))
void MarkRight512(const std::uint32_t* shifts, std::int64_t x, std::int64_t to, std::int64_t wb, std::uint32_t* marks)
{
    for (; x + 16 <= to; x += 16)
        if (!MarkBlock512(shifts, x, marks + x + wb, true))
            MarkRightPlain(shifts, x, x + 16, wb, marks);
    MarkRightPlain(shifts, x, to, wb, marks);
}

__attribute__((target("avx512f")))
void MarkLeft512(const std::uint32_t* shifts, std::int64_t x, std::uint32_t* marks)
{
    for (; x - 15 >= 0; x -= 16)
        if (!MarkBlock512(shifts, x - 15, marks + x - 15, false))
            MarkLeftPlain(shifts, x, x - 15, marks);
    MarkLeftPlain(shifts, x, 0, marks);
}

// Lane i is sub-column i % n of column i / n of the block; the block's
// depths from the column before it (from its own once a pixel) are widened to 32 bits and picked per
// lane. floor(v S / d) by a multiply in single precision: v S < 2^32 and the
// quotient below 2^21, so the estimate is less than one away and one
// correction either way makes it exact.
template <std::uint32_t N>
__attribute__((target("avx512f")))
std::uint32_t FineShifts512(const std::uint16_t* depths, std::uint32_t width, std::uint32_t x, std::uint32_t largestShift,
                            std::uint32_t divisor, std::uint32_t* shifts, std::uint32_t* largest)
{
    constexpr std::uint32_t kColumns = 16 / N;
    constexpr std::int32_t kBefore = FineLanes<N, 16>::kBefore;
    const FineLanes<N, 16> table;
    const __m512i hereAt = _mm512_load_si512(table.here), neighbourAt = _mm512_load_si512(table.neighbour);
    const __m512i hereTimes = _mm512_load_si512(table.hereWeight), neighbourTimes = _mm512_load_si512(table.neighbourWeight);
    const __m512i shift = _mm512_set1_epi32(static_cast<int>(largestShift));
    const __m512i d = _mm512_set1_epi32(static_cast<int>(divisor));
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    const __m512 inverse = _mm512_set1_ps(1.0F / static_cast<float>(divisor));
    __m512i most = _mm512_set1_epi32(static_cast<int>(*largest));
    // The lanes of the block's depths that count; a block all of whose
    // depths are those of the last flat block takes its shifts again.
    constexpr __mmask16 kUsed = N == 1 ? 0xFFFF : static_cast<__mmask16>((1U << (kColumns + 2)) - 1);
    __m512i flatDepth = _mm512_set1_epi32(-1);
    __m512i flatShifts = zero;
    for (; x + kColumns < width && x - kBefore + 16 <= width; x += kColumns) {
        const __m512i block = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(depths + x - kBefore)));
        if ((_mm512_cmpeq_epi32_mask(block, flatDepth) & kUsed) == kUsed) {
            _mm512_storeu_si512(shifts + std::size_t{x} * N, flatShifts);
            continue;
        }
        const __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_permutexvar_epi32(hereAt, block), hereTimes),
                                           _mm512_mullo_epi32(_mm512_permutexvar_epi32(neighbourAt, block), neighbourTimes));
        const __m512i n = _mm512_mullo_epi32(v, shift);
        __m512i q = _mm512_cvttps_epu32(_mm512_mul_ps(_mm512_cvtepu32_ps(n), inverse));
        const __m512i rest = _mm512_sub_epi32(n, _mm512_mullo_epi32(q, d));
        q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(rest, zero), q, one);
        q = _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(rest, d), q, one);
        _mm512_storeu_si512(shifts + std::size_t{x} * N, q);
        most = _mm512_max_epu32(most, q);
        const __m512i first = _mm512_permutexvar_epi32(_mm512_setzero_si512(), block);
        if ((_mm512_cmpeq_epi32_mask(block, first) & kUsed) == kUsed) {
            flatDepth = first;
            flatShifts = q;
        }
    }
    *largest = static_cast<std::uint32_t>(_mm512_reduce_max_epu32(most));
    return x;
}

// Four sub-pixels a pixel, four pixels a vector: as AverageAvx2<4>, the
// averages narrowed to bytes in one step and packed to twelve; each store's
// last four bytes are overwritten by the next. Returns the pixels done.
__attribute__((target("avx512f,avx512bw")))
std::size_t AverageFour512(const std::uint32_t* colours, std::size_t pixels, std::uint8_t* out)
{
    const __m512i byChannel = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m512i ones8 = _mm512_set1_epi8(1);
    const __m512i ones16 = _mm512_set1_epi16(1);
    const __m512i round = _mm512_set1_epi32(2);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t j = 0;
    for (; j + 6 <= pixels; j += 4) {
        const __m512i v = _mm512_loadu_si512(colours + j * 4);
        const __m512i sums = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(v, byChannel), ones8), ones16);
        const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(sums, round), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(bytes, pack));
    }
    return j;
}

// Eight sub-pixels a pixel, four pixels from two vectors: the sums of each
// half-pixel of four sub-pixels as in AverageFour512, the halves then added.
__attribute__((target("avx512f,avx512bw")))
std::size_t AverageEight512(const std::uint32_t* colours, std::size_t pixels, std::uint8_t* out)
{
    const __m512i byChannel = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m512i ones8 = _mm512_set1_epi8(1);
    const __m512i ones16 = _mm512_set1_epi16(1);
    const __m512i round = _mm512_set1_epi32(4);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t j = 0;
    for (; j + 6 <= pixels; j += 4) {
        const __m512i first = _mm512_madd_epi16(
            _mm512_maddubs_epi16(_mm512_shuffle_epi8(_mm512_loadu_si512(colours + j * 8), byChannel), ones8), ones16);
        const __m512i second = _mm512_madd_epi16(
            _mm512_maddubs_epi16(_mm512_shuffle_epi8(_mm512_loadu_si512(colours + j * 8 + 16), byChannel), ones8), ones16);
        const __m512i sums = _mm512_add_epi32(_mm512_shuffle_i32x4(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
                                              _mm512_shuffle_i32x4(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(sums, round), 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(bytes, pack));
    }
    return j;
}

bool ProcessorHasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

std::atomic<bool> useAvx512{ProcessorHasAvx512()};
#pragma GCC diagnostic pop
#endif

// Whether the SSE2 paths are used (tests turn them off).
std::atomic<bool> useVectors{true};

}  // namespace

std::int64_t CopyBackAscending(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t from, std::int64_t end,
                               std::int64_t wb)
{
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        return AscendingVbmi(out, shifts, from, end, wb);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return AscendingAvx2(out, shifts, from, end, wb);
#endif
    static_cast<void>(out), static_cast<void>(shifts), static_cast<void>(end), static_cast<void>(wb);
    return from;
}

std::int64_t CopyBackDescending(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t from, std::int64_t end,
                                std::int64_t wb)
{
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        return DescendingVbmi(out, shifts, from, end, wb);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return DescendingAvx2(out, shifts, from, end, wb);
#endif
    static_cast<void>(out), static_cast<void>(shifts), static_cast<void>(end), static_cast<void>(wb);
    return from;
}

void CopyBackAscending(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t from, std::int64_t end,
                       std::int64_t wb, std::int64_t limit)
{
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed))
        return Ascending32(out, shifts, from, end, wb, limit);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return Ascending32Avx2(out, shifts, from, end, wb, limit);
#endif
    static_cast<void>(limit);
    AscendingPlain(out, shifts, from, end, wb);
}

void CopyBackDescending(std::uint32_t* out, const std::uint32_t* shifts, std::int64_t from, std::int64_t end,
                        std::int64_t wb, std::int64_t limit)
{
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed))
        return Descending32(out, shifts, from, end, wb, limit);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return Descending32Avx2(out, shifts, from, end, wb, limit);
#endif
    static_cast<void>(limit);
    DescendingPlain(out, shifts, from, end, wb);
}

void MarkRightHalf(const std::uint32_t* shifts, std::int64_t from, std::int64_t to, std::int64_t wb,
                   std::uint32_t* marks)
{
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed))
        return MarkRight512(shifts, from, to, wb, marks);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return MarkRightAvx2(shifts, from, to, wb, marks);
#endif
    MarkRightPlain(shifts, from, to, wb, marks);
}

void MarkLeftHalf(const std::uint32_t* shifts, std::int64_t to, std::uint32_t* marks)
{
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed))
        return MarkLeft512(shifts, to - 1, marks);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        return MarkLeftAvx2(shifts, to - 1, marks);
#endif
    MarkLeftPlain(shifts, to - 1, 0, marks);
}

std::uint32_t FineShifts(const std::uint16_t* depths, std::uint32_t width, std::uint32_t n, std::uint32_t from,
                         std::uint64_t largestShift, std::uint64_t divisor, std::uint32_t* shifts,
                         std::uint32_t* largest)
{
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed) && from >= 1 &&
        std::uint64_t{n} * divisor * largestShift < (std::uint64_t{1} << 32) &&
        std::uint64_t{n} * largestShift < (std::uint64_t{1} << 21)) {
        const auto s = static_cast<std::uint32_t>(largestShift);
        const auto d = static_cast<std::uint32_t>(divisor);
        switch (n) {
        case 1: return FineShifts512<1>(depths, width, from, s, d, shifts, largest);
        case 2: return FineShifts512<2>(depths, width, from, s, d, shifts, largest);
        case 4: return FineShifts512<4>(depths, width, from, s, d, shifts, largest);
        case 8: return FineShifts512<8>(depths, width, from, s, d, shifts, largest);
        default: break;
        }
    }
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed) && from >= 1 &&
        std::uint64_t{n} * divisor * largestShift < (std::uint64_t{1} << 31) &&
        std::uint64_t{n} * largestShift < (std::uint64_t{1} << 21)) {
        const auto s = static_cast<std::uint32_t>(largestShift);
        const auto d = static_cast<std::uint32_t>(divisor);
        switch (n) {
        case 1: return FineShiftsAvx2<1>(depths, width, from, s, d, shifts, largest);
        case 2: return FineShiftsAvx2<2>(depths, width, from, s, d, shifts, largest);
        case 4: return FineShiftsAvx2<4>(depths, width, from, s, d, shifts, largest);
        case 8: return FineShiftsAvx2<8>(depths, width, from, s, d, shifts, largest);
        default: break;
        }
    }
#endif
    static_cast<void>(depths), static_cast<void>(width), static_cast<void>(n), static_cast<void>(largestShift);
    static_cast<void>(divisor), static_cast<void>(shifts), static_cast<void>(largest);
    return from;
}

void AverageSubPixels(const std::uint32_t* colours, std::size_t pixels, std::uint32_t n, std::uint8_t* out)
{
    std::size_t done = 0;
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed) && n == 4) {
        done = AverageFour512(colours, pixels, out);
        AverageWords<4>(colours, done, pixels, out);
        return;
    }
    if (useAvx512.load(std::memory_order_relaxed) && n == 8) {
        done = AverageEight512(colours, pixels, out);
        AverageWords<8>(colours, done, pixels, out);
        return;
    }
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed) && (n == 2 || n == 4 || n == 8)) {
        done = n == 2 ? AverageAvx2<2>(colours, pixels, out)
             : n == 4 ? AverageAvx2<4>(colours, pixels, out)
                      : AverageAvx2<8>(colours, pixels, out);
    }
#endif
    switch (n) {
    case 2: AverageWords<2>(colours, done, pixels, out); break;
    case 3: AverageWords<3>(colours, done, pixels, out); break;
    case 4: AverageWords<4>(colours, done, pixels, out); break;
    case 5: AverageWords<5>(colours, done, pixels, out); break;
    case 6: AverageWords<6>(colours, done, pixels, out); break;
    case 7: AverageWords<7>(colours, done, pixels, out); break;
    default: AverageWords<8>(colours, done, pixels, out); break;
    }
}

namespace {

// The linear method's marks one column at a time: the left half's columns x
// down to `end`, the right half's x up to `to` - 1.
inline void MarkDepthLeftPlain(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                               std::int64_t end, std::uint8_t* marks)
{
    for (; x >= end; --x) {
        const std::uint8_t s = shiftOf[depths[x]];
        marks[x + s / 2] = s;
    }
}

inline void MarkDepthRightPlain(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                                std::int64_t to, std::int64_t wb, std::uint8_t* marks)
{
    for (; x < to; ++x) {
        const std::uint8_t s = shiftOf[depths[x]];
        marks[x - s / 2 + wb] = s;
    }
}

#if defined(__SSE2__)
// The least and the largest of 16 bytes, in the low bytes of the two.
inline void Extremes(__m128i v, std::uint8_t* least, std::uint8_t* largest)
{
    __m128i low = v, high = v;
    low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
    high = _mm_max_epu8(high, _mm_srli_si128(high, 8));
    low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
    high = _mm_max_epu8(high, _mm_srli_si128(high, 4));
    low = _mm_min_epu8(low, _mm_srli_si128(low, 2));
    high = _mm_max_epu8(high, _mm_srli_si128(high, 2));
    low = _mm_min_epu8(low, _mm_srli_si128(low, 1));
    high = _mm_max_epu8(high, _mm_srli_si128(high, 1));
    *least = static_cast<std::uint8_t>(_mm_cvtsi128_si32(low));
    *largest = static_cast<std::uint8_t>(_mm_cvtsi128_si32(high));
}

// The shifts only grow with the depth: a block of 16 columns whose least
// and largest depths share a shift is of that shift throughout, and its
// places are 16 in a row, none written twice: one store. `marksAtHalfZero`
// is where the block's first column's place would be at a halved shift of 0.
// False for any other block.
inline bool MarkOneShift(const std::uint8_t* shiftOf, std::uint8_t least, std::uint8_t largest,
                         std::uint8_t* marksAtHalfZero, bool right)
{
    const std::uint8_t shift = shiftOf[least];
    if (shiftOf[largest] != shift)
        return false;
    std::uint8_t* at = right ? marksAtHalfZero - shift / 2 : marksAtHalfZero + shift / 2;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_set1_epi8(static_cast<char>(shift)));
    return true;
}

// The block of columns lowest .. lowest + 15, if of one shift.
inline bool MarkDepthSixteen(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t lowest,
                             std::uint8_t* marksAtHalfZero, bool right)
{
    std::uint8_t least, largest;
    Extremes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depths + lowest)), &least, &largest);
    return MarkOneShift(shiftOf, least, largest, marksAtHalfZero, right);
}

// Blocks of 16 from x down to `end` (left) or up to `to` (right); each
// returns the column left to the caller.
inline std::int64_t MarkDepthLeftSixteens(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                                          std::int64_t end, std::uint8_t* marks)
{
    for (; x - 15 >= end; x -= 16)
        if (!MarkDepthSixteen(depths, shiftOf, x - 15, marks + x - 15, false))
            MarkDepthLeftPlain(depths, shiftOf, x, x - 15, marks);
    return x;
}

inline std::int64_t MarkDepthRightSixteens(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                                           std::int64_t to, std::int64_t wb, std::uint8_t* marks)
{
    for (; x + 16 <= to; x += 16)
        if (!MarkDepthSixteen(depths, shiftOf, x, marks + x + wb, true))
            MarkDepthRightPlain(depths, shiftOf, x, x + 16, wb, marks);
    return x;
}
#endif

#if defined(QUOVIST_HAVE_AVX2)
// Blocks of 16 columns of a few shifts where there are no masked byte
// stores: the shifts looked up by two byte shuffles from the 32 entries of
// the table from the block's least depth; the block's places, at most
// 16 + 7 in a row, held in two registers, into which each value of the
// halved shift h blends its columns' shifts at their distance from the
// first place, in the order in which they must win (as above, the larger h
// last); both go back with whatever else the places held. Needs the depths
// within 32 of each other, h within 8, and the 32 places below `limit`.
template <int D>
__attribute__((target("avx2"), always_inline)) inline
void BlendAt(__m128i shift, __m128i lanes, __m128i* near, __m128i* far)
{
    *near = _mm_blendv_epi8(*near, _mm_slli_si128(shift, D), _mm_slli_si128(lanes, D));
    if constexpr (D > 0)
        *far = _mm_blendv_epi8(*far, _mm_srli_si128(shift, 16 - D), _mm_srli_si128(lanes, 16 - D));
}

__attribute__((target("avx2"), always_inline)) inline
bool MarkDepthFewAvx2(__m128i depth, unsigned least, unsigned largest, const std::uint8_t* shiftOf,
                      std::uint8_t* marksAtHalfZero, const std::uint8_t* limit, bool right)
{
    if (largest - least >= 32)
        return false;
    const unsigned low = shiftOf[least] / 2u, high = shiftOf[largest] / 2u;
    if (high - low >= 8)
        return false;
    std::uint8_t* first = right ? marksAtHalfZero - high : marksAtHalfZero + low;
    if (first + 32 > limit)
        return false;
    const unsigned base = std::min(least, 224u);
    const __m128i index = _mm_sub_epi8(depth, _mm_set1_epi8(static_cast<char>(base)));
    const __m128i shift = _mm_blendv_epi8(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shiftOf + base)), index),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shiftOf + base + 16)), index),
        _mm_cmpgt_epi8(index, _mm_set1_epi8(15)));
    const __m128i half = _mm_and_si128(_mm_srli_epi16(shift, 1), _mm_set1_epi8(0x7F));
    // Left, h - low; right, high - h, the larger h nearer.
    const __m128i distance = right ? _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(high)), half)
                                   : _mm_sub_epi8(half, _mm_set1_epi8(static_cast<char>(low)));
    __m128i near = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16));
    const unsigned span = high - low;
    for (unsigned step = 0; step <= span; ++step) {
        const unsigned d = right ? span - step : step;
        const __m128i lanes = _mm_cmpeq_epi8(distance, _mm_set1_epi8(static_cast<char>(d)));
        switch (d) {
        case 0: BlendAt<0>(shift, lanes, &near, &far); break;
        case 1: BlendAt<1>(shift, lanes, &near, &far); break;
        case 2: BlendAt<2>(shift, lanes, &near, &far); break;
        case 3: BlendAt<3>(shift, lanes, &near, &far); break;
        case 4: BlendAt<4>(shift, lanes, &near, &far); break;
        case 5: BlendAt<5>(shift, lanes, &near, &far); break;
        case 6: BlendAt<6>(shift, lanes, &near, &far); break;
        default: BlendAt<7>(shift, lanes, &near, &far); break;
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), near);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16), far);
    return true;
}

// The blocks of 16 of MarkDepthLeftSixteens and MarkDepthRightSixteens, of
// one shift or of a few; `limit` is the end of the marks.
__attribute__((target("avx2"), always_inline)) inline
bool MarkDepthSixteenAvx2(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t lowest,
                          std::uint8_t* marksAtHalfZero, const std::uint8_t* limit, bool right)
{
    const __m128i depth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depths + lowest));
    std::uint8_t least, largest;
    Extremes(depth, &least, &largest);
    return MarkOneShift(shiftOf, least, largest, marksAtHalfZero, right) ||
           MarkDepthFewAvx2(depth, least, largest, shiftOf, marksAtHalfZero, limit, right);
}

__attribute__((target("avx2")))
std::int64_t MarkDepthLeftAvx2(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                               std::int64_t end, const std::uint8_t* limit, std::uint8_t* marks)
{
    for (; x - 15 >= end; x -= 16)
        if (!MarkDepthSixteenAvx2(depths, shiftOf, x - 15, marks + x - 15, limit, false))
            MarkDepthLeftPlain(depths, shiftOf, x, x - 15, marks);
    return x;
}

__attribute__((target("avx2")))
std::int64_t MarkDepthRightAvx2(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                                std::int64_t to, std::int64_t wb, const std::uint8_t* limit, std::uint8_t* marks)
{
    for (; x + 16 <= to; x += 16)
        if (!MarkDepthSixteenAvx2(depths, shiftOf, x, marks + x + wb, limit, true))
            MarkDepthRightPlain(depths, shiftOf, x, x + 16, wb, marks);
    return x;
}
#endif

#if defined(QUOVIST_HAVE_VBMI)
// As above: GCC 12's AVX-512 header warns about its own "undefined" vectors.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// Halved shifts a block of 64 columns may take and still be stored a value
// at a time; smooth depth maps rarely need more than three.
constexpr unsigned kFewHalves = 8;

// The least of 16 bytes: each pair's least in the low byte of its 16-bit
// lane, the high byte 0, and the least lane found by one instruction.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
unsigned LeastByte(__m128i v)
{
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_min_epu8(v, _mm_srli_epi16(v, 8))))) & 0xFFu;
}

// A block of 64 columns whose halved shifts h take few values, as
// MarkBlock512 stores 16 words: one masked store of the shifts per value of
// h, upwards, since of two columns that mark one place the one that must win
// has the larger h. The shifts are looked up 64 at a time, two byte permutes
// over each half of the table.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
bool MarkDepthBlockVbmi(const __m512i* table, const std::uint8_t* depths, std::int64_t lowest,
                        std::uint8_t* marksAtHalfZero, bool right)
{
    const __m512i depth = _mm512_loadu_si512(depths + lowest);
    const __m512i shift = _mm512_mask_blend_epi8(_mm512_movepi8_mask(depth),
                                                 _mm512_permutex2var_epi8(table[0], depth, table[1]),
                                                 _mm512_permutex2var_epi8(table[2], depth, table[3]));
    const __m512i half = _mm512_and_si512(_mm512_srli_epi16(shift, 1), _mm512_set1_epi8(0x7F));
    // The least and largest h: 64 bytes folded to 16; the largest as the
    // least of the bytes flipped.
    const __m256i wide[2] = {_mm512_castsi512_si256(half), _mm512_extracti64x4_epi64(half, 1)};
    const __m256i least32 = _mm256_min_epu8(wide[0], wide[1]), largest32 = _mm256_max_epu8(wide[0], wide[1]);
    const __m128i least16 = _mm_min_epu8(_mm256_castsi256_si128(least32), _mm256_extracti128_si256(least32, 1));
    const __m128i flipped16 = _mm_xor_si128(
        _mm_max_epu8(_mm256_castsi256_si128(largest32), _mm256_extracti128_si256(largest32, 1)), _mm_set1_epi8(-1));
    const unsigned low = LeastByte(least16), high = 255u - LeastByte(flipped16);
    if (high - low >= kFewHalves)
        return false;
    for (unsigned h = low; h <= high; ++h) {
        const __mmask64 lanes = _mm512_cmpeq_epi8_mask(half, _mm512_set1_epi8(static_cast<char>(h)));
        if (lanes != 0)
            _mm512_mask_storeu_epi8(right ? marksAtHalfZero - h : marksAtHalfZero + h, lanes, shift);
    }
    return true;
}

// The left half's columns from x down, 64 at a time, a block of too many
// values by 16 at a time; returns the column left to the caller.
__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::int64_t MarkDepthLeftVbmi(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                               const std::uint8_t* limit, std::uint8_t* marks)
{
    const __m512i table[4] = {_mm512_loadu_si512(shiftOf), _mm512_loadu_si512(shiftOf + 64),
                              _mm512_loadu_si512(shiftOf + 128), _mm512_loadu_si512(shiftOf + 192)};
    for (; x - 63 >= 0; x -= 64)
        if (!MarkDepthBlockVbmi(table, depths, x - 63, marks + x - 63, false))
            MarkDepthLeftAvx2(depths, shiftOf, x, x - 63, limit, marks);
    return x;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::int64_t MarkDepthRightVbmi(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t x,
                                std::int64_t to, std::int64_t wb, const std::uint8_t* limit, std::uint8_t* marks)
{
    const __m512i table[4] = {_mm512_loadu_si512(shiftOf), _mm512_loadu_si512(shiftOf + 64),
                              _mm512_loadu_si512(shiftOf + 128), _mm512_loadu_si512(shiftOf + 192)};
    for (; x + 64 <= to; x += 64)
        if (!MarkDepthBlockVbmi(table, depths, x, marks + x + wb, true))
            MarkDepthRightAvx2(depths, shiftOf, x, x + 64, wb, limit, marks);
    return x;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void MarkDepthColumns(const std::uint8_t* depths, const std::uint8_t* shiftOf, std::int64_t ws, std::int64_t wb,
                      std::uint8_t* marks)
{
    const std::int64_t half = ws / 2;
    [[maybe_unused]] const std::uint8_t* limit = marks + ws + wb;
    std::int64_t x = half - 1;
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        x = MarkDepthLeftVbmi(depths, shiftOf, x, limit, marks);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        x = MarkDepthLeftAvx2(depths, shiftOf, x, 0, limit, marks);
#endif
#if defined(__SSE2__)
    if (useVectors.load(std::memory_order_relaxed))
        x = MarkDepthLeftSixteens(depths, shiftOf, x, 0, marks);
#endif
    MarkDepthLeftPlain(depths, shiftOf, x, 0, marks);
    x = half;
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        x = MarkDepthRightVbmi(depths, shiftOf, x, ws, wb, limit, marks);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        x = MarkDepthRightAvx2(depths, shiftOf, x, ws, wb, limit, marks);
#endif
#if defined(__SSE2__)
    if (useVectors.load(std::memory_order_relaxed))
        x = MarkDepthRightSixteens(depths, shiftOf, x, ws, wb, marks);
#endif
    MarkDepthRightPlain(depths, shiftOf, x, ws, wb, marks);
}

namespace {

// DivideBytes by the same multiply as its SSE2 loop below, 32 bytes at a
// time with AVX-512 and 16 with AVX2: the rows are four times as many
// bytes out as in, and wider stores are fewer. Each returns the bytes done.
#if defined(QUOVIST_HAVE_AVX512)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f,avx512bw")))
std::size_t Divide512(const std::uint8_t* bytes, std::size_t count, std::uint16_t multiplier, std::uint32_t* out)
{
    const __m512i factor = _mm512_set1_epi16(static_cast<short>(multiplier));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i words = _mm512_mulhi_epu16(
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i))), factor);
        _mm512_storeu_si512(out + i, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(words)));
        _mm512_storeu_si512(out + i + 16, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(words, 1)));
    }
    return i;
}
#pragma GCC diagnostic pop
#endif

#if defined(QUOVIST_HAVE_AVX2)
__attribute__((target("avx2")))
std::size_t DivideAvx2(const std::uint8_t* bytes, std::size_t count, std::uint16_t multiplier, std::uint32_t* out)
{
    const __m256i factors = _mm256_set1_epi16(static_cast<short>(multiplier));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i words = _mm256_mulhi_epu16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i))), factors);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(words)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1)));
    }
    return i;
}
#endif

}  // namespace

void DivideBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t divisor, std::uint32_t* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // b / d = (b * ceil(2^16 / d)) >> 16 for every byte b and d >= 2: the
    // multiplier is at most d - 1 too large, and 255 (d - 1) < 2^16 up to
    // d = 257; past that both sides are 0.
    const auto multiplier = static_cast<std::uint16_t>((65535 + divisor) / divisor);
#if defined(QUOVIST_HAVE_AVX512)
    if (useAvx512.load(std::memory_order_relaxed) && divisor >= 2)
        i = Divide512(bytes, count, multiplier, out);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed) && divisor >= 2)
        i += DivideAvx2(bytes + i, count - i, multiplier, out + i);
#endif
    if (useVectors.load(std::memory_order_relaxed) && divisor >= 2) {
        const __m128i factor = _mm_set1_epi16(static_cast<short>(multiplier));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i low = _mm_mulhi_epu16(_mm_unpacklo_epi8(v, zero), factor);
            const __m128i high = _mm_mulhi_epu16(_mm_unpackhi_epi8(v, zero), factor);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_unpackhi_epi16(high, zero));
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = bytes[i] / divisor;
}

void NarrowColours(const std::uint32_t* colours, std::size_t count, std::uint8_t* out)
{
    std::size_t j = 0;
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        j = NarrowVbmi(colours, count, out);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    if (useAvx2.load(std::memory_order_relaxed))
        j += NarrowAvx2(colours + j, count - j, out + 3 * j);
#endif
    // Four bytes a pixel, the fourth overwritten by the next; the last three
    // on their own, so nothing is written past the row.
    if constexpr (std::endian::native == std::endian::little)
        for (; j + 1 < count; ++j)
            std::memcpy(out + 3 * j, colours + j, 4);
    for (; j < count; ++j) {
        const std::uint32_t colour = colours[j];
        out[3 * j] = static_cast<std::uint8_t>(colour);
        out[3 * j + 1] = static_cast<std::uint8_t>(colour >> 8);
        out[3 * j + 2] = static_cast<std::uint8_t>(colour >> 16);
    }
}

void ReduceSamples(const std::uint8_t* samples, std::size_t count, bool invert, std::uint8_t* out)
{
    const std::uint8_t flip = invert ? 0xFF : 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // round(v / 257) = (mulhi(v, 65281) + 128) >> 8 for every 16-bit v, in
    // 16-bit lanes without overflow. Both loads precede the store, which
    // covers only bytes already read.
    if (useVectors.load(std::memory_order_relaxed)) {
        const __m128i factor = _mm_set1_epi16(static_cast<short>(65281));
        const __m128i half = _mm_set1_epi16(128);
        const __m128i flips = _mm_set1_epi8(static_cast<char>(flip));
        for (; i + 16 <= count; i += 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i + 16));
            // For v = 65535 the high product is 65280, and adding 128 gives 65408, which the shift
            // makes 255. The shift is logical, so a lane above 32767 is not taken as negative.
            const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(low, factor), half), 8);
            const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(high, factor), half), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packus_epi16(a, b), flips));
        }
    }
#endif
    for (; i < count; ++i) {
        std::uint16_t sample;
        std::memcpy(&sample, samples + 2 * i, 2);
        // Adding half the divisor rounds to the nearest: sample 128 gives 65407 / 65535 = 0,
        // sample 129 gives 65662 / 65535 = 1.
        out[i] = static_cast<std::uint8_t>(((sample * 255u + 32767u) / 65535u) ^ flip);
    }
}

void WidenBytes(const std::uint8_t* bytes, std::size_t count, std::uint16_t* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (useVectors.load(std::memory_order_relaxed)) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = bytes[i];
}

bool WideVectorsUsed()
{
    bool used = useVbmi.load(std::memory_order_relaxed) || useVectors.load(std::memory_order_relaxed);
#if defined(QUOVIST_HAVE_AVX2)
    used = used || useAvx2.load(std::memory_order_relaxed);
#endif
#if defined(QUOVIST_HAVE_AVX512)
    used = used || useAvx512.load(std::memory_order_relaxed);
#endif
    return used;
}

bool BytePermutesUsed() { return useVbmi.load(std::memory_order_relaxed); }

bool Avx2Used()
{
#if defined(QUOVIST_HAVE_AVX2)
    return useAvx2.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool LeaveOutAvx512()
{
    useVbmi.store(false, std::memory_order_relaxed);
#if defined(QUOVIST_HAVE_AVX512)
    useAvx512.store(false, std::memory_order_relaxed);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    return useAvx2.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void UseWideVectors(bool use)
{
    useVectors.store(use, std::memory_order_relaxed);
#if defined(QUOVIST_HAVE_VBMI)
    useVbmi.store(use && ProcessorHasVbmi(), std::memory_order_relaxed);
#endif
#if defined(QUOVIST_HAVE_AVX2)
    useAvx2.store(use && ProcessorHasAvx2(), std::memory_order_relaxed);
#endif
#if defined(QUOVIST_HAVE_AVX512)
    useAvx512.store(use && ProcessorHasAvx512(), std::memory_order_relaxed);
#endif
}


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
    for (; i + 16 <= count; i += 16)
        a = _mm_max_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d)));
    for (const std::uint8_t lane : lanes)
        result = lane > result ? lane : result;
#endif
    // Takes the up to 15 bytes left over, or all of them where the build has no SSE2.
    for (; i < count; ++i)
        result = bytes[i] > result ? bytes[i] : result;
    return result;
}

}  // namespace quovist
