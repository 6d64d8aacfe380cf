// How much memory one large buffer may take, so that a picture that cannot
// fit is refused by name before its buffer is asked for, instead of failing
// as a bare "std::bad_alloc" or being ended by the system midway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quovist {

// The most the process can still take: the smaller of what its address-space
// limit (RLIMIT_AS) leaves beside what it already maps, and the machine's
// memory and swap together.
std::uint64_t AvailableMemory();

// Throws Error("<name>: <what> needs N MB of memory, more than the M MB
// available") when `bytes` exceed AvailableMemory().
void RequireMemory(const std::string& name, std::uint64_t bytes, std::string_view what);

// Under an address-space limit, keeps the C library from giving each thread
// an allocation arena of its own: every arena reserves 64 MB of address
// space, so a few threads would run out a limit that the work fits in with
// room to spare. Called at start-up, before any thread.
void ShareAllocationArenasUnderALimit();

// "12 MB", "3.2 GB": an amount as messages give it.
std::string DescribeBytes(std::uint64_t bytes);

}  // namespace quovist
