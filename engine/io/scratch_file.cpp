/*
 * Moves whole byte ranges to and from an unnamed temporary file, at offsets the caller gives,
 * repeating partial transfers until the span is done or an Error is thrown.
 */
#include "io/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "error.h"

namespace quovist {

namespace {

int OpenUnnamed(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(folder + ": cannot make a temporary file: " + Cause(errno));
    return fd;
}

}  // namespace

// `folder_` is declared before `fd_`, so it is already set when the file is opened in it.
ScratchFile::ScratchFile() : folder_(TemporaryFolder()), fd_(OpenUnnamed(folder_)) {}

void ScratchFile::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes sets no errno; it is reported as a full disk instead of
        // being retried forever.
        if (done <= 0)
            throw Error(folder_ + ": cannot write a temporary file: " + Cause(done < 0 ? errno : ENOSPC));
        bytes = bytes.subspan(static_cast<std::size_t>(done));
        offset += static_cast<std::uint64_t>(done);
    }
}

void ScratchFile::Read(std::uint64_t offset, std::span<std::uint8_t> bytes) const
{
    while (!bytes.empty()) {
        const ssize_t done = ::pread(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before the span was filled.
        if (done <= 0)
            throw Error(folder_ + ": cannot read a temporary file back: " +
                        (done < 0 ? Cause(errno) : std::string("it is shorter than what was written")));
        bytes = bytes.subspan(static_cast<std::size_t>(done));
        offset += static_cast<std::uint64_t>(done);
    }
}

}  // namespace quovist
