#include "io/system.h"

#include <unistd.h>

#include <cstring>

namespace quovist {

std::string Cause(int error) { return ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error"; }

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace quovist
