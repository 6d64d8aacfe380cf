/*
 * Asks the system, with a fallback where no answer comes, and closes owned descriptors.
 */
#include "io/system.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quovist {

std::string Cause(int error) { return ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error"; }

std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder && *folder ? folder : "/tmp";
}

unsigned AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor.
    return std::max(1u, std::thread::hardware_concurrency());
}

FileDescriptor::~FileDescriptor()
{
    // After release() or a move this is -1.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace quovist
