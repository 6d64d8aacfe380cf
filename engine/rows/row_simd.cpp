#include "rows/row_simd.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quovist {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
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
        const __m512i pick = _mm512_add_epi8(lane, _mm512_loadu_si512(shifts + j));
        _mm512_storeu_si512(out + j, _mm512_permutex2var_epi8(low, pick, high));
    }
    return j;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::int64_t DescendingVbmi(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t q, std::int64_t end,
                            std::int64_t wb)
{
    alignas(64) std::uint8_t lanes[64];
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

bool ProcessorHasVbmi()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

std::atomic<bool> useVbmi{ProcessorHasVbmi()};
#else
std::atomic<bool> useVbmi{false};
#endif

}  // namespace

std::int64_t CopyBackAscending(std::uint8_t* out, const std::uint8_t* shifts, std::int64_t from, std::int64_t end,
                               std::int64_t wb)
{
#if defined(QUOVIST_HAVE_VBMI)
    if (useVbmi.load(std::memory_order_relaxed))
        return AscendingVbmi(out, shifts, from, end, wb);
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
    static_cast<void>(out), static_cast<void>(shifts), static_cast<void>(end), static_cast<void>(wb);
    return from;
}

bool WideVectorsUsed() { return useVbmi.load(std::memory_order_relaxed); }

void UseWideVectors(bool use)
{
#if defined(QUOVIST_HAVE_VBMI)
    useVbmi.store(use && ProcessorHasVbmi(), std::memory_order_relaxed);
#else
    static_cast<void>(use);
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
    for (; i < count; ++i)
        result = bytes[i] > result ? bytes[i] : result;
    return result;
}

}  // namespace quovist
