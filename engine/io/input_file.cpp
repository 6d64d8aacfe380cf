#include "io/input_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "error.h"
#include "io/memory_budget.h"
#include "io/scratch_file.h"
#include "io/system.h"

namespace quovist {

namespace {

[[noreturn]] void CannotOpen(const std::string& path, const std::string& cause)
{
    throw Error(messages::CannotOpenFile(path), path + ": cannot open file: " + cause);
}

[[noreturn]] void CannotRead(const std::string& name, const std::string& cause)
{
    throw Error(messages::kStreamReadError, name + ": cannot read file: " + cause);
}

const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// A regular file read where it lies, a byte range at a time. `start` lets
// standard input begin where its position already is.
class FileSource final : public ByteSource {
public:
    FileSource(std::string name, int fd, std::uint64_t start, std::uint64_t size)
        : ByteSource(std::move(name)), fd_(fd), start_(start), size_(size)
    {
    }
    ~FileSource() override { ::close(fd_); }

    std::uint64_t size() const override { return size_; }
    std::optional<FilePlace> place() const override { return FilePlace{fd_, start_}; }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (offset >= size_)
            return 0;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t got = ::pread(fd_, out.data() + done, wanted - done,
                                        static_cast<off_t>(start_ + offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                CannotRead(name(), Cause(errno));
            if (got == 0)
                break;  // the file shrank since it was opened
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t size_;
};

// A stream (standard input from a pipe or a terminal, a pseudo-file) read
// only as far as the reader asks: a picture's kind is known from its first
// bytes, so endless input of another kind is refused at once. What was read
// is kept, since readers may go back: in memory up to a few megabytes, past
// them in an unnamed temporary file, so that memory follows what a reader
// holds and not the length of the stream. Its size is known once it has
// ended.
class StreamSource final : public ByteSource {
public:
    StreamSource(std::string name, int fd) : ByteSource(std::move(name)), fd_(fd) {}
    ~StreamSource() override { ::close(fd_); }

    std::uint64_t size() const override
    {
        Fill(UINT64_MAX);
        return size_;
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        Fill(offset + std::min<std::uint64_t>(out.size(), UINT64_MAX - offset));
        if (offset >= size_)
            return 0;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        if (scratch_)
            scratch_->Read(offset, out.first(count));
        else
            std::memcpy(out.data(), buffer_.data() + offset, count);
        return count;
    }
    std::span<const std::uint8_t> InMemory() const override
    {
        return ended_ && !scratch_ ? buffer_.span().first(static_cast<std::size_t>(size_))
                                   : std::span<const std::uint8_t>{};
    }

private:
    static constexpr std::size_t kChunk = std::size_t{256} << 10;

    // Reads until `wanted` bytes are held or the stream ends.
    void Fill(std::uint64_t wanted) const
    {
        while (!ended_ && size_ < wanted) {
            if (!scratch_ && size_ == buffer_.size() && !SetAside())
                Grow();
            std::uint8_t* into = scratch_ ? chunk_.data() : buffer_.data() + size_;
            const std::size_t room = scratch_ ? chunk_.size() : buffer_.size() - static_cast<std::size_t>(size_);
            const ssize_t got = ::read(fd_, into, room);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Standard input may have been left non-blocking by whoever shares it.
                pollfd wait{fd_, POLLIN, 0};
                ::poll(&wait, 1, -1);
                continue;
            }
            if (got < 0)
                CannotRead(name(), Cause(errno));
            if (got == 0)
                ended_ = true;
            if (scratch_ && got > 0)
                scratch_->Write(size_, std::span<const std::uint8_t>(chunk_.data(), static_cast<std::size_t>(got)));
            size_ += static_cast<std::uint64_t>(got);
        }
    }

    // Once memory holds a few megabytes, they move to an unnamed temporary
    // file, and the rest of the stream follows them there as it comes. True
    // when they have moved; where no such file can be made or written, the
    // stream stays in memory.
    bool SetAside() const
    {
        if (size_ < kKeptInMemory || triedScratch_)
            return false;
        triedScratch_ = true;
        try {
            scratch_.emplace();
            scratch_->Write(0, buffer_.span().first(static_cast<std::size_t>(size_)));
            chunk_ = ByteBuffer::Uninitialized(kChunk);
        } catch (const Error&) {
            scratch_.reset();
            return false;
        } catch (const std::bad_alloc&) {
            scratch_.reset();
            return false;
        }
        buffer_ = ByteBuffer();
        return true;
    }

    void Grow() const
    {
        const std::size_t bigger = std::max<std::size_t>(64 * 1024, buffer_.size() * 2);
        RequireMemory(name(), bigger, "reading it whole");
        try {
            ByteBuffer grown = ByteBuffer::Uninitialized(bigger);
            if (size_ != 0)
                std::memcpy(grown.data(), buffer_.data(), static_cast<std::size_t>(size_));
            buffer_ = std::move(grown);
        } catch (const std::bad_alloc&) {
            throw Error(messages::OutOfMemoryLoading(name()));
        }
    }

    int fd_;
    mutable ByteBuffer buffer_;                   // what was read, while it is held in memory
    mutable std::optional<ScratchFile> scratch_;  // what was read, once it is set aside
    mutable ByteBuffer chunk_;                    // the bytes on their way to the scratch file
    mutable std::uint64_t size_ = 0;
    mutable bool ended_ = false;
    mutable bool triedScratch_ = false;
};

// A stream of standard input can be read only once, yet "-" may be opened
// more than once in a run: a batch looks whether its pattern is a video
// before it loads it. Each opening shares the one stream and what has been
// read of it, for as long as standard input stays the same pipe.
class SharedStandardInput final : public ByteSource {
public:
    struct Stream {
        Stream(int fd, const struct stat& status)
            : source(kStandardInputName, fd), device(status.st_dev), inode(status.st_ino)
        {
        }
        std::mutex mutex;  // openings may be read on different threads
        StreamSource source;
        dev_t device;
        ino_t inode;
    };

