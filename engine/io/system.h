// What the input and output files share: the system's reason for a failure,
// and a descriptor closed when it goes out of scope.
#pragma once

#include <string>
#include <utility>

namespace quovist {

// strerror's text for `error`, without the locale's translation.
std::string Cause(int error);

// The temporary folder: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// The processors this process may run on (its affinity mask), at least 1.
unsigned AllowedCores();

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        // The one held before is closed as `old` goes.
        const FileDescriptor old(std::exchange(fd_, other.release()));
        return *this;
    }
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace quovist
