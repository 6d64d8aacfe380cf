/*
 * Reads whole files into memory and replaces files through a temporary one. The new content goes
 * to a hidden file in the target's own folder, gets its mode, is flushed to disk and closed, and
 * only then is renamed over the target; a failure before that leaves the target as it was.
 */
#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace quovist {

namespace {

// Owns one descriptor and closes it when leaving the scope at the latest. Copying is barred, as
// two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Returns false when closing reports a failed earlier write.
    bool Close()
    {
        if (fd_ < 0)
            return true;
        const bool ok = ::close(fd_) == 0;
        // Cleared even if close failed: a second close could hit a number the system has since
        // given to another file.
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, since retrying could loop forever.
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// The mode a new file gets from the user's umask, or the mode of the file it
// replaces, so that replacing a file does not change who may read it.
mode_t ModeFor(const std::string& path)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    // umask() tells the old mask only while setting a new one, so the old one is put back at once.
    // A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ByteBuffer LoadFile(const std::string& path)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer
    // before the check below could refuse it; regular files ignore the flag.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw Error(messages::CannotOpenFile(path));

    ByteBuffer buffer;
    try {
        buffer = ByteBuffer::Uninitialized(static_cast<std::size_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemoryLoading(path));
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + done, buffer.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the file ended before the size taken at opening; bytes added after that are not
        // read.
        if (got <= 0)
            throw Error(messages::kStreamReadError);
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}

void WriteFileReplacing(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The same folder is used because rename cannot cross file systems. "out/a.bmp" gives
    // "out/.a.bmp.XXXXXX", and mkostemp fills in the X's.
    std::string temporary = folder + (folder.ends_with('/') ? "" : "/") + "." + name + ".XXXXXX";

    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        throw Error(messages::CannotCreateFile(path));

    bool written = ::fchmod(file.get(), ModeFor(path)) == 0;
    for (const auto part : parts)
        written = written && WriteAll(file.get(), part);
    written = written && ::fsync(file.get()) == 0;
    // Close stands first so that it runs even after a failed write.
    written = file.Close() && written;
    if (!written) {
        ::unlink(temporary.c_str());
        throw Error(messages::kStreamWriteError);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw Error(messages::CannotCreateFile(path));
    }
}

}  // namespace quovist
