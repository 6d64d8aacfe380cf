/*
 * Weighs a planned buffer against a ceiling worked out afresh on each call, and throws a readable
 * Error when the buffer is larger. The ceiling starts unlimited, is lowered to the machine's
 * totals, then to what the address-space limit leaves. Nothing is reserved, so an allocation that
 * passes can still fail and callers must handle that.
 */
#include "io/memory_budget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "error.h"

namespace quovist {

namespace {

// What the process maps now, from the first field of /proc/self/statm (pages).
std::uint64_t MappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // Zero on failure makes the whole address-space limit count as still free.
    if (!(statm >> pages))
        return 0;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void ShareAllocationArenasUnderALimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
}

std::uint64_t AvailableMemory()
{
    std::uint64_t available = UINT64_MAX;
    struct sysinfo system {};
    if (::sysinfo(&system) == 0)
        available = (std::uint64_t{system.totalram} + system.totalswap) * system.mem_unit;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = MappedBytes();
        // An unsigned subtraction would wrap to a huge value with more mapped than the limit, so
        // that case gives 0.
        const std::uint64_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
        available = std::min(available, left);
    }
    return available;
}

std::string DescribeBytes(std::uint64_t bytes)
{
    constexpr std::uint64_t kMega = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiga = std::uint64_t{1} << 30;
    char text[64];
    // From 10 GB up, amounts round to the nearest whole; megabytes round up, so 1 byte reads "1
    // MB" and only zero gives "0 MB".
    if (bytes >= 10 * kGiga)
        std::snprintf(text, sizeof text, "%llu GB", static_cast<unsigned long long>((bytes + kGiga / 2) / kGiga));
    else if (bytes >= kGiga)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiga));
    else
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((bytes + kMega - 1) / kMega));
    return text;
}

void RequireMemory(const std::string& name, std::uint64_t bytes, std::string_view what)
{
    const std::uint64_t available = AvailableMemory();
    if (bytes <= available)
        return;
    throw Error(name + ": " + std::string(what) + " needs " + DescribeBytes(bytes) + " of memory, more than the " +
                DescribeBytes(available) + " available");
}

}  // namespace quovist
