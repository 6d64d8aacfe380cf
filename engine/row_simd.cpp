#include "row_simd.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "row_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quovist {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::uint8_t LargestByteImpl(const std::uint8_t* bytes, std::size_t count)
{
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    auto largest = hn::Zero(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        largest = hn::Max(largest, hn::LoadU(d, bytes + i));
    HWY_ALIGN std::uint8_t lane[HWY_MAX_BYTES];
    hn::Store(largest, d, lane);
    std::uint8_t result = 0;
    for (std::size_t k = 0; k < lanes; ++k)
        result = lane[k] > result ? lane[k] : result;
    for (; i < count; ++i)
        result = bytes[i] > result ? bytes[i] : result;
    return result;
}

}  // namespace HWY_NAMESPACE
}  // namespace quovist
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quovist {

HWY_EXPORT(LargestByteImpl);

std::uint8_t LargestByte(const std::uint8_t* bytes, std::size_t count)
{
    return HWY_DYNAMIC_DISPATCH(LargestByteImpl)(bytes, count);
}

}  // namespace quovist
#endif