    explicit SharedStandardInput(std::shared_ptr<Stream> stream)
        : ByteSource(kStandardInputName), stream_(std::move(stream))
    {
    }

    std::uint64_t size() const override
    {
        const std::lock_guard lock(stream_->mutex);
        return stream_->source.size();
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        const std::lock_guard lock(stream_->mutex);
        return stream_->source.ReadAt(offset, out);
    }
    // Once the stream has ended in memory, its bytes no longer move.
    std::span<const std::uint8_t> InMemory() const override
    {
        const std::lock_guard lock(stream_->mutex);
        return stream_->source.InMemory();
    }

private:
    std::shared_ptr<Stream> stream_;
};

std::unique_ptr<ByteSource> OpenStandardInputStream(const struct stat& status)
{
    static std::mutex opening;
    static std::shared_ptr<SharedStandardInput::Stream> shared;
    const std::lock_guard lock(opening);
    if (!shared || shared->device != status.st_dev || shared->inode != status.st_ino) {
        const int copy = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            CannotOpen(kStandardInputName, Cause(errno));
        shared = std::make_shared<SharedStandardInput::Stream>(copy, status);
    }
    return std::make_unique<SharedStandardInput>(shared);
}

// Pseudo-files report a size of 0 or of one page, whatever they hold.
bool SizeIsReliable(int fd, const struct stat& status)
{
    if (status.st_size <= 0)
        return false;
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0)
        return true;
    switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
        return false;
    default:
        return true;
    }
}

}  // namespace

std::unique_ptr<ByteSource> OpenInputFile(const std::string& path)
{
    if (path == "-") {
        struct stat status {};
        if (::fstat(STDIN_FILENO, &status) != 0)
            CannotOpen(kStandardInputName, Cause(errno));
        // Standard input redirected from a file is read in place too, from
        // where its position stands.
        const off_t position = S_ISREG(status.st_mode) ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
        if (position >= 0 && position <= status.st_size && SizeIsReliable(STDIN_FILENO, status)) {
            const int copy = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                CannotOpen(kStandardInputName, Cause(errno));
            return std::make_unique<FileSource>(kStandardInputName, copy, static_cast<std::uint64_t>(position),
                                                static_cast<std::uint64_t>(status.st_size - position));
        }
        return OpenStandardInputStream(status);
    }

    // Without O_NONBLOCK, opening a named pipe would wait for a writer
    // before the check below could refuse it; regular files ignore the flag.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (file.get() < 0) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than ENXIO.
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            CannotOpen(path, KindOf(status.st_mode) + std::string(", not a regular file"));
        CannotOpen(path, Cause(error));
    }
    if (::fstat(file.get(), &status) != 0)
        CannotOpen(path, Cause(errno));
    if (S_ISDIR(status.st_mode))
        CannotOpen(path, Cause(EISDIR));
    if (!S_ISREG(status.st_mode))
        CannotOpen(path, KindOf(status.st_mode) + std::string(", not a regular file"));
    if (!SizeIsReliable(file.get(), status)) {
        // Read to the end at once: a pseudo-file holds a page or two, and
        // what it says may change if read later.
        auto source = std::make_unique<StreamSource>(path, file.release());
        source->size();
        return source;
    }
    return std::make_unique<FileSource>(path, file.release(), 0, static_cast<std::uint64_t>(status.st_size));
}

std::unique_ptr<ByteSource> OpenDescriptor(std::string name, int fd, std::uint64_t start, std::uint64_t size)
{
    return std::make_unique<FileSource>(std::move(name), fd, start, size);
}

ByteBuffer LoadFile(const std::string& path)
{
    const std::unique_ptr<ByteSource> source = OpenInputFile(path);
    ByteBuffer buffer;
    try {
        buffer = ByteBuffer::Uninitialized(static_cast<std::size_t>(source->size()));
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemoryLoading(path));
    }
    if (source->ReadAt(0, buffer.span()) != buffer.size())
        CannotRead(source->name(), "it ended before its reported size (it shrank while being read)");
    return buffer;
}

}  // namespace quovist
