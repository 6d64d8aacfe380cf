/*
 * Small system helpers for error texts, the temporary folder and descriptor ownership.
 */
#include "io/system.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quovist {

std::string Cause(int error) { return ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error"; }

std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR set to nothing counts as unset.
    return folder && *folder ? folder : "/tmp";
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace quovist
